#pragma once

#include "platform/appearance/ColorSchemeSource.h"

#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusVariant>

class QDBusServiceWatcher;

// The desktop's colour scheme from its settings portal (org.freedesktop.portal.Settings on the
// session bus): the "color-scheme" key of the "org.freedesktop.appearance" namespace, 1 for dark,
// 2 for light, 0 for no preference. The key is read at construction (ReadOne, or Read on portals
// that predate it) and again whenever the portal appears on the bus, and followed through the
// portal's SettingChanged signal. Every call is asynchronous; nothing blocks the main thread. With
// no bus or no portal the scheme stays noPreference.
class PortalColorSchemeSource final : public ColorSchemeSource, protected QDBusContext {
    Q_OBJECT

public:
    // Over the process's session bus.
    explicit PortalColorSchemeSource(QObject* parent = nullptr);
    // Over the given bus (tests put a fake portal on a private bus).
    explicit PortalColorSchemeSource(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalColorSchemeSource() override;

    DesktopColorScheme colorScheme() const override { return m_scheme; }

    // The portal's raw "color-scheme" value as a scheme: 1 dark, 2 light, anything else none.
    static DesktopColorScheme fromPortalValue(const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void read();
    void readWith(const QString& method, quint64 generation);
    void setScheme(DesktopColorScheme scheme);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    DesktopColorScheme m_scheme = DesktopColorScheme::noPreference;
    // The unique bus name of the portal's current owner (empty until it has answered a read).
    QString m_portalOwner;
    // Counts the reads and the changes heard; the answer to a read that a later change or read
    // overtook is dropped, so an old value never undoes a newer one.
    quint64 m_generation = 0;
};
