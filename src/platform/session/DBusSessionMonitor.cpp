/*
 * Turns logind and screen saver signals into SessionEvent notices, and reads the session's state
 * on request. start subscribes to what needs no session and begins a chain of asynchronous calls
 * that ends in useSession, which stores the session's path and subscribes to its signals. A state
 * request made before that point is remembered and served there. Each pending call carries the
 * generation it was sent under, and its answer is dropped when start or stop has since changed it.
 */
#include "platform/session/DBusSessionMonitor.h"

#include "support/Log.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// This and the following names are built on first use and shared by the subscribing and
// unsubscribing code, whose arguments must match for a disconnect to find its connection.
const QString& login1Service()
{
    static const QString name = u"org.freedesktop.login1"_s;
    return name;
}
const QString& managerPath()
{
    static const QString path = u"/org/freedesktop/login1"_s;
    return path;
}
const QString& managerInterface()
{
    static const QString name = u"org.freedesktop.login1.Manager"_s;
    return name;
}
const QString& sessionInterface()
{
    static const QString name = u"org.freedesktop.login1.Session"_s;
    return name;
}
const QString& propertiesInterface()
{
    static const QString name = u"org.freedesktop.DBus.Properties"_s;
    return name;
}
const QString& screenSaverName()
{
    static const QString name = u"org.freedesktop.ScreenSaver"_s;
    return name;
}

// Keys looked up both in the full property map of readState and in the change map of
// onSessionPropertiesChanged.
constexpr char lockedHint[] = "LockedHint";
constexpr char active[] = "Active";

}  // namespace

DBusSessionMonitor::DBusSessionMonitor(QObject* parent)
    : DBusSessionMonitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{
}

DBusSessionMonitor::DBusSessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : SessionMonitor(parent), m_systemBus(std::move(systemBus)), m_sessionBus(std::move(sessionBus))
{
}

// Drops the bus subscriptions without sending anything; pending call watchers are children of this
// object and go with it.
DBusSessionMonitor::~DBusSessionMonitor() { disconnectAll(); }

void DBusSessionMonitor::start()
{
    if (m_watching)
        return;
    m_watching = true;
    // Both start and stop count up. After start, stop and start the values were 1, 2 and 3, so an
    // answer to a call of the first run carries 1 and is ignored.
    ++m_generation;
    m_sessionPath.clear();
    m_stateWanted = false;

    if (m_systemBus.isConnected()) {
        // Sleep concerns the whole computer, so this subscription doesn't wait for the session and
        // works even when none is found.
        m_systemBus.connect(login1Service(), managerPath(), managerInterface(), u"PrepareForSleep"_s, this,
                            SLOT(onPrepareForSleep(bool)));
        findSession();
    } else {
        Log::app().info(u"The system bus is not available; sleep, screen locks and session switches go unnoticed");
    }

    // Screen savers publish the interface under more than one object path; any of them counts.
    if (m_sessionBus.isConnected()) {
        m_sessionBus.connect(screenSaverName(), QString(), screenSaverName(), u"ActiveChanged"_s, this,
                             SLOT(onScreenSaverActiveChanged(bool)));
    } else {
        Log::app().info(u"The session bus is not available; the screen saver goes unnoticed");
    }
}

void DBusSessionMonitor::stop()
{
    if (!m_watching)
        return;
    // Must come before the path is cleared, because disconnectAll needs it to name the session's
    // subscriptions.
    disconnectAll();
    m_watching = false;
    // Without this, a session lookup still under way would reach useSession after the stop and
    // subscribe again.
    ++m_generation;
    m_sessionPath.clear();
    m_stateWanted = false;
}

