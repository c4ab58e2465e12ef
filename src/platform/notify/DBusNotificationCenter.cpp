/*
 * Sends each request to the notification server as an asynchronous D-Bus call and finishes the
 * work when the answer arrives. Two hashes are kept in step: m_idByIdentifier finds the server's
 * id for an identifier, m_shownById leads back from an id to the identifier and its userInfo. A
 * successful post fills both; close and the server's closing signal empty them. While a post is
 * unanswered its id is unknown, so a removal is noted in m_closeWhenPosted and carried out later.
 * Posts are shaped by the capabilities from the last successful readAuthorization, so one should
 * have been answered before the first post.
 */
#include "platform/notify/DBusNotificationCenter.h"

#include <QtCore/QPointer>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;
const QString applicationName = u"Lumaret"_s;
// The server decides how long a notification stays.
constexpr int serverDefaultTimeout = -1;

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

}  // namespace

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection& bus, const QString& desktopEntry,
                                               QObject* parent)
    : NotificationCenter(parent), m_bus(bus), m_desktopEntry(desktopEntry)
{
    // Without a bus there is no watcher and no signal subscription, and the other methods check
    // the connection themselves.
    if (!m_bus.isConnected())
        return;
    // A server that starts or stops while the application runs changes what the status reads.
    m_serverWatcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &NotificationCenter::authorizationMayHaveChanged);
    // These slots are matched by their signature text, so the parameter types must stay in line
    // with the slot declarations and the signals' D-Bus arguments.
    m_bus.connect(service, path, interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, u"NotificationClosed"_s, this, SLOT(onNotificationClosed(uint, uint)));
}

// Uses GetCapabilities as the probe: an answer means authorized, an error or no answer within
// callTimeoutMs means denied. An error leaves m_capabilities as it was. `done` must be callable,
// as it is not checked here.
void DBusNotificationCenter::readAuthorization(std::function<void(NotificationAuthorization)> done)
{
    if (!m_bus.isConnected()) {
        // Queued so that `done` runs after this call has returned, as in the connected case.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(NotificationAuthorization::denied); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(methodCall(u"GetCapabilities"_s), callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    done(NotificationAuthorization::denied);
                    return;
                }
                m_capabilities = reply.value();
                done(NotificationAuthorization::authorized);
            });
}

// Goes through readAuthorization, so it also refreshes the capabilities that post uses.
void DBusNotificationCenter::requestAuthorization(std::function<void(bool granted)> done)
{
    readAuthorization([done = std::move(done)](NotificationAuthorization authorization) {
        done(authorization == NotificationAuthorization::authorized);
    });
}

// Before the first successful read the capabilities are empty, so the body goes out unescaped and
// without actions. With "body-markup", a body of "a < b" is sent as "a &lt; b". `done` may be
// empty.
void DBusNotificationCenter::post(const NotificationRequest& request, std::function<void(const QString& error)> done)
{
    if (!m_bus.isConnected()) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { if (done) done(u"No session bus"_s); }, Qt::QueuedConnection);
        return;
    }
    // Servers with body markup read the body as a small HTML subset; ours is plain text.
    const QString body = m_capabilities.contains(u"body-markup"_s) ? request.body.toHtmlEscaped() : request.body;
    // The protocol wants one flat list with keys and labels alternating: two actions give four
    // strings.
    QStringList actions;
    if (m_capabilities.contains(u"actions"_s)) {
        for (const NotificationAction& action : request.actions)
            actions << action.key << action.label;
    }
    // The urgency hint must travel as a D-Bus byte; a plain int would be sent with another type.
    QVariantMap hints{{u"urgency"_s, QVariant::fromValue(uchar(1))}};
    if (!m_desktopEntry.isEmpty())
        hints.insert(u"desktop-entry"_s, m_desktopEntry);
    if (!request.playsSound)
        hints.insert(u"suppress-sound"_s, true);

    // Notify takes its arguments by position and exact type, hence 0u and qint32. An id of 0 asks
    // for a new notification, any other id replaces that one.
    QDBusMessage call = methodCall(u"Notify"_s);
    call << applicationName << m_idByIdentifier.value(request.identifier, 0u) << m_desktopEntry << request.title << body
         << actions << hints << qint32(serverDefaultTimeout);

    const QString identifier = request.identifier;
    // Counts instead of flagging, because posts of one identifier can overlap: two posts give 2,
    // the first answer leaves 1, and the second removes the entry.
    ++m_posting[identifier];
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, userInfo = request.userInfo, done = std::move(done)](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                if (--m_posting[identifier] == 0)
                    m_posting.remove(identifier);
                const QDBusPendingReply<uint> reply = *answer;
                if (reply.isError()) {
                    if (!m_posting.contains(identifier))
                        m_closeWhenPosted.remove(identifier);
                    // An empty text would tell the caller that the post was accepted, so an error
                    // without a message is reported by its name.
                    if (done)
                        done(reply.error().message().isEmpty() ? reply.error().name() : reply.error().message());
                    return;
                }
                const uint id = reply.value();
                // If the identifier stood for id 7 and the server answers 8, entry 7 is dropped.
                // Otherwise a later closing signal for 7 would remove the identifier's link to 8.
                if (const auto previous = m_idByIdentifier.constFind(identifier);
                    previous != m_idByIdentifier.cend() && *previous != id)
                    m_shownById.remove(*previous);
                m_idByIdentifier.insert(identifier, id);
                m_shownById.insert(id, Shown{identifier, userInfo});
                // Waits for the last overlapping post of this identifier before closing.
                if (m_closeWhenPosted.contains(identifier) && !m_posting.contains(identifier)) {
                    m_closeWhenPosted.remove(identifier);
                    close(id);
                }
                // Called last, so a callback that posts or removes again sees the updated hashes.
                if (done)
                    done({});
            });
}

void DBusNotificationCenter::remove(const QStringList& identifiers)
{
    for (const QString& identifier : identifiers) {
        // Both checks are needed: a shown notification can have a replacement under way. The shown
        // one is closed now, the replacement once it is answered.
        if (m_posting.contains(identifier))
            m_closeWhenPosted.insert(identifier);
        if (const auto found = m_idByIdentifier.constFind(identifier); found != m_idByIdentifier.cend())
            close(*found);
    }
}

void DBusNotificationCenter::removeAll()
{
    for (auto it = m_posting.cbegin(); it != m_posting.cend(); ++it)
        m_closeWhenPosted.insert(it.key());
    // Works on a copy of the ids, since close erases from m_shownById.
    const QList<uint> ids = m_shownById.keys();
    for (const uint id : ids)
        close(id);
}

// Forgets the notification before the server answers, so later signals for this id are ignored.
// The identifier is read from the entry before the entry is erased.
void DBusNotificationCenter::close(uint id)
{
    const auto shown = m_shownById.constFind(id);
    if (shown != m_shownById.cend()) {
        m_idByIdentifier.remove(shown->identifier);
        m_shownById.erase(shown);
    }
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = methodCall(u"CloseNotification"_s);
    call << id;
    // Nothing to do with the answer: a notification the server already dropped is gone either way.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString& action)
{
    const auto shown = m_shownById.constFind(id);
    if (shown == m_shownById.cend())
        return;  // another application's notification
    Q_EMIT actionInvoked(shown->identifier, action, shown->userInfo);
}

// The entry goes whatever the reason, and the next post of the identifier then sends id 0. After
// our own close there is no entry left to find.
void DBusNotificationCenter::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    const auto shown = m_shownById.constFind(id);
    if (shown == m_shownById.cend())
        return;
    m_idByIdentifier.remove(shown->identifier);
    m_shownById.erase(shown);
}
