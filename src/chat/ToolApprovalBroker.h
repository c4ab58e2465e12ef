#pragma once

#include "agent/ToolRegistry.h"
#include "providers/AITool.h"
#include "support/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

// The chat's tool approvals: at most one request waits on the approval card. The broker owns the
// waiting request, the answer it owes the tool call, the watch on the waiting turn, the time-limit
// timers and the attention hooks. Main thread only.
class ToolApprovalBroker final : public QObject {
    Q_OBJECT

public:
    using ApprovalAnswer = ToolRegistry::ApprovalAnswer;

    // A tool call that waits for the user's approval, as the approval card shows it.
    struct Request {
        Request() = default;
        // A request known only by its verb (the attention hooks need no more).
        Request(QString verbText) : verb(std::move(verbText)) {}

        QUuid id;  // new for every request
        AIToolCall call;
        QString verb;                     // the action to approve, from the tool's risk
        QString detail;                   // what exactly will happen
        std::optional<QString> input;     // the text the call hands over (a script's input)
        std::optional<QString> footnote;  // where the data goes, for the web abilities
        bool offersChatWideYes = false;   // the card may offer a yes for the rest of this chat

        friend bool operator==(const Request&, const Request&) = default;
    };

    // What the chat knows when a request comes in.
    struct Context {
        bool windowInFront = false;    // else the attention hook runs
        bool hasOwnSearchKey = false;  // the web abilities' footnote
    };

    // How long a tool call waits for the user's answer before it counts as declined.
    static constexpr std::chrono::seconds approvalWaitLimit{120};

    // `clock` runs the time limit; it must outlive the broker.
    explicit ToolApprovalBroker(Clock& clock, QObject* parent = nullptr);
    // A waiting request is declined, without notifying anyone.
    ~ToolApprovalBroker() override;

    // Where a request's context comes from (unset: the window counts as in the back, without an own
    // search key).
    void setContextSource(std::function<Context()> source) { m_contextSource = std::move(source); }

    // The registry's approvals are asked here: the plain handler asks without the chat-wide yes
    // (any yes runs that one call), the chat-wide one with it. Both decline once the broker is gone.
    void installApprovalHandlers(ToolRegistry& tools);

    // `answer` is called exactly once, on the main thread: at once with allowedOnce for a safe tool
    // and with declined while another request waits or the waiter is already gone; otherwise when
    // the user answers, the waiter stops waiting (`waiterGone`), the chat declines it, or
    // approvalWaitLimit passes on the clock. The card shows `plan`, what the call will do; without
    // one the call is planned on the broker's clock.
    void request(const AIToolCall& call, const AITool& tool, bool offersChatWideYes,
                 std::function<void(ApprovalAnswer)> answer, std::stop_token waiterGone = {},
                 const std::optional<ToolRegistry::PlannedCall>& plan = std::nullopt);
    // Answers the waiting request. allowedForChat counts as allowedOnce unless the request offered
    // it. With nothing waiting it only clears the pending request.
    void resolve(ApprovalAnswer answer);
    // Whether a request waits for its answer.
    bool isWaiting() const { return static_cast<bool>(m_continuation); }
    const std::optional<Request>& pending() const { return m_pending; }

    // Run when a request starts waiting while the window is in the back, and when a wait ended.
    const std::function<void(const Request&)>& onNeedsAttention() const { return m_onNeedsAttention; }
    void setOnNeedsAttention(std::function<void(const Request&)> callback) { m_onNeedsAttention = std::move(callback); }
    const std::function<void()>& onApprovalResolved() const { return m_onApprovalResolved; }
    void setOnApprovalResolved(std::function<void()> callback) { m_onApprovalResolved = std::move(callback); }

Q_SIGNALS:
    void pendingChanged();
    // A call waits on the card for the user's answer (after pendingChanged); the waiting call got
    // its answer (before the tool call hears it).
    void approvalAsked(const AIToolCall& call);
    void approvalAnswered(const AIToolCall& call, ToolApprovalBroker::ApprovalAnswer answer);
    // The waiting request went unanswered for approvalWaitLimit and was declined (after the card went).
    void approvalExpired(const ToolApprovalBroker::Request& request);

private:
    void timedOut(const QUuid& requestID);
    void setPending(std::optional<Request> request);

    Clock* m_clock;
    std::function<Context()> m_contextSource;
    std::optional<Request> m_pending;
    std::function<void(ApprovalAnswer)> m_continuation;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_waiterWatch;
    std::map<QUuid, std::unique_ptr<Clock::Timer>> m_timers;
    std::function<void(const Request&)> m_onNeedsAttention;
    std::function<void()> m_onApprovalResolved;
};