void DBusSessionMonitor::disconnectAll()
{
    if (m_systemBus.isConnected()) {
        m_systemBus.disconnect(login1Service(), managerPath(), managerInterface(), u"PrepareForSleep"_s, this,
                               SLOT(onPrepareForSleep(bool)));
        // The session's signals are subscribed to only once useSession has set the path; before
        // that there is nothing to undo.
        if (!m_sessionPath.isEmpty()) {
            m_systemBus.disconnect(login1Service(), m_sessionPath, sessionInterface(), u"Lock"_s, this,
                                   SLOT(onSessionLock()));
            m_systemBus.disconnect(login1Service(), m_sessionPath, sessionInterface(), u"Unlock"_s, this,
                                   SLOT(onSessionUnlock()));
            m_systemBus.disconnect(login1Service(), m_sessionPath, propertiesInterface(), u"PropertiesChanged"_s,
                                   this, SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
    if (m_sessionBus.isConnected()) {
        m_sessionBus.disconnect(screenSaverName(), QString(), screenSaverName(), u"ActiveChanged"_s, this,
                                SLOT(onScreenSaverActiveChanged(bool)));
    }
}

// Asks logind for the session of this process and falls back to the user's display session when
// that fails. The result arrives through useSession, never as a return value.
void DBusSessionMonitor::findSession()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1Service(), managerPath(), managerInterface(), u"GetSessionByPID"_s);
    call << quint32(QCoreApplication::applicationPid());
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call), this);
    // Copied into the lambda, so that the comparison sees the value at the time of the call and
    // not the current one.
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError()) {
            // Applications started by the user's service manager belong to no session.
            findDisplaySession(generation);
            return;
        }
        useSession(reply.value().path(), generation);
    });
}

// Takes two calls in a row: GetUser gives the object of the user, whose Display property then
// names the session. It passes on the generation of the first lookup, so one stop cancels the
// whole chain.
void DBusSessionMonitor::findDisplaySession(quint64 generation)
{
    QDBusMessage getUser =
        QDBusMessage::createMethodCall(login1Service(), managerPath(), managerInterface(), u"GetUser"_s);
    getUser << quint32(getuid());
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(getUser), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> user = *done;
        if (user.isError()) {
            Log::app().info(u"logind knows no session of this user: %1", Log::pub(user.error().name()));
            return;
        }
        QDBusMessage getDisplay = QDBusMessage::createMethodCall(login1Service(), user.value().path(),
                                                                 propertiesInterface(), u"Get"_s);
        getDisplay << u"org.freedesktop.login1.User"_s << u"Display"_s;
        auto* next = new QDBusPendingCallWatcher(m_systemBus.asyncCall(getDisplay), this);
        connect(next, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* answer) {
            answer->deleteLater();
            // Checked again because the monitor may have been stopped between the two answers.
            if (generation != m_generation)
                return;
            const QDBusPendingReply<QDBusVariant> display = *answer;
            QString path;
            if (!display.isError()) {
                // The property is a structure of the session's identifier and its object path.
                const QVariant value = display.value().variant();
                // Qt hands over a structure it has no registered type for as an undecoded
                // QDBusArgument. Its fields must be read in the order they were sent, so the
                // identifier is taken out although only the path is used.
                if (value.canConvert<QDBusArgument>()) {
                    const QDBusArgument argument = value.value<QDBusArgument>();
                    QString identifier;
                    QDBusObjectPath objectPath;
                    argument.beginStructure();
                    argument >> identifier >> objectPath;
                    argument.endStructure();
                    path = objectPath.path();
                }
            }
            // D-Bus has no empty object path, so "/" counts as no session here, like the empty
            // string left by a failed call.
            if (path.isEmpty() || path == u"/"_s) {
                Log::app().info(u"logind knows no session of this user");
                return;
            }
            useSession(path, generation);
        });
    });
}

