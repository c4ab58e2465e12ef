#pragma once

#include "platform/session/SessionMonitor.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

// The session monitor over D-Bus. From logind on the system bus: PrepareForSleep of the manager,
// and the Lock and Unlock signals and the LockedHint and Active properties of the user's session.
// From the session bus: ActiveChanged of org.freedesktop.ScreenSaver.
//
// The user's session is the one this process belongs to or, when it belongs to none (an
// application started by the user's service manager), the session the user's display runs in.
// Only that session's signals count: another user's lock or switch says nothing about this one.
// Every call is asynchronous; nothing blocks the main thread. A bus that is not there is logged once
// and its signals are simply never sent.
class DBusSessionMonitor final : public SessionMonitor {
    Q_OBJECT

public:
    // Over the process's system and session buses.
    explicit DBusSessionMonitor(QObject* parent = nullptr);
    // Over the given buses (tests put logind and the screen saver on one private bus).
    DBusSessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    ~DBusSessionMonitor() override;

    void start() override;
    void stop() override;
    bool isWatching() const override { return m_watching; }
    void requestState() override;

    // The object path of the user's session once found; empty before and when there is none.
    QString sessionPath() const { return m_sessionPath; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionLock();
    void onSessionUnlock();
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    void findSession();
    void findDisplaySession(quint64 generation);
    void useSession(const QString& path, quint64 generation);
    void readState();
    void disconnectAll();

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    bool m_watching = false;
    // Counts the starts; answers to calls of an earlier start are dropped.
    quint64 m_generation = 0;
    QString m_sessionPath;
    bool m_stateWanted = false;
};
