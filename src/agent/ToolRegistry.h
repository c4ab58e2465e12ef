#pragma once

#include "providers/AIMessage.h"
#include "providers/AITool.h"
#include "providers/AIToolCall.h"
#include "providers/AIToolResult.h"

#include "agent/ScreenGlancing.h"

#include "support/MainThread.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>

class Clock;
class DesktopActionService;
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
// belong to the main thread. execute() is called from a turn's worker thread: it hops to the main
// thread for the checks, the approval and the memory notes, and calls the web, desktop and screen
// services on the worker, where they block.
class ToolRegistry final : public QObject {
    Q_OBJECT

public:
    enum class ApprovalAnswer { declined, allowedOnce, allowedForChat };

    // What one agent-loop run has seen. Lives on the run's worker; the registry changes it as
    // calls run. Sets only grow and flags only turn on during a run.
    class TurnContext {
    public:
        TurnContext(bool unattended, std::optional<QString> chatID, bool memoryAllowed);

        bool unattended = false;
        std::optional<QString> chatID;
        bool memoryAllowed = false;
        QSet<QString> knownURLs;
        QSet<QString> typedURLs;
        bool webContentConsumed = false;
        bool outsideContentInContext = false;
        bool sensitiveDataInContext = false;
        qint64 rememberCalls = 0;

        // Adds the links found in `text` to knownURLs.
        void recordLinks(const QString& text);
        // Marks outside and sensitive content when a non-system message already holds wrapped
        // outside content or an image.
        void recordHistory(const QList<AIMessage>& messages);
    };

    // Asks the user about one call. Called on the main thread with the call and the tool whose risk
    // carries the verb to show; answers through `reply`, now or later. An answer never given (the
    // reply dropped) counts as declined; reply.waiterGone() fires when the turn stopped waiting.
    using ApprovalHandler = std::function<void(const AIToolCall&, const AITool&, MainThread::Reply<ApprovalAnswer> reply)>;
    using PermissionAttentionHandler = std::function<void(const UserPresentableError&)>;

    // `screenGlance` (the screen-glance service, or any object that glances) is held weakly.
    template <typename Glance>
        requires(std::derived_from<Glance, QObject> && std::derived_from<Glance, ScreenGlancing>)
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web, DesktopActionService& desktop,
                 Glance* screenGlance, QObject* parent = nullptr)
        : ToolRegistry(settings, memory, web, desktop, static_cast<QObject*>(screenGlance),
                       static_cast<ScreenGlancing*>(screenGlance), parent)
    {
    }
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web, DesktopActionService& desktop,
                 std::nullptr_t, QObject* parent = nullptr)
        : ToolRegistry(settings, memory, web, desktop, static_cast<QObject*>(nullptr), nullptr, parent)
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

    // Runs one call: checks, approval, dispatch. Never throws; when `stop` fires during an approval
    // the wait ends at once and the call is not run. Call from a worker thread. Without a context
    // the call runs as an unattended turn that keeps no notes.
    AIToolResult execute(const AIToolCall& call, TurnContext* context, std::stop_token stop = {});

    // The work of a call that passed its checks and approval; never throws. Call from a worker.
    AIToolResult dispatch(const AIToolCall& call, TurnContext& context, std::stop_token stop = {});

    // The clock calendar events count from (default: the system clock).
    void setClock(Clock* clock) { m_clock = clock; }

    // A normalised link: the URL's absolute text, lower-cased, without one trailing "/".
    static QString normalisedLink(const QUrl& url);
    // Search words from an address's path, for the search made instead of an unreadable page.
    static std::optional<QString> searchTermsFromURLPath(const QString& address);
    // The error's message and, after one space, its suggestion.
    static QString describeForModel(const UserPresentableError& error);

private:
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web, DesktopActionService& desktop,
                 QObject* screenGlanceObject, ScreenGlancing* screenGlance, QObject* parent);

    struct Checked;
    Checked check(const AIToolCall& call, const TurnContext& context) const;
    QString screenText(const QString& text) const;
    // A page that could not be read: its error, and a search for the page's subject when the user
    // already allowed searches in this chat, or a hint to search instead.
    AIToolResult unreadablePage(const AIToolCall& call, const QString& address, const QString& message,
                                TurnContext& context, std::stop_token stop);

    SettingsStore* m_settings;
    MemoryStore* m_memory;
    WebAccessService* m_web;
    DesktopActionService* m_desktop;
    QPointer<QObject> m_screenGlanceObject;
    ScreenGlancing* m_screenGlance;
    Clock* m_clock;

    ApprovalHandler m_approvalHandler;
    ApprovalHandler m_chatWideApprovalHandler;
    PermissionAttentionHandler m_permissionAttentionHandler;
    bool m_screenGlanceNeedsRelaunch = false;
    QSet<QString> m_searchAllowedChats;
};

QString rawValue(ToolRegistry::ApprovalAnswer answer);