// Both lookups end here. From this point requestState can ask logind directly.
void DBusSessionMonitor::useSession(const QString& path, quint64 generation)
{
    if (generation != m_generation || path.isEmpty())
        return;
    // Set before the end of the function, since readState addresses its call to this path and
    // disconnectAll uses it to undo the three connections below.
    m_sessionPath = path;
    m_systemBus.connect(login1Service(), path, sessionInterface(), u"Lock"_s, this, SLOT(onSessionLock()));
    m_systemBus.connect(login1Service(), path, sessionInterface(), u"Unlock"_s, this, SLOT(onSessionUnlock()));
    m_systemBus.connect(login1Service(), path, propertiesInterface(), u"PropertiesChanged"_s, this,
                        SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    if (m_stateWanted)
        readState();
}

void DBusSessionMonitor::requestState()
{
    if (!m_watching)
        return;
    // Only a flag, so several requests made before the session is found lead to one answer. If no
    // session turns up, it stays set without an answer until stop or the next start clears it.
    m_stateWanted = true;
    if (!m_sessionPath.isEmpty())
        readState();
}

// Needs a known session path. Fetches all properties in one call, so the lock and the active state
// come from the same answer.
void DBusSessionMonitor::readState()
{
    m_stateWanted = false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1Service(), m_sessionPath, propertiesInterface(), u"GetAll"_s);
    call << sessionInterface();
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QVariantMap> reply = *done;
        // On failure stateRead isn't sent and the request isn't repeated; the caller has to ask
        // again.
        if (reply.isError()) {
            Log::app().info(u"The session's state could not be read: %1", Log::pub(reply.error().name()));
            return;
        }
        const QVariantMap properties = reply.value();
        // A property that is missing or of another type reads as unlocked and active.
        const QVariant locked = properties.value(QString::fromLatin1(lockedHint));
        const QVariant isActive = properties.value(QString::fromLatin1(active));
        // The two tests are built in opposite ways to get their defaults: an integer 1 for
        // LockedHint fails the type test and gives false, while an integer 0 for Active passes the
        // first half and gives true.
        Q_EMIT stateRead(locked.typeId() == QMetaType::Bool && locked.toBool(),
                         isActive.typeId() != QMetaType::Bool || isActive.toBool());
    });
}

// logind sends true before going to sleep and false after waking. The check for watching, as in
// the slots below, keeps the promise that nothing is sent after stop.
void DBusSessionMonitor::onPrepareForSleep(bool start)
{
    if (m_watching)
        Q_EMIT noticed(start ? SessionEvent::systemWillSleep : SessionEvent::systemDidWake);
}

// The Lock signal asks for a lock, and LockedHint may change afterwards, so one lock can send
// screenLocked twice. Receivers must accept repeats.
void DBusSessionMonitor::onSessionLock()
{
    if (m_watching)
        Q_EMIT noticed(SessionEvent::screenLocked);
}

void DBusSessionMonitor::onSessionUnlock()
{
    if (m_watching)
        Q_EMIT noticed(SessionEvent::screenUnlocked);
}

void DBusSessionMonitor::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList& invalidated)
{
    // The signal is shared by all interfaces of the object, so changes of other interfaces are
    // filtered out.
    if (!m_watching || interface != sessionInterface())
        return;
    // The two properties are handled independently: one signal can bring both, and then the lock
    // notice goes out first. A property that is absent or not a boolean sends nothing, unlike in
    // readState, where it gets a default.
    const auto locked = changed.constFind(QString::fromLatin1(lockedHint));
    if (locked != changed.constEnd() && locked->typeId() == QMetaType::Bool)
        Q_EMIT noticed(locked->toBool() ? SessionEvent::screenLocked : SessionEvent::screenUnlocked);
    const auto isActive = changed.constFind(QString::fromLatin1(active));
    if (isActive != changed.constEnd() && isActive->typeId() == QMetaType::Bool)
        Q_EMIT noticed(isActive->toBool() ? SessionEvent::sessionBecameActive : SessionEvent::sessionResignedActive);
    // A change announced without its value is read again.
    if (invalidated.contains(QString::fromLatin1(lockedHint)) || invalidated.contains(QString::fromLatin1(active)))
        requestState();
}

void DBusSessionMonitor::onScreenSaverActiveChanged(bool isActive)
{
    if (m_watching)
        Q_EMIT noticed(isActive ? SessionEvent::screenSaverStarted : SessionEvent::screenSaverStopped);
}
