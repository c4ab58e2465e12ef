#include "platform/appearance/PortalColorSchemeSource.h"

#include "support/Log.h"

#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusServiceWatcher>

using namespace Qt::StringLiterals;

namespace {

const QString& portalService()
{
    static const QString name = u"org.freedesktop.portal.Desktop"_s;
    return name;
}
const QString& portalPath()
{
    static const QString path = u"/org/freedesktop/portal/desktop"_s;
    return path;
}
const QString& settingsInterface()
{
    static const QString name = u"org.freedesktop.portal.Settings"_s;
    return name;
}
const QString& appearanceNamespace()
{
    static const QString name = u"org.freedesktop.appearance"_s;
    return name;
}
const QString& colorSchemeKey()
{
    static const QString name = u"color-scheme"_s;
    return name;
}

}  // namespace

PortalColorSchemeSource::PortalColorSchemeSource(QObject* parent)
    : PortalColorSchemeSource(QDBusConnection::sessionBus(), parent)
{
}

PortalColorSchemeSource::PortalColorSchemeSource(QDBusConnection bus, QObject* parent)
    : ColorSchemeSource(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        Log::app().info(u"The session bus is not available; \"Match System\" follows the platform theme only");
        return;
    }
    // The signal is taken from any sender and checked against the portal's owner in the slot: Qt's
    // own tracking of a well-known sender's owner dropped every signal of a portal that took its
    // name on another connection of the same process, as the tests' fake portal does.
    // The slot is matched by its parameters' type names, so QDBusVariant must be known by name
    // before the connection is made: without it the connection fails and no change is ever heard.
    qRegisterMetaType<QDBusVariant>();
    if (!m_bus.connect(QString(), portalPath(), settingsInterface(), u"SettingChanged"_s, this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant)))) {
        Log::app().error(u"The desktop's colour-scheme changes cannot be followed: %1",
                           Log::pub(m_bus.lastError().message()));
    }
    // A portal that starts after the application (or starts again) is read when it appears; one that
    // goes away is no longer listened to.
    m_watcher = new QDBusServiceWatcher(portalService(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                m_portalOwner = newOwner;
                if (!newOwner.isEmpty())
                    read();
            });
    read();
}

PortalColorSchemeSource::~PortalColorSchemeSource()
{
    if (m_bus.isConnected()) {
        m_bus.disconnect(QString(), portalPath(), settingsInterface(), u"SettingChanged"_s, this,
                         SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
}

DesktopColorScheme PortalColorSchemeSource::fromPortalValue(const QVariant& value)
{
    // Read wraps the value in one more variant than ReadOne and the signal do.
    QVariant inner = value;
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return DesktopColorScheme::noPreference;
    }
    switch (inner.toLongLong()) {
    case 1:
        return DesktopColorScheme::dark;
    case 2:
        return DesktopColorScheme::light;
    default:
        return DesktopColorScheme::noPreference;
    }
}

void PortalColorSchemeSource::read() { readWith(u"ReadOne"_s, ++m_generation); }

void PortalColorSchemeSource::readWith(const QString& method, quint64 generation)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService(), portalPath(), settingsInterface(), method);
    call << appearanceNamespace() << colorSchemeKey();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, generation](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *done;
        if (reply.isError()) {
            const QDBusError::ErrorType type = reply.error().type();
            // Portals before version 2 of the interface have only Read.
            if (method == u"ReadOne"_s && (type == QDBusError::UnknownMethod || type == QDBusError::UnknownInterface)) {
                readWith(u"Read"_s, generation);
                return;
            }
            Log::app().info(u"The desktop's colour scheme could not be read: %1", Log::pub(reply.error().name()));
            return;
        }
        // The reply comes from the portal's owner: its signals are the ones listened to.
        m_portalOwner = reply.reply().service();
        setScheme(fromPortalValue(QVariant::fromValue(reply.value())));
    });
}

void PortalColorSchemeSource::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace != appearanceNamespace() || key != colorSchemeKey())
        return;
    // Only the portal says what the desktop's scheme is, not another program on the bus. A signal
    // that arrives before the first answer told who the portal is asks the portal itself.
    if (calledFromDBus()) {
        if (m_portalOwner.isEmpty()) {
            read();
            return;
        }
        if (message().service() != m_portalOwner)
            return;
    }
    ++m_generation;
    setScheme(fromPortalValue(QVariant::fromValue(value)));
}

void PortalColorSchemeSource::setScheme(DesktopColorScheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged(scheme);
}
