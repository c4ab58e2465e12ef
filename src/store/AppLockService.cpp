/*
 * Keeps the lock state and decides when it changes. Session notices, session state answers and
 * idle readings go through updateSignals, which stores the new inputs and calls lock when they ask
 * for it. unlock authenticates and tests the key in a background task, then returns to
 * finishUnlock, the one place that opens the local data again. setEnabled moves the key's
 * protection first and saves the setting after that. The observable fields change through setters
 * that emit on a real change.
 */
#include "store/AppLockService.h"

#include "app/SettingsStore.h"
#include "platform/auth/PresenceConfirmation.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/Log.h"
#include "support/Task.h"
#include "support/crypto/SymmetricKey.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace {

QString displayName() { return QString::fromUtf16(Constants::displayName); }

QString unlockReason() { return u"unlock "_s + displayName(); }

QString stillLockedMessage() { return displayName() + u" is still locked."_s; }

QString nothingToUnlockWithMessage()
{
    return u"Your account on this computer has no login password set up, so there is nothing to unlock with. "
           u"Set one (the passwd command does it), then turn this on."_s;
}

// Turning the lock on keeps the key behind the user's login password (checked through the user
// authentication), so the messages name it.
// The key cannot be read back while locked, so turning the lock off waits for an unlock.
QString unlockFirstMessage() { return displayName() + u" is locked. Unlock it first, then turn the lock off."_s; }

QString keyProtectionMessage(bool turningOn)
{
    return turningOn ? displayName() + u" could not move its key behind your login password. Nothing changed."_s
                     : displayName() +
                           u" could not take its key back out from behind your login password. The lock is still on."_s;
}

// How an unlock attempt ended, worked out off the main thread.
enum class UnlockAttempt { unlocked, notAuthenticated, keyUnreadable, noValidKey };

// This wording goes to the log; the user is shown stillLockedMessage whichever way the attempt
// failed.
QString describe(UnlockAttempt attempt)
{
    switch (attempt) {
    case UnlockAttempt::unlocked:
        return u"unlocked"_s;
    case UnlockAttempt::notAuthenticated:
        return u"the user was not authenticated"_s;
    case UnlockAttempt::keyUnreadable:
        return u"the data key could not be read"_s;
    case UnlockAttempt::noValidKey:
        return u"no valid data key is stored"_s;
    }
    return {};
}

// Authenticates the user and then reads the data key for the same reason; runs off the main thread.
// The local data is opened only by the main thread, once the attempt has succeeded.
UnlockAttempt attemptUnlock(UserAuthenticator& authenticator, AppLockVault& vault)
{
    const QString reason = unlockReason();
    // The key is not read unless authentication succeeded, so every other outcome ends the attempt
    // here.
    if (authenticator.authenticate(reason) != UserAuthenticator::Outcome::succeeded)
        return UnlockAttempt::notAuthenticated;

    std::optional<QString> stored;
    try {
        // The user has just authenticated for this read; the keychain does not ask a second time.
        const PresenceConfirmation confirmed(reason);
        // Two failures are kept apart: an empty result means no key is stored, while an exception
        // means the read failed or was refused. Both end up as keyUnavailable for the caller, but
        // the log tells them apart.
        stored = vault.readKey(reason);
    } catch (const std::exception&) {
        return UnlockAttempt::keyUnreadable;
    }
    if (!stored)
        return UnlockAttempt::noValidKey;
    const auto bytes = Base64::decode(QStringView(*stored));
    // The key is decoded just to prove that it is usable and is then dropped; the task hands back
    // a result value and no key material.
    if (!bytes || !SymmetricKey::fromBytes(*bytes))
        return UnlockAttempt::noValidKey;
    return UnlockAttempt::unlocked;
}

}  // namespace

