#pragma once

#include "platform/notify/NotificationCenter.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

// The application's user notifications: whether they are allowed, the four kinds the application
// posts (a reply, a Ghost chat reply, a tool waiting for approval, a turn that could not reach its
// model), removing them, and turning an opened notification into where it leads. While message
// text is hidden (the app lock is on) notifications go out without their body text. Main thread
// only; every operation returns at once and finishes from the event loop.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(AuthorizationStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(qint64 approvalNoticeGeneration READ approvalNoticeGeneration
               WRITE setApprovalNoticeGeneration NOTIFY approvalNoticeGenerationChanged)

public:
    // Whether the application may post notifications.
    enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };
    Q_ENUM(AuthorizationStatus)

    // Where an opened notification leads.
    struct Target {
        enum class Kind { conversation, currentChat, window };
        Kind kind = Kind::window;
        QUuid conversationID;  // for `conversation`

        static Target conversation(const QUuid& id) { return {Kind::conversation, id}; }
        static Target currentChat() { return {Kind::currentChat, {}}; }
        static Target window() { return {Kind::window, {}}; }
        bool operator==(const Target&) const = default;
    };

    // The fixed identifiers and texts.
    static QString approvalNeededIdentifier();
    static QString ghostReplyIdentifier();
    static QString providerFailureIdentifier();
    static QString replyIdentifier(const QUuid& conversationID);
    // The longest provider-failure body, in characters.
    static constexpr qsizetype providerFailureBodyLimit = 120;

    // Where a notification with this identifier and user info leads when opened.
    static Target target(const QString& identifier, const QVariantMap& userInfo);

    explicit NotificationService(std::unique_ptr<NotificationCenter> center, QObject* parent = nullptr);
    ~NotificationService() override;

    NotificationCenter& center() const { return *m_center; }

    // Run when the user opens one of the application's notifications.
    const std::function<void(const Target&)>& onOpen() const { return m_onOpen; }
    void setOnOpen(std::function<void(const Target&)> onOpen) { m_onOpen = std::move(onOpen); }

    // Reads the notification settings and keeps the authorisation status; `done` runs after.
    void refreshStatus(std::function<void()> done = {});
    AuthorizationStatus status() const { return m_status; }
    // Stores the status the system reported; observers are told only of a change.
    void setStatus(AuthorizationStatus status);
    // Reads the status, asks for permission when it was never asked (one request shared by all
    // callers while it is open), and answers whether notifications are allowed.
    void ensureAuthorization(std::function<void(bool allowed)> done = {});
    // Opens the desktop's notification settings. This desktop has no such page to open.
    void openSystemSettings();

    // While true (the app lock is on) notifications carry no body text, and the shown ones that
    // carry text are taken away when it turns on.
    bool hidesMessageText() const { return m_hidesMessageText; }
    void setHidesMessageText(bool hides);

    // Counts the approval notices and answers; a notice of an older generation is stale.
    qint64 approvalNoticeGeneration() const { return m_approvalNoticeGeneration; }
    void setApprovalNoticeGeneration(qint64 generation);

    // "Lumaret replied" for the conversation; `done` gets the centre's error, empty when posted or
    // when notifications are not allowed.
    void notifyReply(const QUuid& conversationID, std::function<void(const QString& error)> done = {});
    // "Lumaret replied" for the Ghost chat.
    void notifyGhostReply();
    // Counts a new approval notice and posts "Waiting for your OK" for `verb`, unless a newer
    // notice or an answer comes first.
    void notifyApprovalNeeded(const QString& verb);
    // "Connection problem" with the first characters of `message`.
    void notifyProviderFailure(const QString& message);

    // The notification centre: removes every notification still being posted, every shown
    // notification, or the shown notifications with the given identifiers.
    void removeAllPendingRequests();
    void removeAllDeliveredNotifications();
    void removeDeliveredNotifications(const QStringList& identifiers);

Q_SIGNALS:
    void statusChanged(NotificationService::AuthorizationStatus status);
    void approvalNoticeGenerationChanged(qint64 generation);

private:
    static bool isAllowed(AuthorizationStatus status);
    void finishAuthorizationRequest(bool granted);
    // Posts `request` once allowed; `done` gets the centre's error (empty: posted or not allowed).
    void postWhenAllowed(NotificationRequest request, std::function<void(const QString& error)> done);

    std::unique_ptr<NotificationCenter> m_center;
    std::function<void(const Target&)> m_onOpen;
    AuthorizationStatus m_status = AuthorizationStatus::notDetermined;
    qint64 m_approvalNoticeGeneration = 0;
    bool m_hidesMessageText = false;
    // The callers waiting on the one permission request in flight.
    bool m_isRequestingAuthorization = false;
    QList<std::function<void(bool)>> m_authorizationWaiters;
};
