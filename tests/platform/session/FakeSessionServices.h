#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusVirtualObject>

// logind and a screen saver as the session monitor sees them, on a bus of the test's own: the
// manager's GetSessionByPID and GetUser, the user's Display, the sessions' properties, and the
// signals the test sends. Lives on the main thread.
class FakeSessionServices final : public QDBusVirtualObject {
    Q_OBJECT

public:
    static QString sessionPath() { return QStringLiteral("/org/freedesktop/login1/session/_32"); }
    static QString otherSessionPath() { return QStringLiteral("/org/freedesktop/login1/session/_37"); }

    // Connects to the bus at `address` and takes the names of logind and the screen saver.
    explicit FakeSessionServices(const QString& address);
    ~FakeSessionServices() override;

    // Empty when connected and both names are ours.
    QString failure() const { return m_failure; }
    QDBusConnection connection() const { return m_connection; }

    // Whether GetSessionByPID knows the caller (an application started from the session) or fails
    // (one started by the user's service manager).
    void setProcessInSession(bool inSession) { m_processInSession = inSession; }
    // The session the user's display runs in; "/" for none.
    void setDisplaySession(const QString& path) { m_displaySession = path; }
    void setSessionState(const QString& path, bool lockedHint, bool active);

    void sendPrepareForSleep(bool start);
    void sendSessionSignal(const QString& path, const QString& name);
    void sendPropertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed,
                               const QStringList& invalidated = {});
    void sendScreenSaverActive(const QString& path, bool active);

    // The members of the method calls answered so far, in order.
    const QStringList& answeredCalls() const { return m_answeredCalls; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_name;
    QDBusConnection m_connection;
    QString m_failure;
    bool m_processInSession = true;
    QString m_displaySession = sessionPath();
    QHash<QString, QVariantMap> m_sessions;
    QStringList m_answeredCalls;
};
