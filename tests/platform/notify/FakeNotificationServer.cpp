/*
 * Plays the server side of the desktop notification protocol on its own bus connection. Qt passes
 * calls on the object path to handleMessage, which records them and replies at once, or keeps a
 * Notify call until answerHeldNotifies. Ids count up from 1 and are shared by both ways of
 * answering. Setup stops at the first failure and leaves its text for the test to check.
 */
#include "FakeNotificationServer.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusError>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;

QString uniqueConnectionName()
{
    // Several fakes can exist in one process, and a repeated name would make them share a
    // connection.
    static std::atomic<int> counter{0};
    return u"lumaret-fake-notification-server-"_s + QString::number(++counter);
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(const QString& address, bool takeName)
    : m_name(uniqueConnectionName()), m_connection(QDBusConnection::connectToBus(address, m_name))
{
    if (!m_connection.isConnected()) {
        m_failure = u"cannot connect to the private bus: "_s + m_connection.lastError().message();
        return;
    }
    // Without the name the object is still registered and can send signals, which then come from a
    // sender that isn't the service.
    if (takeName && !m_connection.registerService(service)) {
        m_failure = u"cannot take the server's name: "_s + m_connection.lastError().message();
        return;
    }
    if (!m_connection.registerVirtualObject(path, this))
        m_failure = u"cannot register the server's object"_s;
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_connection.isConnected())
        m_connection.unregisterObject(path);
    // Registering connected the bus connection's object to our destroyed() signal, and that object
    // is deleted on Qt's bus thread once the connection is dropped. Cut the link here, on our own
    // thread, so that deletion never reaches back into this object while it is being destroyed.
    QObject::disconnect(this, &QObject::destroyed, nullptr, nullptr);
    QDBusConnection::disconnectFromBus(m_name);
}

void FakeNotificationServer::answerHeldNotifies()
{
    // Emptying the list first means no call is answered twice. Each held call takes the next id,
    // in order of arrival.
    const QList<QDBusMessage> held = std::exchange(m_heldNotifies, {});
    for (const QDBusMessage& call : held)
        m_connection.send(call.createReply(QVariant::fromValue(m_nextId++)));
}

void FakeNotificationServer::sendActionInvoked(uint id, const QString& action)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, u"ActionInvoked"_s);
    signal << id << action;
    m_connection.send(signal);
}

void FakeNotificationServer::sendNotificationClosed(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, u"NotificationClosed"_s);
    signal << id << reason;
    m_connection.send(signal);
}

QString FakeNotificationServer::introspect(const QString&) const { return {}; }

bool FakeNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Returning false leaves calls on other interfaces to Qt.
    if (message.interface() != interface)
        return false;
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (member == u"GetCapabilities"_s) {
        ++m_capabilityReads;
        connection.send(message.createReply(QVariant::fromValue(m_capabilities)));
        return true;
    }
    if (member == u"Notify"_s && args.size() == 8) {
        Notify notify;
        notify.appName = args.at(0).toString();
        notify.replacesId = args.at(1).toUInt();
        notify.appIcon = args.at(2).toString();
        notify.summary = args.at(3).toString();
        notify.body = args.at(4).toString();
        // Qt may deliver containers as a QDBusArgument still to be unpacked; qdbus_cast handles
        // that as well as a ready value.
        notify.actions = qdbus_cast<QStringList>(args.at(5));
        notify.hints = qdbus_cast<QVariantMap>(args.at(6));
        notify.expireTimeout = args.at(7).toInt();
        // Recorded before the hold check, so a test can see a call that is still unanswered.
        m_notifies.append(notify);
        if (m_holdNotify) {
            // Tells Qt that the reply comes later. The stored message is what the reply is built
            // from.
            message.setDelayedReply(true);
            m_heldNotifies.append(message);
            return true;
        }
        // A replacement keeps its id and uses up no new one: after ids 1 and 2, replacing 1
        // answers 1 and the next new notification gets 3.
        const uint id = notify.replacesId != 0 ? notify.replacesId : m_nextId++;
        connection.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }
    if (member == u"CloseNotification"_s && args.size() == 1) {
        const uint id = args.at(0).toUInt();
        m_closed.append(id);
        connection.send(message.createReply());
        // Reason 3 is the protocol's code for a notification closed by a CloseNotification call.
        sendNotificationClosed(id, 3);
        return true;
    }
    // Also reached by a known method with the wrong number of arguments. The caller gets an error
    // at once instead of waiting for a timeout.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
}
