#pragma once

#include "providers/AIMessage.h"
#include "providers/AITool.h"
#include "providers/AIToolCall.h"
#include "providers/AIToolResult.h"

#include "agent/DesktopActionService.h"
#include "agent/ScreenGlancing.h"

#include "support/MainThread.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class MemoryStore;
class SettingsStore;
class UserPresentableError;
class WebAccessService;

// The one runner of the model's ability calls: the catalogue of the eight abilities and which of
// them can be used now, the checks, limits and link rules a call must pass, the user's approval
// where a call has consequences, and the dispatch to the service that does the work. Every outcome,
// refusals included, goes back to the model as an AIToolResult.
//
// The registry's state (handlers, allowed chats, the relaunch flag) and the catalogue queries
// belong to the main thread, and so does the registry itself: the main thread may destroy it while
// a turn's call runs. A turn's worker therefore runs calls through the registry's Runner (runner()),
// a shared object that hops to the main thread for the checks, the approval and the memory notes,
// reaches the registry only there and only while it exists, and calls the web, desktop and screen
// services on the worker, where they block.
class ToolRegistry final : public QObject {
    Q_OBJECT

public:
    enum class ApprovalAnswer { declined, allowedOnce, allowedForChat };

    class Runner;

    // What one agent-loop run has seen. Lives on the run's worker; the registry changes it as
    // calls run. Sets only grow and flags only turn on during a run.
    class TurnContext {
    public:
        // The kinds of content from outside the conversation a turn can hold.
        enum class OutsideContent { searchResults, webPage, document, clipboard, image, screen };

        TurnContext(bool unattended, std::optional<QString> chatID, bool memoryAllowed);

        bool unattended = false;
        std::optional<QString> chatID;
        bool memoryAllowed = false;
        QSet<QString> knownURLs;
        QSet<QString> typedURLs;
        bool webContentConsumed = false;
        bool outsideContentInContext = false;
        // What the outside content is, each kind once, in the order first met.
        QList<OutsideContent> outsideContent;
        bool sensitiveDataInContext = false;
        qint64 rememberCalls = 0;

        // Adds the links found in `text` to knownURLs.
        void recordLinks(const QString& text);
        // Marks outside content of `kind`.
        void recordOutsideContent(OutsideContent kind);
        // Marks sensitive content when a non-system message already holds wrapped outside content
        // or an image, and outside content (with its kinds) when a message of this turn does:
        // one after the last assistant message. What an earlier turn brought in was that turn's;
        // it does not hold back this one.
        void recordHistory(const QList<AIMessage>& messages);
    };

    // What a turn's outside content is, in this build's words ("search results and a web page");
    // the kinds this build reads when none is named.
    static QString describeOutsideContent(const QList<TurnContext::OutsideContent>& kinds);

    // What a call will do, settled before the user is asked and carried out as settled: a calendar
    // call's event (its start counted from the clock once, when the call is checked).
    struct PlannedCall {
        std::optional<DesktopActionService::PlannedEvent> calendarEvent;
    };
    // The plan of `call` at `now`: a calendar call with a title and a start has its event.
    static PlannedCall plan(const AIToolCall& call, const QDateTime& now);

    // Asks the user about one call. Called on the main thread with the call, the tool whose risk
    // carries the verb to show and what the call will do; answers through `reply`, now or later. An
    // answer never given (the reply dropped) counts as declined; reply.waiterGone() fires when the
    // turn stopped waiting.
    using ApprovalHandler = std::function<void(const AIToolCall&, const AITool&, const PlannedCall&,
                                               MainThread::Reply<ApprovalAnswer> reply)>;
    using PermissionAttentionHandler = std::function<void(const UserPresentableError&)>;
    // Told on the call's worker, once its checks are done and before the call asks or runs,
    // whether the call will wait for the user's approval: false for a refused call, one whose
    // approval is skipped or not needed, one in an unattended turn and one nobody can be asked
    // about. Must not throw.
    using CheckedHandler = std::function<void(bool waitsForApproval)>;

