#pragma once

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

// A notification server (org.freedesktop.Notifications) on a bus of the test's own: it records
// every Notify and CloseNotification, answers GetCapabilities with what the test sets, and sends
// the signals the test asks for. Lives on the main thread.
class FakeNotificationServer final : public QDBusVirtualObject {
    Q_OBJECT

public:
    struct Notify {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // Connects to the bus at `address`; with `takeName` the server's well-known name is taken.
    explicit FakeNotificationServer(const QString& address, bool takeName = true);
    ~FakeNotificationServer() override;

    // Empty when connected and, when asked, the name is ours.
    QString failure() const { return m_failure; }

    void setCapabilities(const QStringList& capabilities) { m_capabilities = capabilities; }
    // Keeps Notify calls unanswered until answerHeldNotifies.
    void setHoldNotify(bool hold) { m_holdNotify = hold; }
    void answerHeldNotifies();

    const QList<Notify>& notifies() const { return m_notifies; }
    const QList<uint>& closed() const { return m_closed; }
    int capabilityReads() const { return m_capabilityReads; }
    // The id the server gave the last notification.
    uint lastId() const { return m_nextId - 1; }

    void sendActionInvoked(uint id, const QString& action);
    void sendNotificationClosed(uint id, uint reason);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_name;
    QDBusConnection m_connection;
    QString m_failure;
    QStringList m_capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    bool m_holdNotify = false;
    QList<QDBusMessage> m_heldNotifies;
    QList<Notify> m_notifies;
    QList<uint> m_closed;
    int m_capabilityReads = 0;
    uint m_nextId = 1;
};
