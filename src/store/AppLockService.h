#pragma once

#include "platform/auth/UserAuthenticator.h"
#include "platform/session/DisplayActivitySource.h"
#include "platform/session/SessionEvent.h"
#include "platform/session/SessionMonitor.h"
#include "store/AppLockVault.h"
#include "support/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class SettingsStore;

// The app lock: hides the application behind the user's authentication and keeps the sealed local
// data closed while the application is locked. One per process, built and hooked by the application
// state, observed by the lock curtain and the privacy settings. Main thread only.
//
// It locks on request, and, while monitoring with the lock on, when the computer goes to sleep,
// the displays sleep, the screen is locked, the screen saver starts, the user's session stops being
// the active one, or the time since the last input reaches the idle limit (checked every 10
// seconds). Locking runs the lock hook, sets the local-data lock flag, empties the keychain's cache
// and clears the application's own copy from the clipboard.
//
// Unlocking asks the user to authenticate with the reason "unlock Lumaret" and then reads the data
// key from the keychain with that reason; only a successful authentication followed by a read of a
// valid 32-byte key unlocks. Anything else leaves everything locked.
class AppLockService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool isUnlocking READ isUnlocking NOTIFY isUnlockingChanged)
    Q_PROPERTY(std::optional<QString> unlockMessage READ unlockMessage NOTIFY unlockMessageChanged)
    Q_PROPERTY(std::optional<QString> setUpMessage READ setUpMessage NOTIFY setUpMessageChanged)
    Q_PROPERTY(AppLockService::Signals lockSignals READ lockSignals NOTIFY lockSignalsChanged)
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)

public:
    // The inputs of the lock decision as last applied.
    struct Signals {
        // The lock is on: the setting appLockEnabled at the last update.
        bool isEnabled = false;
        bool isScreenLocked = false;
        bool isScreenSaverRunning = false;
        // The user's session is not the active session at its seat.
        bool isSessionInactive = false;
        bool areDisplaysAsleep = false;
        // The computer goes or went to sleep.
        bool isSystemAsleep = false;
        // Seconds since the last input event of the session.
        double idleSeconds = 0;
        // Idle seconds at which to lock: appLockIdleMinutes × 60 when that is 1 or more; none (no idle
        // lock) below 1.
        std::optional<double> idleTimeout;

        bool operator==(const Signals&) const = default;
    };

    // How one unlock attempt ended.
    enum class UnlockOutcome {
        unlocked,
        // The user did not prove who they are: a wrong password, a dismissed question, no way to ask,
        // or an attempt that failed before it could tell.
        notAuthenticated,
        // The user authenticated, but no valid data key could be read: the keyring refused or did
        // not answer, or the stored key is missing or damaged. The app stays locked.
        keyUnavailable,
    };
    Q_ENUM(UnlockOutcome)

    // What the lock works with. The session monitor and the display activity are the lock's own;
    // the authenticator is shared with the keychain's user-presence check.
    struct Dependencies {
        std::shared_ptr<AppLockVault> vault;
        std::shared_ptr<UserAuthenticator> authenticator;
        std::unique_ptr<SessionMonitor> session;
        std::unique_ptr<DisplayActivitySource> displayActivity;
        // Clears the application's own copy from the clipboard; run by every lock.
        std::function<void()> clearCopiedText;
    };

    // How often the idle time is read while monitoring.
    static constexpr Clock::Duration idleTickInterval = std::chrono::seconds(10);

    // Every field at its start value; not monitoring. `settings` and `clock` outlive the service.
    AppLockService(SettingsStore& settings, Dependencies dependencies, Clock& clock, QObject* parent = nullptr);
    ~AppLockService() override;

    bool isLocked() const { return m_isLocked; }
    bool isUnlocking() const { return m_isUnlocking; }
    // Why the last unlock failed; cleared by every lock and every completed unlock.
    std::optional<QString> unlockMessage() const { return m_unlockMessage; }
    // Why the last change of the lock setting failed; cleared when the next change starts.
    std::optional<QString> setUpMessage() const { return m_setUpMessage; }
    Signals lockSignals() const { return m_signals; }
    // The session's notices and the idle timer are watched.
    bool isMonitoring() const { return m_isMonitoring; }

    // Run by every lock, before the local data is locked.
    void setOnLock(std::function<void()> hook) { m_onLock = std::move(hook); }
    // Run by every completed unlock, after the local data was opened.
    void setOnUnlock(std::function<void()> hook) { m_onUnlock = std::move(hook); }

    // Launch: when the lock is on, or the data key is still kept behind user presence, locks and
    // starts monitoring. Nothing under the unit-test host.
    void startIfNeeded();
    // Locks now; nothing when already locked.
    void lock();
    // Starts one unlock attempt; nothing unless locked and no attempt is running. The attempt ends
    // when isUnlocking turns false again: unlocked, or still locked with unlockMessage; then
    // unlockFinished tells how it ended.
    void unlock();
    // After Delete All Local Data: what the lock guarded is gone and the lock setting is back off,
    // so a lock that is still on ends without a key to read: monitoring stops, the local data opens
    // (a new key is made when first needed) and the unlock hook runs. Nothing while the lock setting
    // is on or the app is not locked.
    void releaseAfterErase();
    // Turns the lock on or off; true when the change took effect. Turning it on does not lock.
    bool setEnabled(bool enabled);

Q_SIGNALS:
    void isLockedChanged(bool isLocked);
    void isUnlockingChanged(bool isUnlocking);
    // One unlock attempt ended (after isUnlocking turned false).
    void unlockFinished(AppLockService::UnlockOutcome outcome);
    void unlockMessageChanged(const std::optional<QString>& message);
    void setUpMessageChanged(const std::optional<QString>& message);
    void lockSignalsChanged();
    void isMonitoringChanged(bool isMonitoring);

private:
    void startMonitoring();
    void stopMonitoring();
    void finishUnlock();
    void readSessionState();
    void idleTick();
    // Builds the next signals from the current ones with `change` and the settings, and locks when
    // the new signals differ and call for it.
    void updateSignals(const std::function<void(Signals&)>& change);
    void applyNotice(SessionEvent event);
    void applySessionState(bool isScreenLocked, bool isSessionActive);
    std::optional<double> idleTimeout() const;

    void setLocked(bool locked);
    void setUnlocking(bool unlocking);
    void setUnlockMessage(const std::optional<QString>& message);
    void setSetUpMessage(const std::optional<QString>& message);
    void setSignals(const Signals& next);
    void setMonitoring(bool monitoring);

    SettingsStore& m_settings;
    Clock& m_clock;
    const std::shared_ptr<AppLockVault> m_vault;
    const std::shared_ptr<UserAuthenticator> m_authenticator;
    const std::unique_ptr<SessionMonitor> m_session;
    const std::unique_ptr<DisplayActivitySource> m_displayActivity;
    const std::function<void()> m_clearCopiedText;

    bool m_isLocked = false;
    bool m_isUnlocking = false;
    std::optional<QString> m_unlockMessage;
    std::optional<QString> m_setUpMessage;
    Signals m_signals;
    bool m_isMonitoring = false;
    std::unique_ptr<Clock::Timer> m_idleTimer;
    std::function<void()> m_onLock;
    std::function<void()> m_onUnlock;
};