AppLockService::AppLockService(SettingsStore& settings, Dependencies dependencies, Clock& clock, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_clock(clock),
      m_vault(std::move(dependencies.vault)),
      m_authenticator(std::move(dependencies.authenticator)),
      m_session(std::move(dependencies.session)),
      m_displayActivity(std::move(dependencies.displayActivity)),
      m_clearCopiedText(std::move(dependencies.clearCopiedText))
{
    // clearCopiedText is left out of the assertion because it may be empty; lock tests it before
    // the call.
    Q_ASSERT(m_vault && m_authenticator && m_session && m_displayActivity);
    // Each notice is applied later in its own turn of the event loop, never inside the monitor's own
    // handling of the system's message.
    connect(m_session.get(), &SessionMonitor::noticed, this, &AppLockService::applyNotice, Qt::QueuedConnection);
    connect(m_session.get(), &SessionMonitor::stateRead, this, &AppLockService::applySessionState,
            Qt::QueuedConnection);
}

AppLockService::~AppLockService() = default;

void AppLockService::startIfNeeded()
{
    if (Constants::isRunningUnitTests())
        return;
    // Either condition is enough. setEnabled protects the key before it saves the setting, so a
    // process that ended between the two steps leaves a protected key with the setting off, and
    // the next launch still has to lock.
    if (m_settings.appLockEnabled() || m_vault->isKeyProtected()) {
        lock();
        startMonitoring();
    }
}

void AppLockService::lock()
{
    if (m_isLocked)
        return;
    // The flag is set before the hook and the signal handlers run, so a call to lock from inside
    // one of them returns at once.
    setLocked(true);
    setUnlockMessage(std::nullopt);
    if (m_onLock) {
        // The local data is locked below whatever the hook does.
        try {
            m_onLock();
        } catch (const std::exception& error) {
            Log::app().fault(u"The lock hook failed: %1", QString::fromUtf8(error.what()));
        } catch (...) {
            Log::app().fault(u"The lock hook failed");
        }
    }
    m_vault->setDataLocked(true);
    // With the cache emptied, the next unlock has to fetch the key from the keychain store and
    // cannot succeed from a value left in memory.
    m_vault->clearKeyCache();
    if (m_clearCopiedText)
        m_clearCopiedText();
    Log::app().notice(u"%1 locked", Log::pub(QStringView(Constants::productWord)));
}

void AppLockService::unlock()
{
    // A second call during a running attempt is ignored, so the user is not asked twice at the
    // same time.
    if (!m_isLocked || m_isUnlocking)
        return;
    setUnlocking(true);
    // The worker captures its own shared pointers to the vault and the authenticator and does not
    // touch the service. Members are read and changed in the completion below.
    Task::start(
        this,
        [authenticator = m_authenticator, vault = m_vault](std::stop_token) {
            return attemptUnlock(*authenticator, *vault);
        },
        [this](TaskOutcome<UnlockAttempt> outcome) {
            // A task that failed gets keyUnreadable as a stand-by value for the log and the
            // message. outcome.succeeded() is tested again further down, so such a task is still
            // reported as notAuthenticated.
            const UnlockAttempt attempt = outcome.succeeded() ? outcome.value() : UnlockAttempt::keyUnreadable;
            if (attempt == UnlockAttempt::unlocked) {
                finishUnlock();
            } else {
                Log::app().info(u"Unlock refused: %1", Log::pub(describe(attempt)));
                setUnlockMessage(stillLockedMessage());
            }
            // Cleared before unlockFinished is emitted, so a handler of that signal can start
            // another attempt; while the flag is still true, unlock would ignore the call.
            setUnlocking(false);
            // An attempt that ended without an answer cannot say whether the user authenticated.
            UnlockOutcome result = UnlockOutcome::notAuthenticated;
            if (attempt == UnlockAttempt::unlocked)
                result = UnlockOutcome::unlocked;
            else if (outcome.succeeded() && attempt != UnlockAttempt::notAuthenticated)
                result = UnlockOutcome::keyUnavailable;
            Q_EMIT unlockFinished(result);
        });
}

void AppLockService::finishUnlock()
{
    // The data opens before isLockedChanged is emitted and the hook runs, so both can already read
    // sealed values.
    m_vault->setDataLocked(false);
    setLocked(false);
    setUnlockMessage(std::nullopt);
    if (m_onUnlock)
        m_onUnlock();
    // Drops the idle time that may have caused the lock. With a limit of 300 seconds and 310 still
    // stored, a session notice arriving before the next tick would lock again at once. setSignals
    // is used because it takes no lock decision.
    Signals next = m_signals;
    next.idleSeconds = 0;
    setSignals(next);
    Log::app().notice(u"%1 unlocked", Log::pub(QStringView(Constants::productWord)));
}

void AppLockService::releaseAfterErase()
{
    // The caller must have turned the setting off first; while it is on, the lock can end only
    // through unlock.
    if (!m_isLocked || m_settings.appLockEnabled())
        return;
    // Stopping first puts the signals back to their defaults, so the idle reset in finishUnlock
    // finds nothing to change.
    stopMonitoring();
    finishUnlock();
}

bool AppLockService::setEnabled(bool enabled)
{
    setSetUpMessage(std::nullopt);
    // Checked before the key is touched, since a key moved behind a login that cannot be checked
    // could not be read again.
    if (enabled && !m_authenticator->canAuthenticate()) {
        setSetUpMessage(nothingToUnlockWithMessage());
        return false;
    }
    if (!enabled && m_isLocked) {
        setSetUpMessage(unlockFirstMessage());
        return false;
    }
    try {
        // The vault throws while the local data is locked, so turning the lock on in that state
        // ends in the handler below with the setting unchanged.
        m_vault->setKeyProtection(enabled);
    } catch (const std::exception& error) {
        setSetUpMessage(keyProtectionMessage(enabled));
        Log::app().error(u"App lock key protection failed: %1", QString::fromUtf8(error.what()));
        return false;
    }
    // The protection is read back instead of being assumed from a call that did not throw. A
    // missing data key also reads as unprotected, so turning the lock on without one is refused
    // here.
    if (m_vault->isKeyProtected() != enabled) {
        setSetUpMessage(keyProtectionMessage(enabled));
        Log::app().error(u"App lock key protection did not take effect");
        return false;
    }
    // Saved only once the key is where the setting says it is; each failure above returns with the
    // old setting in place.
    m_settings.setAppLockEnabled(enabled);
    if (enabled) {
        startMonitoring();
        return true;
    }
    stopMonitoring();
    if (m_isLocked)
        finishUnlock();
    return true;
}

void AppLockService::startMonitoring()
{
    if (m_isMonitoring)
        return;
    // Goes through setSignals, not updateSignals, so turning the lock on does not itself lock.
    Signals next = m_signals;
    next.isEnabled = true;
    next.idleTimeout = idleTimeout();
    setSignals(next);
    // Must come before the session starts, because the handlers drop whatever arrives while this
    // flag is false.
    setMonitoring(true);
    m_session->start();
    // Notices report changes, so the present state has to be asked for; the answer comes back
    // through applySessionState.
    readSessionState();
    // The callback only queues idleTick to the service's own thread, and Qt discards a queued call
    // if the service is destroyed first.
    m_idleTimer = m_clock.startTimer(
        idleTickInterval,
        [this] { QMetaObject::invokeMethod(this, &AppLockService::idleTick, Qt::QueuedConnection); },
        true);
}

void AppLockService::stopMonitoring()
{
    m_session->stop();
    m_idleTimer.reset();
    setMonitoring(false);
    // Resetting every input keeps an old flag, such as a sleeping display, from counting when
    // monitoring starts again.
    setSignals(Signals{});
}

void AppLockService::readSessionState() { m_session->requestState(); }

void AppLockService::idleTick()
{
    // A tick queued before monitoring stopped can still arrive afterwards.
    if (!m_isMonitoring)
        return;
    const std::optional<double> idle = m_displayActivity->idleSeconds();
    const std::optional<bool> displaysAsleep = m_displayActivity->areDisplaysAsleep();
    // A reading the source could not give leaves the previous value in place instead of counting
    // as zero or awake.
    updateSignals([&](Signals& next) {
        if (idle)
            next.idleSeconds = *idle;
        if (displaysAsleep)
            next.areDisplaysAsleep = *displaysAsleep;
    });
}

void AppLockService::applyNotice(SessionEvent event)
{
    // Notices are delivered through the event queue, so one may arrive after stopMonitoring has
    // reset the signals; applying it would put a flag back.
    if (!m_isMonitoring)
        return;
    // Clearing a flag never unlocks; it only removes one reason to lock from the next decision.
    switch (event) {
    case SessionEvent::systemWillSleep:
        updateSignals([](Signals& next) { next.isSystemAsleep = true; });
        break;
    case SessionEvent::systemDidWake:
        updateSignals([](Signals& next) { next.isSystemAsleep = false; });
        // The screen may still be locked after the wake.
        readSessionState();
        break;
    case SessionEvent::screenLocked:
        updateSignals([](Signals& next) { next.isScreenLocked = true; });
        break;
    case SessionEvent::screenUnlocked:
        updateSignals([](Signals& next) { next.isScreenLocked = false; });
        break;
    case SessionEvent::screenSaverStarted:
        updateSignals([](Signals& next) { next.isScreenSaverRunning = true; });
        break;
    case SessionEvent::screenSaverStopped:
        updateSignals([](Signals& next) { next.isScreenSaverRunning = false; });
        break;
    case SessionEvent::sessionResignedActive:
        updateSignals([](Signals& next) { next.isSessionInactive = true; });
        break;
    case SessionEvent::sessionBecameActive:
        updateSignals([](Signals& next) { next.isSessionInactive = false; });
        break;
    }
}

void AppLockService::applySessionState(bool isScreenLocked, bool isSessionActive)
{
    if (!m_isMonitoring)
        return;
    // Both values go into a single update, so one answer leads to one decision.
    updateSignals([&](Signals& next) {
        next.isScreenLocked = isScreenLocked;
        next.isSessionInactive = !isSessionActive;
    });
}

void AppLockService::updateSignals(const std::function<void(Signals&)>& change)
{
    Signals next = m_signals;
    change(next);
    // The settings are read again on each update, so a new idle limit takes effect at the next
    // tick without restarting the monitoring.
    next.isEnabled = m_settings.appLockEnabled();
    next.idleTimeout = idleTimeout();
    if (next == m_signals)
        return;
    setSignals(next);
    // The decision looks at all current inputs, not just the changed one: after an unlock, a flag
    // that is still up locks again as soon as any input differs.
    const bool systemSaysLock = next.isScreenLocked || next.isScreenSaverRunning || next.isSessionInactive ||
                                next.areDisplaysAsleep || next.isSystemAsleep;
    // Without a limit this stays false. With 300 seconds, a tick that reads 295 does not lock and
    // the next one, at about 305, does.
    const bool idleLimitReached = next.idleTimeout && next.idleSeconds >= *next.idleTimeout;
    if (next.isEnabled && (systemSaysLock || idleLimitReached))
        lock();
}

std::optional<double> AppLockService::idleTimeout() const
{
    const qint64 minutes = m_settings.appLockIdleMinutes();
    // Zero or a negative setting turns the idle lock off; 5 minutes gives 300.0 seconds.
    if (minutes < 1)
        return std::nullopt;
    return double(minutes) * 60.0;
}

void AppLockService::setLocked(bool locked)
{
    if (m_isLocked == locked)
        return;
    // As in the other setters, the field changes before the signal, so handlers that read the
    // property see the new value.
    m_isLocked = locked;
    Q_EMIT isLockedChanged(locked);
}

void AppLockService::setUnlocking(bool unlocking)
{
    if (m_isUnlocking == unlocking)
        return;
    m_isUnlocking = unlocking;
    Q_EMIT isUnlockingChanged(unlocking);
}

void AppLockService::setUnlockMessage(const std::optional<QString>& message)
{
    // A second failed attempt in a row sets the same text and emits nothing here; unlockFinished
    // is what reports each attempt.
    if (m_unlockMessage == message)
        return;
    m_unlockMessage = message;
    Q_EMIT unlockMessageChanged(message);
}

void AppLockService::setSetUpMessage(const std::optional<QString>& message)
{
    // setEnabled clears the message first, so the same failure twice in a row is still announced
    // twice.
    if (m_setUpMessage == message)
        return;
    m_setUpMessage = message;
    Q_EMIT setUpMessageChanged(message);
}

void AppLockService::setSignals(const Signals& next)
{
    // Idle seconds are part of the comparison, so this usually emits on each tick while nobody
    // touches the computer.
    if (m_signals == next)
        return;
    m_signals = next;
    Q_EMIT lockSignalsChanged();
}

void AppLockService::setMonitoring(bool monitoring)
{
    if (m_isMonitoring == monitoring)
        return;
    m_isMonitoring = monitoring;
    Q_EMIT isMonitoringChanged(monitoring);
}
