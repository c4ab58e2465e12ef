#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <functional>

// The application's user notifications: posting, removing and opening them.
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

    // The identifier of the notification that asks for a tool approval.
    static QString approvalNeededIdentifier();

    explicit NotificationService(QObject* parent = nullptr);

    // Run when the user opens one of the application's notifications.
    const std::function<void(const Target&)>& onOpen() const { return m_onOpen; }
    void setOnOpen(std::function<void(const Target&)> onOpen) { m_onOpen = std::move(onOpen); }

    // Reads the notification settings and keeps the authorisation status. The desktop's
    // notification server asks no per-application permission, so the status reads authorized.
    void refreshStatus();
    AuthorizationStatus status() const { return m_status; }
    // Stores the status the system reported; observers are told only of a change.
    void setStatus(AuthorizationStatus status);
    // Reads the status and answers whether notifications are allowed (authorized or provisional).
    bool ensureAuthorization();
    // Opens the desktop's notification settings. This desktop has no such page to open.
    void openSystemSettings();

    // Counts the approval notices; a notice of an older generation is stale.
    qint64 approvalNoticeGeneration() const { return m_approvalNoticeGeneration; }
    void setApprovalNoticeGeneration(qint64 generation);

    // Counts a new approval notice and posts "Waiting for your OK" for `verb`.
    void notifyApprovalNeeded(const QString& verb);

    // The notification centre: removes every pending request, every delivered notification, or the
    // delivered notifications with the given identifiers. This desktop build posts nothing yet, so
    // there is nothing to remove.
    void removeAllPendingRequests();
    void removeAllDeliveredNotifications();
    void removeDeliveredNotifications(const QStringList& identifiers);

Q_SIGNALS:
    void statusChanged(NotificationService::AuthorizationStatus status);
    void approvalNoticeGenerationChanged(qint64 generation);

private:
    std::function<void(const Target&)> m_onOpen;
    AuthorizationStatus m_status = AuthorizationStatus::notDetermined;
    qint64 m_approvalNoticeGeneration = 0;
};
