/*
 * Plays logind and the screen saver over one bus connection of its own. The constructor connects,
 * takes both service names and registers one virtual object for the whole logind tree, stopping at
 * the first step that fails and keeping the reason. From then on handleMessage answers method
 * calls from the state the setters leave behind, while the send functions emit signals without
 * touching that state. A test therefore changes the answers and announces the change in two
 * separate calls.
 */
#include "FakeSessionServices.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Names on a bus belong to the connection that took them, so each fake needs a connection that no
// other fake shares.
QString uniqueConnectionName()
{
    static std::atomic<int> counter{0};
    return u"lumaret-fake-session-services-"_s + QString::number(++counter);
}

const QString login1 = u"org.freedesktop.login1"_s;
// Also the root of the registered subtree: the user path and both session paths lie below it.
const QString managerPath = u"/org/freedesktop/login1"_s;
const QString userPath = u"/org/freedesktop/login1/user/_1000"_s;

}  // namespace

FakeSessionServices::FakeSessionServices(const QString& address)
    : m_name(uniqueConnectionName()), m_connection(QDBusConnection::connectToBus(address, m_name))
{
    // Both sessions start unlocked and active, so a test sets only what differs.
    setSessionState(sessionPath(), false, true);
    setSessionState(otherSessionPath(), false, true);
    if (!m_connection.isConnected()) {
        m_failure = u"cannot connect to the private bus: "_s + m_connection.lastError().message();
        return;
    }
    // Taking a name fails when another connection holds it, so two of these fakes cannot serve the
    // same bus at once.
    if (!m_connection.registerService(login1) || !m_connection.registerService(u"org.freedesktop.ScreenSaver"_s)) {
        m_failure = u"cannot take the service names: "_s + m_connection.lastError().message();
        return;
    }
    // SubPath sends calls for any path below the manager to handleMessage as well. The screen
    // saver needs no object, since it only emits signals here.
    if (!m_connection.registerVirtualObject(managerPath, this, QDBusConnection::SubPath))
        m_failure = u"cannot register the logind objects"_s;
}

FakeSessionServices::~FakeSessionServices()
{
    if (m_connection.isConnected())
        m_connection.unregisterObject(managerPath, QDBusConnection::UnregisterTree);
    // Registering connected this object's destroyed signal to the bus connection, which lives on Qt's
    // D-Bus thread and is deleted there once released; unregistering leaves that link, and the
    // connection's deletion reads every sender still linked to it (while this object may be halfway
    // through its destructor on the main thread). Cut the link while the connection is still held
    // here, so that the D-Bus thread is done with this object before it goes.
    QObject::disconnect(this, &QObject::destroyed, nullptr, nullptr);
    QDBusConnection::disconnectFromBus(m_name);
}

void FakeSessionServices::setSessionState(const QString& path, bool lockedHint, bool active)
{
    // Replaces the whole entry for the path. The map is returned as it is by GetAll.
    m_sessions.insert(path, QVariantMap{{u"LockedHint"_s, lockedHint}, {u"Active"_s, active}, {u"Id"_s, u"32"_s}});
}

void FakeSessionServices::sendPrepareForSleep(bool start)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(managerPath, u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
    signal << start;
    m_connection.send(signal);
}

void FakeSessionServices::sendSessionSignal(const QString& path, const QString& name)
{
    m_connection.send(QDBusMessage::createSignal(path, u"org.freedesktop.login1.Session"_s, name));
}

void FakeSessionServices::sendPropertiesChanged(const QString& path, const QString& interface,
                                                const QVariantMap& changed, const QStringList& invalidated)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
    // The interface, the changed values and the invalidated names, in the order the standard
    // signal has them. m_sessions stays as it was: after announcing LockedHint as true, GetAll
    // still answers false unless setSessionState was called too.
    signal << interface << changed << invalidated;
    m_connection.send(signal);
}

void FakeSessionServices::sendScreenSaverActive(const QString& path, bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, u"org.freedesktop.ScreenSaver"_s, u"ActiveChanged"_s);
    signal << active;
    m_connection.send(signal);
}

QString FakeSessionServices::introspect(const QString&) const { return {}; }

// Dispatches on path and member and ignores the interface. Each branch sends one reply and returns
// true, which tells QtDBus that the message is dealt with and needs no error reply of its own.
bool FakeSessionServices::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QString path = message.path();
    const QList<QVariant> arguments = message.arguments();
    // Recorded before any branch is chosen, so calls that end in the unknown method error are
    // listed too.
    m_answeredCalls.append(member);

    if (path == managerPath && member == u"GetSessionByPID"_s) {
        if (m_processInSession)
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath()))));
        else
            connection.send(message.createErrorReply(u"org.freedesktop.login1.NoSessionForPID"_s,
                                                     u"PID does not belong to any known session"_s));
        return true;
    }
    if (path == managerPath && member == u"GetUser"_s) {
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(userPath))));
        return true;
    }
    // The arguments of Get are the interface and then the property. value(1) gives an invalid
    // variant when there are fewer, so a short call falls through to the error at the end.
    if (path == userPath && member == u"Get"_s && arguments.value(1).toString() == u"Display"_s) {
        QDBusArgument display;
        display.beginStructure();
        // Display is a structure of session id and object path. Having no session is expressed by
        // an empty id with the path "/".
        display << (m_displaySession == u"/"_s ? QString() : u"32"_s) << QDBusObjectPath(m_displaySession);
        display.endStructure();
        // Get returns a variant, hence the QDBusVariant around the structure; without it the reply
        // would carry the bare structure.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(display)))));
        return true;
    }
    if (m_sessions.contains(path) && member == u"GetAll"_s) {
        connection.send(message.createReply(m_sessions.value(path)));
        return true;
    }
    // An error reply lets the caller go on at once instead of waiting for its call to time out.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, u"not faked: "_s + member));
    return true;
}
