#pragma once

#include "platform/notify/NotificationCenter.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusServiceWatcher>

// The desktop's notification server (org.freedesktop.Notifications) on the session bus. The
// desktop asks no per-application permission: a server on the bus means authorized, none means
// denied (checked again at every read, so a server that starts later is found; its coming and
// going on the bus is signalled as authorizationMayHaveChanged). Identifiers map
// to the server's notification ids; a post with a shown identifier replaces that notification.
// Only signals from the owner of the server's name and for ids this centre posted are taken.
class DBusNotificationCenter final : public NotificationCenter {
    Q_OBJECT

public:
    static constexpr int callTimeoutMs = 5000;

    // `bus` is normally the session bus; `desktopEntry` names the application's desktop file
    // (without ".desktop"), which servers use for the icon and grouping.
    DBusNotificationCenter(const QDBusConnection& bus, const QString& desktopEntry, QObject* parent = nullptr);

    void readAuthorization(std::function<void(NotificationAuthorization)> done) override;
    void requestAuthorization(std::function<void(bool granted)> done) override;
    void post(const NotificationRequest& request, std::function<void(const QString& error)> done) override;
    void remove(const QStringList& identifiers) override;
    void removeAll() override;

    // What the server said it supports at the last read ("actions", "body-markup", ...).
    const QStringList& capabilities() const { return m_capabilities; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        QString identifier;
        QVariantMap userInfo;
    };
    void close(uint id);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_serverWatcher = nullptr;
    QString m_desktopEntry;
    QStringList m_capabilities;
    QHash<QString, uint> m_idByIdentifier;
    QHash<uint, Shown> m_shownById;
    // Posts under way, by identifier, and the ones to close as soon as the server answers.
    QHash<QString, int> m_posting;
    QSet<QString> m_closeWhenPosted;
};
