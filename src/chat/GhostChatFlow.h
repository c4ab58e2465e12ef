#pragma once

#include "chat/ChatViewModel.h"
#include "chat/GhostChat.h"
#include "chat/ImportedAttachment.h"

#include <QtCore/QObject>
#include <QtCore/QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Conversation;
class ConversationRepository;
class NotificationService;

// The Ghost chat's life in the chat session: starting one from an empty chat, the questions raised
// by turning Ghost mode off or leaving a Ghost chat that holds messages, keeping it as a normal
// chat (at once, or once the last running turn has ended) and dropping it. A dropped Ghost chat's
// store lives on while turns still write into it. The session counts its turns and says when the
// last one ended; what the flow changes in the session goes through the session's callbacks, and
// its own state is reported with its signals. Main thread only.
class GhostChatFlow final : public QObject {
    Q_OBJECT

public:
    using ModeOffQuestion = ChatViewModel::GhostModeOffQuestion;
    using Departure = ChatViewModel::GhostDeparture;
    using Explainer = ChatViewModel::GhostExplainer;

    // What the flow reads and changes in the chat session. Every callback is set.
    struct Session {
        // The open conversation; null when none is open.
        std::function<Conversation*()> current;
        // Opens `conversation` (null: none) and refreshes the messages shown.
        std::function<void(Conversation*)> setCurrent;
        std::function<void()> refreshMessages;
        // Opens the most recent stored conversation when it is empty, else a new one.
        std::function<void()> openNewConversation;
        // Stops the running reply.
        std::function<void()> stopResponding;
        // Turns started and not yet wound down.
        std::function<int()> turnsInFlight;
        std::function<std::optional<ImportedAttachment>()> pendingAttachment;
        std::function<void(const std::optional<ImportedAttachment>&)> setPendingAttachment;
        std::function<void()> clearErrorBanner;
        // The banner of a failure, with the companion's error flash.
        std::function<void(const std::exception_ptr&)> applyError;
    };

    // `main` is the conversation store a kept Ghost chat is copied into; it, the notifications and
    // the clock must outlive the flow.
    GhostChatFlow(Session session, ConversationRepository& main, NotificationService& notifications, Clock& clock,
                  QObject* parent = nullptr);
    ~GhostChatFlow() override;

    // Whether the open conversation is the Ghost chat.
    bool isOpen() const;
    // The Ghost chat's conversation and its private repository; null when there is none.
    Conversation* conversation() const { return m_ghost ? m_ghost->conversation : nullptr; }
    ConversationRepository* repository() const { return m_ghost ? m_ghost->repository.get() : nullptr; }
    // A Ghost chat exists and holds at least one message.
    bool hasMessages() const;
    // The Ghost button is enabled: the Ghost chat is open, or no chat or an empty one is open.
    bool canStart() const;
    Explainer explainer() const;

    // The Ghost toggle: on starts a Ghost chat from an empty chat, carrying the pending attachment;
    // off drops an empty Ghost chat, or asks whether to keep one that holds messages.
    void setMode(bool on);
    // Leaves the Ghost chat first, then starts a new one.
    void startNew();
    // Keeps the Ghost chat `question` was about, at once or, while turns run, once they ended.
    void keep(const ModeOffQuestion& question);
    // No Ghost-off question and no deferred keep remain.
    void stayInGhostMode();
    void dismissModeOff();
    // Copies the Ghost chat into the main store and opens the copy; the copy's identifier. Replies
    // still pending or streaming are kept as cancelled. Nothing when there is no Ghost chat or the
    // copy could not be saved: the Ghost chat then stays with its messages and the failure is shown.
    std::optional<QUuid> saveAsNormal();
    // Drops the Ghost chat; when it was open, a normal chat opens (the most recent one when empty).
    void end();
    // Drops the Ghost chat; when it was open, no conversation is open afterwards.
    void discard();
    // Runs `then` at once after dropping an empty Ghost chat; holds it behind a departure question
    // while the Ghost chat has messages (and drops it while the Ghost-off question is open).
    void leaveThen(std::function<void()> then);
    void dropAndDepart(const Departure& departure);
    // Keeps the Ghost chat, then makes the move; false when the keep failed: the move is then not
    // made, the Ghost chat stays as it is and the failure is shown.
    bool keepAndDepart(const Departure& departure);
    void cancelDeparture();

    // The session's last running turn has ended: retired stores go and a deferred keep runs.
    void turnsEnded();

    // The Ghost chat's unsent words while another chat is open: held by the Ghost chat (nothing
    // without one), and handed back once (empty when nothing is held).
    void holdDraft(const QString& draft);
    QString takeHeldDraft();

    const std::optional<ModeOffQuestion>& pendingModeOff() const { return m_pendingModeOff; }
    const std::optional<ModeOffQuestion>& saveWhenTurnEnds() const { return m_saveWhenTurnEnds; }
    const std::optional<Departure>& pendingDeparture() const { return m_pendingDeparture; }
    // Dropped Ghost chats whose stores stay alive until the turns that write into them end.
    qsizetype retiredCount() const { return qsizetype(m_retired.size()); }

Q_SIGNALS:
    void ghostChanged();
    void pendingModeOffChanged();
    void saveWhenTurnEndsChanged();
    void pendingDepartureChanged();

private:
    void start();
    void retire(std::unique_ptr<GhostChat> ghost);
    void setPendingModeOff(std::optional<ModeOffQuestion> question);
    void setSaveWhenTurnEnds(std::optional<ModeOffQuestion> question);
    void setPendingDeparture(std::optional<Departure> departure);

    Session m_session;
    ConversationRepository* m_main;
    NotificationService* m_notifications;
    Clock* m_clock;
    std::unique_ptr<GhostChat> m_ghost;
    std::vector<std::unique_ptr<GhostChat>> m_retired;
    std::optional<ModeOffQuestion> m_pendingModeOff;
    std::optional<ModeOffQuestion> m_saveWhenTurnEnds;
    std::optional<Departure> m_pendingDeparture;
};