    // The registry and every running call share the web, desktop and screen-glance services: a call
    // that is running when the registry and its owner go away finishes on them, and they go when
    // the last call lets go of them.
    template <typename Glance>
        requires(std::derived_from<Glance, QObject> && std::derived_from<Glance, ScreenGlancing>)
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, std::shared_ptr<WebAccessService> web,
                 std::shared_ptr<DesktopActionService> desktop, std::shared_ptr<Glance> screenGlance,
                 QObject* parent = nullptr)
        : ToolRegistry(settings, memory, std::move(web), std::move(desktop), static_cast<QObject*>(screenGlance.get()),
                       std::shared_ptr<ScreenGlancing>(screenGlance), parent)
    {
    }
    // Over services the caller keeps alive for as long as any call runs. `screenGlance` (the
    // screen-glance service, or any object that glances) is held weakly.
    template <typename Glance>
        requires(std::derived_from<Glance, QObject> && std::derived_from<Glance, ScreenGlancing>)
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web, DesktopActionService& desktop,
                 Glance* screenGlance, QObject* parent = nullptr)
        : ToolRegistry(settings, memory, unowned(web), unowned(desktop), static_cast<QObject*>(screenGlance),
                       unowned<ScreenGlancing>(screenGlance), parent)
    {
    }
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web, DesktopActionService& desktop,
                 std::nullptr_t, QObject* parent = nullptr)
        : ToolRegistry(settings, memory, unowned(web), unowned(desktop), static_cast<QObject*>(nullptr), nullptr,
                       parent)
    {
    }
    ~ToolRegistry() override;

    // The catalogue, in the order tools are offered and listed. Built once.
    static const QList<AITool>& catalogue();
    // The catalogue entry with exactly this name.
    static std::optional<AITool> toolNamed(const QString& name);

    bool isAvailable(const AITool& tool) const;
    std::optional<QString> unavailableReason(const AITool& tool) const;
    std::optional<QString> relaunchHint(const AITool& tool) const;
    // Empty while abilities are switched off; otherwise the available abilities in catalogue order.
    QList<AITool> offeredTools() const;

    void setApprovalHandler(ApprovalHandler handler) { m_approvalHandler = std::move(handler); }
    void setChatWideApprovalHandler(ApprovalHandler handler) { m_chatWideApprovalHandler = std::move(handler); }
    void setPermissionAttentionHandler(PermissionAttentionHandler handler)
    {
        m_permissionAttentionHandler = std::move(handler);
    }
    bool hasApprovalHandler() const { return bool(m_approvalHandler); }

    bool screenGlanceNeedsRelaunch() const { return m_screenGlanceNeedsRelaunch; }
    const QSet<QString>& searchAllowedChats() const { return m_searchAllowedChats; }
    // The screen glance while it exists.
    ScreenGlancing* screenGlance() const;

    // What a turn's worker runs calls with. Take it on the main thread, before the worker starts;
    // the worker then never needs the registry object, which may go away while a call runs.
    std::shared_ptr<Runner> runner() const { return m_runner; }

    // The runner's execute() and dispatch(), for callers that keep the registry alive until the call
    // returns. Call from a worker thread.
    AIToolResult execute(const AIToolCall& call, TurnContext* context, std::stop_token stop = {},
                         const CheckedHandler& onChecked = {});
    AIToolResult dispatch(const AIToolCall& call, TurnContext& context, std::stop_token stop = {});

    // The clock calendar events count from (default: the system clock). It must outlive the calls.
    void setClock(Clock* clock);

    // A normalised link: the URL's absolute text, lower-cased, without one trailing "/".
    static QString normalisedLink(const QUrl& url);
    // Search words from an address's path, for the search made instead of an unreadable page.
    static std::optional<QString> searchTermsFromURLPath(const QString& address);
    // The error's message and, after one space, its suggestion.
    static QString describeForModel(const UserPresentableError& error);

private:
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, std::shared_ptr<WebAccessService> web,
                 std::shared_ptr<DesktopActionService> desktop, QObject* screenGlanceObject,
                 std::shared_ptr<ScreenGlancing> screenGlance, QObject* parent);

    // A handle that does not own `object`: its owner keeps it alive.
    template <typename T>
    static std::shared_ptr<T> unowned(T& object)
    {
        return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
    }
    template <typename T>
    static std::shared_ptr<T> unowned(T* object)
    {
        return object ? unowned(*object) : nullptr;
    }

    struct Checked;
    Checked check(const AIToolCall& call, const TurnContext& context) const;
    QString screenText(const QString& text) const;

    SettingsStore* m_settings;
    MemoryStore* m_memory;
    WebAccessService* m_web;
    QPointer<QObject> m_screenGlanceObject;
    ScreenGlancing* m_screenGlance;
    std::shared_ptr<Runner> m_runner;

    ApprovalHandler m_approvalHandler;
    ApprovalHandler m_chatWideApprovalHandler;
    PermissionAttentionHandler m_permissionAttentionHandler;
    bool m_screenGlanceNeedsRelaunch = false;
    QSet<QString> m_searchAllowedChats;
};

// Runs the model's calls on a turn's worker for the registry that made it. Shared by the registry
// and the turns that took it; it holds the registry weakly, reads and changes the registry only on
// the main thread, and refuses a call whose checks find the registry gone. It holds the services a
// call runs on, so a call already past its checks finishes on them.
class ToolRegistry::Runner {
public:
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs one call: checks, approval, dispatch. Never throws; when `stop` fires during an approval
    // the wait ends at once and the call is not run. Call from a worker thread. Without a context
    // the call runs as an unattended turn that keeps no notes. `onChecked` is called once, on this
    // thread, as soon as the checks decided whether the call waits for the user's approval (before
    // the question is asked); not at all when the call ends before that (stopped during its checks).
    AIToolResult execute(const AIToolCall& call, TurnContext* context, std::stop_token stop = {},
                         const CheckedHandler& onChecked = {});

    // The work of a call that passed its checks and approval; never throws. Call from a worker.
    // Without a plan the call is planned now, on the registry's clock.
    AIToolResult dispatch(const AIToolCall& call, TurnContext& context, std::stop_token stop = {});
    AIToolResult dispatch(const AIToolCall& call, const PlannedCall& plan, TurnContext& context,
                          std::stop_token stop = {});

private:
    friend class ToolRegistry;
    Runner(ToolRegistry& registry, std::shared_ptr<WebAccessService> web, std::shared_ptr<DesktopActionService> desktop,
           std::shared_ptr<ScreenGlancing> screenGlance);

    // A page that could not be read: its error, and a search for the page's subject when the user
    // already allowed searches in this chat, or a hint to search instead.
    AIToolResult unreadablePage(const AIToolCall& call, const QString& address, const QString& message,
                                TurnContext& context, std::stop_token stop);

    QPointer<ToolRegistry> m_registry;  // made and read on the main thread only; copied anywhere
    std::shared_ptr<WebAccessService> m_web;
    std::shared_ptr<DesktopActionService> m_desktop;
    std::shared_ptr<ScreenGlancing> m_screenGlance;  // used once the registry says the glance is there
    std::atomic<Clock*> m_clock;
};

QString rawValue(ToolRegistry::ApprovalAnswer answer);
