// The app lock over fakes of the session, the display and the user authentication, with a vault
// whose keychain is the real keychain service over an in-memory store. The idle timer runs on a
// manual clock.

#include "app/KeychainError.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "platform/auth/AuthenticatorPresenceVerifier.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/session/FakeDisplayActivitySource.h"
#include "platform/session/FakeSessionMonitor.h"
#include "store/AppLockService.h"
#include "store/KeychainService.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/EventLoop.h"
#include "support/Task.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Authentication = UserAuthenticator::Outcome;

namespace {

// The vault's keychain service and the direct writes into the fake store must use the same service
// and account names, or a key put in place by a test would not be found by a read.
const QString account = u"local-data-key"_s;
const QString keychainServiceName = u"app.zaravel.Lumaret"_s;
// The messages below repeat the service's wording exactly; a change of wording there needs the
// same change here.
const QString stillLocked = u"Lumaret is still locked."_s;
const QString nothingToUnlockWith =
    u"Your account on this computer has no login password set up, so there is nothing to unlock with. Set one "
    u"(the passwd command does it), then turn this on."_s;
const QString couldNotProtect = u"Lumaret could not move its key behind your login password. Nothing changed."_s;
const QString unlockFirst = u"Lumaret is locked. Unlock it first, then turn the lock off."_s;
const QString couldNotUnprotect =
    u"Lumaret could not take its key back out from behind your login password. The lock is still on."_s;

// Base64 of 32 equal bytes, 44 characters long. Cases that need an unusable key depart from this
// length: one encodes 16 bytes, another keeps the first 36 characters, which hold 27 bytes.
QString validKeyText() { return Base64::encodeToString(QByteArray(32, '\x5a')); }

// What happened, in order: the lock's effects, its hooks, its changes of isLocked and its log lines.
class Journal {
public:
    // Locked because Qt calls a message handler on whichever thread logs, so entries may arrive
    // while the test's thread reads the list.
    void add(const QString& entry)
    {
        std::scoped_lock lock(m_mutex);
        m_entries.append(entry);
    }
    // Returns a copy made under the lock, so a caller can compare it while further entries are
    // added.
    QStringList entries() const
    {
        std::scoped_lock lock(m_mutex);
        return m_entries;
    }
    void clear()
    {
        std::scoped_lock lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

// Adds the lines of the "app" log category to a journal while it lives.
class AppLogCapture {
public:
    // Qt takes a plain function pointer as message handler, so the journal is reached through a
    // static member, and two captures must not live at once. The pointer is set before the handler
    // is installed, so that the first message already finds its journal.
    explicit AppLogCapture(Journal& journal)
    {
        s_journal = &journal;
        m_previous = qInstallMessageHandler(&AppLogCapture::handle);
    }
    // Undoes the constructor in reverse: the former handler is back before the journal pointer is
    // cleared.
    ~AppLogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_journal = nullptr;
    }
    AppLogCapture(const AppLogCapture&) = delete;
    AppLogCapture& operator=(const AppLogCapture&) = delete;

private:
    // While installed this receives the messages of every category. Those of other categories are
    // dropped, not passed on to the former handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // The static pointer is loaded once into a local, so the test for null and the use see the
        // same value. The category may be null and is checked before it is compared.
        if (Journal* journal = s_journal; journal && context.category &&
                                          qstrcmp(context.category, "app.zaravel.Lumaret.app") == 0)
            journal->add(u"log: "_s + message);
    }

    static inline std::atomic<Journal*> s_journal{nullptr};
    QtMessageHandler m_previous;
};

// The vault as the lock sees it: its own lock flag, and a keychain service over an in-memory store
// whose user-presence check is the user authentication, as in the application.
class TestVault final : public AppLockVault {
public:
    // The authenticator is the same object that the fixture hands to the service, so its list of
    // reasons would show both the lock's own prompt and a second one from the keychain. The
    // journal is kept by reference and must outlive the vault.
    TestVault(std::shared_ptr<UserAuthenticator> authenticator, Journal& journal)
        : m_store(std::make_shared<FakeKeychainBackend>()),
          m_keychain(keychainServiceName, m_store, nullptr,
                     std::make_shared<AuthenticatorPresenceVerifier>(std::move(authenticator))),
          m_journal(journal)
    {
        // Starts as on a computer where the lock was not turned on: a valid key that can be read
        // without asking.
        putKey(validKeyText(), KeychainProtection::none);
    }

    void setDataLocked(bool locked) override
    {
        m_journal.add(locked ? u"data locked"_s : u"data unlocked"_s);
        m_dataLocked = locked;
    }
    void clearKeyCache() override
    {
        m_journal.add(u"key cache emptied"_s);
        m_keychain.clearCache();
    }
    // Answers from the form of the stored item, not from what was last asked for, so a change of
    // protection that had no effect can be noticed.
    bool isKeyProtected() override { return m_keychain.isProtectedByUserPresence(account); }
    std::optional<QString> readKey(const QString& reason) override
    {
        // Counted before the read, so that an attempt that finds nothing or throws counts too.
        ++m_keyReads;
        return m_keychain.read(account, reason);
    }
    // As the local data vault does it: refused while locked, the key read without asking the user,
    // then stored again in the other form.
    void setKeyProtection(bool isProtected) override
    {
        // Checked ahead of the ignored flag and of any read, so while locked the stored key is
        // left as it is.
        if (m_dataLocked)
            throw LocalDataVault::Locked();
        // Returns without an error, so the caller learns that nothing happened only by asking
        // isKeyProtected afterwards.
        if (m_protectionIgnored)
            return;
        // Without a stored key a valid one is saved in the requested form, so the change of
        // protection does not depend on an earlier key.
        const std::optional<QString> key = m_keychain.read(account);
        m_keychain.saveBehindUserPresence(key.value_or(validKeyText()), account, isProtected);
    }

    bool isDataLocked() const { return m_dataLocked; }
    int keyReads() const { return m_keyReads; }
    FakeKeychainBackend& store() { return *m_store; }
    // Puts the stored key in place directly, as another run of the application left it.
    void putKey(const QString& text, KeychainProtection protection)
    {
        // Writes past the keychain service, whose cache is therefore emptied next; otherwise a
        // read could still answer with the earlier key.
        m_store->put(keychainServiceName, account, KeychainItem{text.toUtf8(), protection});
        m_keychain.clearCache();
    }
    void removeKey()
    {
        // As in putKey, the cache has to go together with the item, or the removed key could still
        // be handed out.
        m_store->remove(keychainServiceName, account);
        m_keychain.clearCache();
    }
    // A store that accepts the new form of the key but keeps the old one.
    void setProtectionIgnored(bool ignored) { m_protectionIgnored = ignored; }

private:
    // Declared before the keychain, whose initializer copies this pointer; members are initialized
    // in the order of their declaration.
    std::shared_ptr<FakeKeychainBackend> m_store;
    KeychainService m_keychain;
    Journal& m_journal;
    // Atomic, as is the counter below, so that a test may read them while an unlock attempt is
    // still at work.
    std::atomic<bool> m_dataLocked{false};
    std::atomic<int> m_keyReads{0};
    bool m_protectionIgnored = false;
};

// Lets the shipping launch path run for the length of one test step.
class ShippingHost {
public:
    // The flag is global to the process, and with it set startIfNeeded does not lock. The
    // destructor sets it to true rather than to its former value, so a host must be created where
    // the flag is already true, and two must not be nested.
    ShippingHost() { Constants::setRunningUnitTests(false); }
    ~ShippingHost() { Constants::setRunningUnitTests(true); }
    // A copy would end the shipping mode as soon as it was destroyed, while the first host is
    // still in scope.
    ShippingHost(const ShippingHost&) = delete;
    ShippingHost& operator=(const ShippingHost&) = delete;
};

// The service with its fakes. Everything is public, so that the tables' steps can reach it.
class AppLockServiceTest : public ::testing::Test {
public:
    AppLockServiceTest()
    {
        auto session = std::make_unique<FakeSessionMonitor>();
        auto display = std::make_unique<FakeDisplayActivitySource>();
        // The service takes ownership of both fakes below. These plain pointers let the tests
        // steer them and are valid only as long as the service exists.
        m_session = session.get();
        m_display = display.get();
        // The session's idle time follows the manual clock from the last input on.
        m_display->setIdleSeconds([this]() -> std::optional<double> {
            // Computed at each call, so a test moves the idle time by advancing the clock or by
            // changing the last input: 50 seconds after userActs it gives 50.0.
            return std::chrono::duration<double>(m_clock.monotonicNow() - m_lastInput).count();
        });
        m_service = std::make_unique<AppLockService>(
            m_settings,
            AppLockService::Dependencies{m_vault, m_authenticator, std::move(session), std::move(display),
                                         [this] { m_journal.add(u"clipboard cleared"_s); }},
            m_clock);
        // The hooks, the signal and the clipboard callback write to the journal that the vault
        // also uses, so one list shows how the steps of both interleave.
        m_service->setOnLock([this] { m_journal.add(u"onLock"_s); });
        m_service->setOnUnlock([this] { m_journal.add(u"onUnlock"_s); });
        QObject::connect(m_service.get(), &AppLockService::isLockedChanged, [this](bool locked) {
            m_journal.add(locked ? u"isLocked true"_s : u"isLocked false"_s);
        });
    }

    // Applies the notices and timer firings queued for the service.
    static void settle() { QCoreApplication::sendPostedEvents(); }

    // The fake only hands the notice over; what the service queued for it takes effect in settle,
    // so a test that skips this step sees the state from before.
    void notice(SessionEvent event)
    {
        m_session->notice(event);
        settle();
    }

    // Moving the clock by one interval makes the idle timer due, and settle then lets the service
    // act on it.
    void tick()
    {
        m_clock.advance(AppLockService::idleTickInterval);
        settle();
    }

    // Lets `duration` pass, one idle tick at a time.
    void ticks(Clock::Duration duration)
    {
        // Rounds up to whole ticks: with the interval of 10 seconds, 60 seconds make six ticks and
        // 65 would make seven. The events are settled after every tick, so the service decides at
        // each one and not just at the end.
        for (Clock::Duration passed{0}; passed < duration; passed += AppLockService::idleTickInterval)
            tick();
    }

    // Moves the last input to now without telling the service, which sees the new idle time at its
    // next tick.
    void userActs() { m_lastInput = m_clock.monotonicNow(); }

    // Runs one unlock attempt to its end.
    void unlockAndWait()
    {
        // Outside the locked state unlock starts nothing and the wait ends at once. A failed
        // assertion leaves just this helper, so the calling test goes on to its own checks.
        m_service->unlock();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !m_service->isUnlocking(); }))
            << "the unlock attempt never ended";
    }

    // Prints the service's own explanation when turning on is refused, which tells a missing login
    // password from a key that could not be moved.
    void turnOn() { ASSERT_TRUE(m_service->setEnabled(true)) << m_service->setUpMessage().value_or(QString()).toStdString(); }

    // Asks the service, the session fake and the clock, which must agree. The timer count has to
    // be exactly one: a second pending timer would mean that monitoring had been started twice.
    bool isWatched() const
    {
        return m_service->isMonitoring() && m_session->isWatching() && m_clock.pendingTimerCount() == 1;
    }

    // Not the negation of isWatched: when monitoring has stopped halfway, say with the timer still
    // pending, both are false and either expectation fails.
    bool isUnwatched() const
    {
        return !m_service->isMonitoring() && !m_session->isWatching() && m_clock.pendingTimerCount() == 0;
    }

    // The order of these members matters. The last input is read from the clock above it, and the
    // vault needs the authenticator and the journal declared before it.
    ManualClock m_clock;
    Clock::Instant m_lastInput = m_clock.monotonicNow();
    SettingsStore m_settings{std::make_shared<InMemorySettingsRepository>()};
    Journal m_journal;
    std::shared_ptr<FakeUserAuthenticator> m_authenticator = std::make_shared<FakeUserAuthenticator>();
    std::shared_ptr<TestVault> m_vault = std::make_shared<TestVault>(m_authenticator, m_journal);
    FakeSessionMonitor* m_session = nullptr;
    FakeDisplayActivitySource* m_display = nullptr;
    // Declared last and so destroyed first, while the journal, clock and settings used by its
    // callbacks still exist.
    std::unique_ptr<AppLockService> m_service;
};

// ---------------------------------------------------------------------------------------------
// The transitions between Off, Watching (monitoring, unlocked), Locked and Locked without
// monitoring, for every trigger and every way an unlock or a change of the setting ends.

enum class Given { off, watching, watchingWithSettingOff, locked, lockedUnwatched };

// Filled by position, so {true, true, stillLocked} means locked, monitoring, with that unlock
// message. A message left out is expected to be absent, which is checked; this differs from the
// setting below.
struct Expected {
    bool isLocked;
    bool isMonitoring;
    std::optional<QString> unlockMessage = std::nullopt;
    std::optional<QString> setUpMessage = std::nullopt;
    // The setting appLockEnabled afterwards; unchecked when not given.
    std::optional<bool> settingOn = std::nullopt;
};

struct Transition {
    // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
    // unique within its table.
    const char* name;
    Given given;
    std::function<void(AppLockServiceTest&)> event;
    Expected expected;

    friend void PrintTo(const Transition& transition, std::ostream* out) { *out << transition.name; }
};

class AppLockTransitionTest : public AppLockServiceTest, public ::testing::WithParamInterface<Transition> {
protected:
    // Builds each starting state with the service's own calls where it can, so the key is
    // protected in the states that go through turnOn and an ordinary item in the other two.
    void arrange(Given given)
    {
        switch (given) {
        case Given::off:
            break;
        case Given::watching:
            turnOn();
            break;
        case Given::watchingWithSettingOff:
            turnOn();
            // Written to the settings directly. Going through setEnabled would stop the monitoring
            // as well, and this state needs it to go on with the setting off.
            m_settings.setAppLockEnabled(false);
            break;
        case Given::locked:
            turnOn();
            m_service->lock();
            break;
        case Given::lockedUnwatched:
            // Locks without the setting ever being on: no timer runs, the session is not watched,
            // and the key stays readable without a prompt.
            m_service->lock();
            break;
        }
    }
};

TEST_P(AppLockTransitionTest, EndsInTheExpectedState)
{
    const Transition& transition = GetParam();
    arrange(transition.given);

    // The event has to settle its notices and wait for its unlock attempts itself; the checks
    // below look at the state right after it.
    transition.event(*this);

    const Expected& expected = transition.expected;
    EXPECT_EQ(m_service->isLocked(), expected.isLocked);
    EXPECT_EQ(m_vault->isDataLocked(), expected.isLocked) << "the local data is closed exactly while locked";
    EXPECT_FALSE(m_service->isUnlocking());
    // Takes the strict helper for either side, so monitoring that is half started or half stopped
    // fails in both cases.
    EXPECT_TRUE(expected.isMonitoring ? isWatched() : isUnwatched());
    EXPECT_EQ(m_service->unlockMessage(), expected.unlockMessage);
    EXPECT_EQ(m_service->setUpMessage(), expected.setUpMessage);
    if (expected.settingOn) {
        EXPECT_EQ(m_settings.appLockEnabled(), *expected.settingOn);
    }
}

void lockCommand(AppLockServiceTest& t) { t.m_service->lock(); }
void unlockAttempt(AppLockServiceTest& t) { t.unlockAndWait(); }
// The answer stays in force for later attempts, so an event with two attempts sets it before each.
void unlockAnswered(AppLockServiceTest& t, Authentication answer)
{
    t.m_authenticator->setOutcome(answer);
    t.unlockAndWait();
}

// Most rows start from Watching and end in {true, true}: locking does not end the monitoring. The
// command also locks while the feature is off, and then monitoring is not started by it, hence
// {true, false}.
INSTANTIATE_TEST_SUITE_P(
    Triggers, AppLockTransitionTest,
    ::testing::Values(
        Transition{"sleepLocks", Given::watching, [](AppLockServiceTest& rig) { rig.notice(SessionEvent::systemWillSleep); },
                   {true, true}},
        Transition{"screenLockLocks", Given::watching, [](AppLockServiceTest& rig) { rig.notice(SessionEvent::screenLocked); },
                   {true, true}},
        Transition{"screenSaverLocks", Given::watching,
                   [](AppLockServiceTest& rig) { rig.notice(SessionEvent::screenSaverStarted); }, {true, true}},
        Transition{"sessionSwitchLocks", Given::watching,
                   [](AppLockServiceTest& rig) { rig.notice(SessionEvent::sessionResignedActive); }, {true, true}},
        Transition{"displaysAsleepLock", Given::watching,
                   [](AppLockServiceTest& rig) {
                       // No notice announces sleeping displays; the service finds out when it
                       // reads the display at a tick.
                       rig.m_display->setDisplaysAsleep(true);
                       rig.tick();
                   },
                   {true, true}},
        Transition{"idleLimitLocks", Given::watching,
                   [](AppLockServiceTest& rig) { rig.ticks(std::chrono::minutes(5)); }, {true, true}},
        Transition{"wakeIntoALockedScreenLocks", Given::watching,
                   [](AppLockServiceTest& rig) {
                       // The state is in place before the wake notice, because what locks here is
                       // the session found locked after waking, not the waking itself.
                       rig.m_session->setState(FakeSessionMonitor::State{true, true});
                       rig.notice(SessionEvent::systemDidWake);
                       rig.settle();
                   },
                   {true, true}},
        Transition{"commandLocks", Given::watching, lockCommand, {true, true}},
        Transition{"commandLocksWhileOff", Given::off, lockCommand, {true, false}},
        Transition{"commandWhileLockedKeepsTheLock", Given::locked, lockCommand, {true, true}},
        Transition{"noticesWithTheSettingOffDoNothing", Given::watchingWithSettingOff,
                   [](AppLockServiceTest& rig) {
                       // Either step would lock with the setting on: the notice at once, and ten
                       // minutes of idling because the default limit is five.
                       rig.notice(SessionEvent::screenLocked);
                       rig.ticks(std::chrono::minutes(10));
                   },
                   {false, true}}),
    [](const ::testing::TestParamInfo<Transition>& param) { return std::string(param.param.name); });

// A failed attempt leaves locking and monitoring as they were and sets the message; a successful
// one returns to Watching or to Off, depending on whether monitoring was running.
INSTANTIATE_TEST_SUITE_P(
    Unlocks, AppLockTransitionTest,
    ::testing::Values(
        Transition{"authenticatedUnlockWatchesAgain", Given::locked, unlockAttempt, {false, true}},
        Transition{"authenticatedUnlockWithoutMonitoringIsOff", Given::lockedUnwatched, unlockAttempt,
                   {false, false}},
        Transition{"wrongPasswordKeepsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) { unlockAnswered(rig, Authentication::failed); }, {true, true, stillLocked}},
        Transition{"cancelledPromptKeepsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) { unlockAnswered(rig, Authentication::cancelled); }, {true, true, stillLocked}},
        Transition{"noWayToAuthenticateKeepsTheLock", Given::lockedUnwatched,
                   [](AppLockServiceTest& rig) { unlockAnswered(rig, Authentication::unavailable); }, {true, false, stillLocked}},
        Transition{"missingKeyKeepsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) {
                       // Removed after the lock was set up, so the user authenticates successfully
                       // and the attempt fails just at the key.
                       rig.m_vault->removeKey();
                       rig.unlockAndWait();
                   },
                   {true, true, stillLocked}},
        Transition{"shortKeyKeepsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) {
                       // Well-formed Base64, but 16 bytes where a valid key has 32: a key that can
                       // be read and decoded is not enough to unlock.
                       rig.m_vault->putKey(Base64::encodeToString(QByteArray(16, 'k')), KeychainProtection::userPresence);
                       rig.unlockAndWait();
                   },
                   {true, true, stillLocked}},
        Transition{"unreadableKeyKeepsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) {
                       // Set after arrange has run, so turning the lock on could still find the
                       // key. The attempt must turn the store's error into a kept lock.
                       rig.m_vault->store().setFailure(FakeKeychainBackend::Operation::find, KeychainStatus::ioFailure);
                       rig.unlockAndWait();
                   },
                   {true, true, stillLocked}},
        Transition{"aSecondAttemptMayFollowAFailedOne", Given::locked,
                   [](AppLockServiceTest& rig) {
                       // Shows that the first failure leaves no attempt marked as running, which
                       // would block the second, and that success clears the message: none is
                       // expected at the end.
                       unlockAnswered(rig, Authentication::failed);
                       unlockAnswered(rig, Authentication::succeeded);
                   },
                   {false, true}}),
    [](const ::testing::TestParamInfo<Transition>& param) { return std::string(param.param.name); });

// Delete All Local Data ends a lock whose setting it turned off; nothing else does so without an
// unlock.
INSTANTIATE_TEST_SUITE_P(
    Erase, AppLockTransitionTest,
    ::testing::Values(
        Transition{"releaseAfterEraseWithTheSettingOffEndsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) {
                       // The setting has to be off before the call, since releaseAfterErase
                       // decides by it; the next case leaves it on and stays locked.
                       rig.m_settings.setAppLockEnabled(false);
                       rig.m_service->releaseAfterErase();
                   },
                   {false, false, std::nullopt, std::nullopt, false}},
        Transition{"releaseAfterEraseWithTheSettingOnKeepsTheLock", Given::locked,
                   [](AppLockServiceTest& rig) { rig.m_service->releaseAfterErase(); }, {true, true}},
        Transition{"releaseAfterEraseWhileUnlockedChangesNothing", Given::watchingWithSettingOff,
                   [](AppLockServiceTest& rig) { rig.m_service->releaseAfterErase(); }, {false, true}}),
    [](const ::testing::TestParamInfo<Transition>& param) { return std::string(param.param.name); });

// A refused change must leave everything as it was: the setting keeps its old value, monitoring
// keeps its old state, and the set-up message gives the reason. The setting is therefore checked
// in every row here.
INSTANTIATE_TEST_SUITE_P(
    Setting, AppLockTransitionTest,
    ::testing::Values(
        Transition{"turningOnWatchesWithoutLocking", Given::off, [](AppLockServiceTest& rig) { rig.turnOn(); },
                   {false, true, std::nullopt, std::nullopt, true}},
        Transition{"turningOnWithoutAuthenticationFails", Given::off,
                   [](AppLockServiceTest& rig) {
                       // Without a way to authenticate a protected key could not be unlocked
                       // again, so turning on is refused.
                       rig.m_authenticator->setAvailable(false);
                       EXPECT_FALSE(rig.m_service->setEnabled(true));
                   },
                   {false, false, std::nullopt, nothingToUnlockWith, false}},
        Transition{"turningOnFailsWhenTheKeyCannotMove", Given::off,
                   [](AppLockServiceTest& rig) {
                       // A key is already stored, so giving it another form replaces the item, and
                       // that is the operation made to fail.
                       rig.m_vault->store().setFailure(FakeKeychainBackend::Operation::replace,
                                                     KeychainStatus::ioFailure);
                       EXPECT_FALSE(rig.m_service->setEnabled(true));
                   },
                   {false, false, std::nullopt, couldNotProtect, false}},
        Transition{"turningOnFailsWhenTheProtectionDidNotTakeEffect", Given::off,
                   [](AppLockServiceTest& rig) {
                       // No error is raised here, so success has to be judged by the key's form
                       // afterwards. The user gets the same message as for a failed store.
                       rig.m_vault->setProtectionIgnored(true);
                       EXPECT_FALSE(rig.m_service->setEnabled(true));
                   },
                   {false, false, std::nullopt, couldNotProtect, false}},
        Transition{"turningOffStopsWatching", Given::watching,
                   [](AppLockServiceTest& rig) { EXPECT_TRUE(rig.m_service->setEnabled(false)); },
                   {false, false, std::nullopt, std::nullopt, false}},
        // The key cannot be read while locked: the user is asked to unlock first.
        Transition{"turningOffWhileLockedAsksToUnlockFirst", Given::locked,
                   [](AppLockServiceTest& rig) { EXPECT_FALSE(rig.m_service->setEnabled(false)); },
                   {true, true, std::nullopt, unlockFirst, true}},
        Transition{"turningOffFailsWhenTheProtectionDidNotTakeEffect", Given::watching,
                   [](AppLockServiceTest& rig) {
                       // Set after arrange turned the lock on, so the key really is protected and
                       // stays so. Switching the setting off now would leave a protected key
                       // behind a lock that counts as off.
                       rig.m_vault->setProtectionIgnored(true);
                       EXPECT_FALSE(rig.m_service->setEnabled(false));
                   },
                   {false, true, std::nullopt, couldNotUnprotect, true}}),
    [](const ::testing::TestParamInfo<Transition>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(AppLockServiceTest, LockingRunsItsEffectsInOrderAndOnlyOnce)
{
    AppLogCapture log(m_journal);
    turnOn();
    // Drops what turning on wrote, so that the list below holds the effects of locking alone.
    m_journal.clear();

    // The second command and the notice find the service locked already and must add no entry.
    m_service->lock();
    m_service->lock();
    notice(SessionEvent::screenLocked);

    // The state changes first, so a hook that asks isLocked gets true. The hook runs before the
    // data are closed, then the key cache and the clipboard are cleared, and the log line comes
    // last.
    EXPECT_EQ(m_journal.entries(), (QStringList{u"isLocked true"_s, u"onLock"_s, u"data locked"_s,
                                                u"key cache emptied"_s, u"clipboard cleared"_s,
                                                u"log: Zaravel locked"_s}));
}

TEST_F(AppLockServiceTest, UnlockingOpensTheDataBeforeTheHookRuns)
{
    turnOn();
    m_service->lock();
    AppLogCapture log(m_journal);
    m_journal.clear();

    unlockAndWait();

    // The data are open before anyone is told of the unlock, so a listener or the hook can load
    // from them straight away.
    EXPECT_EQ(m_journal.entries(), (QStringList{u"data unlocked"_s, u"isLocked false"_s, u"onUnlock"_s,
                                                u"log: Zaravel unlocked"_s}));
}

TEST_F(AppLockServiceTest, ALockHookThatThrowsStillLeavesTheDataLocked)
{
    // Takes the place of the fixture's hook. The hook runs ahead of closing the data, so an
    // exception that left lock early would keep them open behind a locked screen.
    m_service->setOnLock([] { throw std::runtime_error("the chat could not be hidden"); });

    m_service->lock();

    EXPECT_TRUE(m_service->isLocked());
    EXPECT_TRUE(m_vault->isDataLocked());
}

// With the key behind user presence, the keychain's own check would ask again; the authentication
// the unlock just passed answers it instead. After the lock emptied the cache, the key comes from
// the store.
TEST_F(AppLockServiceTest, UnlockAsksTheUserOnceWithItsReasonAndReadsTheKeyFromTheStore)
{
    turnOn();
    ASSERT_TRUE(m_vault->isKeyProtected());
    m_service->lock();
    // Counted after locking, so that reads made while turning on do not hide an unlock that took
    // the key from somewhere else.
    const int storeReads = m_vault->store().callCount(FakeKeychainBackend::Operation::find);

    unlockAndWait();

    EXPECT_FALSE(m_service->isLocked());
    // The whole list is compared: one prompt, with this reason. The keychain's presence check uses
    // the same authenticator, so a second question would appear here as another entry.
    EXPECT_EQ(m_authenticator->reasons(), QStringList{u"unlock Lumaret"_s});
    EXPECT_GT(m_vault->store().callCount(FakeKeychainBackend::Operation::find), storeReads);
}

// The key is an ordinary item here, so the keychain would hand it out without asking anyone.
TEST_F(AppLockServiceTest, AReadableKeyAloneNeverUnlocks)
{
    // The lock was not turned on before, which leaves the key in its unprotected form.
    m_service->lock();
    m_authenticator->setOutcome(Authentication::failed);

    unlockAndWait();

    EXPECT_TRUE(m_service->isLocked());
    EXPECT_TRUE(m_vault->isDataLocked());
    // The key is not even asked for after a failed authentication, so the order is to ask the user
    // first and read second.
    EXPECT_EQ(m_vault->keyReads(), 0);
}

// Each attempt ends with one answer: whether the user authenticated, and if so whether a valid key
// could then be read. Only a keyless end after an authentication may count as the user's own proof.
TEST_F(AppLockServiceTest, EachUnlockAttemptSaysHowItEnded)
{
    using Outcome = AppLockService::UnlockOutcome;
    struct Case {
        const char* name;
        // Runs after the round's reset and lock, so it changes just the one condition that decides
        // the outcome.
        std::function<void(AppLockServiceTest&)> arrange;
        Outcome outcome;
    };
    const Case cases[] = {
        {"authenticated with a valid key", [](AppLockServiceTest&) {}, Outcome::unlocked},
        {"wrong password",
         [](AppLockServiceTest& rig) { rig.m_authenticator->setOutcome(Authentication::failed); },
         Outcome::notAuthenticated},
        {"dismissed prompt",
         [](AppLockServiceTest& rig) { rig.m_authenticator->setOutcome(Authentication::cancelled); },
         Outcome::notAuthenticated},
        {"no way to ask",
         [](AppLockServiceTest& rig) { rig.m_authenticator->setOutcome(Authentication::unavailable); },
         Outcome::notAuthenticated},
        {"missing key", [](AppLockServiceTest& rig) { rig.m_vault->removeKey(); }, Outcome::keyUnavailable},
        {"damaged key",
         [](AppLockServiceTest& rig) {
             // 36 of the 44 characters decode to 27 bytes, so this key is present and readable but
             // too short.
             rig.m_vault->putKey(validKeyText().left(36), KeychainProtection::none);
         },
         Outcome::keyUnavailable},
        {"keyring failing",
         [](AppLockServiceTest& rig) {
             rig.m_vault->store().setFailure(FakeKeychainBackend::Operation::find, KeychainStatus::ioFailure);
         },
         Outcome::keyUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one fixture, so each puts back the answer, the store and the key that
        // an earlier round may have changed. After a failed round the service is still locked, and
        // the call to lock then does nothing.
        m_authenticator->setOutcome(Authentication::succeeded);
        m_vault->store().clearFailures();
        m_vault->putKey(validKeyText(), KeychainProtection::none);
        m_service->lock();
        c.arrange(*this);
        // A list rather than a single value, so that a signal sent twice or not at all fails the
        // comparison.
        QList<Outcome> outcomes;
        const QMetaObject::Connection connection = QObject::connect(
            m_service.get(), &AppLockService::unlockFinished, [&](Outcome outcome) {
                // Told once the attempt is over, with the lock already in its final state.
                EXPECT_FALSE(m_service->isUnlocking());
                // Of the three outcomes just unlocked may end with the lock open; the other two
                // must leave it closed.
                EXPECT_EQ(m_service->isLocked(), outcome != Outcome::unlocked);
                outcomes.append(outcome);
            });
        unlockAndWait();
        // The handler holds references to this round's locals, so it must be gone before the next
        // round emits the signal.
        QObject::disconnect(connection);
        EXPECT_EQ(outcomes, QList<Outcome>{c.outcome});
    }
}

TEST_F(AppLockServiceTest, AnUnlockStartsOnlyWhenLockedAndNoneIsRunning)
{
    // Nothing is locked yet, so this must not start an attempt or ask the user.
    m_service->unlock();
    EXPECT_FALSE(m_service->isUnlocking()) << "not locked";

    m_service->lock();
    m_service->unlock();
    // Comes while the first attempt is still running and is ignored, which is why a single reason
    // is recorded below.
    m_service->unlock();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !m_service->isUnlocking(); }));

    EXPECT_EQ(m_authenticator->reasons().size(), 1);
    EXPECT_FALSE(m_service->isLocked());
}

// The data are opened only by the service, when the attempt's outcome reaches it.
TEST_F(AppLockServiceTest, AnUnlockThatOutlivesItsServiceOpensNothing)
{
    m_service->lock();
    m_service->unlock();
    // Destroys the service with its attempt under way. The session and display pointers of the
    // fixture dangle from here on, while the vault lives on through the fixture's shared pointer.
    m_service.reset();

    // Waits for the task itself, as there is no service left to ask. The posted events are sent
    // afterwards, so that a late outcome still in the queue would have had its chance to open the
    // data.
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    QCoreApplication::sendPostedEvents();

    EXPECT_TRUE(m_vault->isDataLocked());
}

// ---------------------------------------------------------------------------------------------
// The idle lock: read every 10 seconds, locking once the idle time reaches the limit.

TEST_F(AppLockServiceTest, IdleLocksAtTheFirstTickThatReachesTheLimit)
{
    m_settings.setAppLockIdleMinutes(1);
    turnOn();
    // The last input came 1 ms after the idle timer started.
    m_lastInput = m_clock.monotonicNow() + 1ms;

    // Six ticks after the start the idle time is 60 s less 1 ms, just under the limit. It is
    // compared at ticks and not in between, so the lock follows at the seventh, up to one interval
    // late.
    ticks(60s);
    EXPECT_FALSE(m_service->isLocked()) << "59.999 seconds idle";
    tick();
    ASSERT_TRUE(m_service->isLocked()) << "69.999 seconds idle";

    unlockAndWait();
    // Puts the last input exactly on a tick, so five ticks give 50 seconds and the sixth gives 60.
    // Reaching the limit is enough; it need not be exceeded.
    userActs();  // right at a tick
    ticks(50s);
    EXPECT_FALSE(m_service->isLocked()) << "50 seconds idle";
    tick();
    EXPECT_TRUE(m_service->isLocked()) << "60 seconds idle, exactly the limit";
}

TEST_F(AppLockServiceTest, InputResetsTheIdleTimeAndAnUnlockStartsItFromZero)
{
    m_settings.setAppLockIdleMinutes(1);
    turnOn();
    ticks(50s);
    userActs();
    // 100 seconds have passed since turning on, well over the limit of one minute, but 50 since
    // the last input.
    ticks(50s);
    EXPECT_FALSE(m_service->isLocked()) << "the user acted 50 seconds ago";

    m_service->lock();
    unlockAndWait();
    // The user has not acted since, so the display fake would still report 50 seconds; the zero
    // comes from the unlock itself.
    EXPECT_EQ(m_service->lockSignals().idleSeconds, 0.0);
}

TEST_F(AppLockServiceTest, NoIdleLockBelowOneMinuteWhileOtherSourcesStillLock)
{
    m_settings.setAppLockIdleMinutes(0);
    turnOn();

    // Far beyond any limit in these tests, 1080 ticks in all: a setting of 0 gives no timeout at
    // all, rather than one that has already passed.
    ticks(std::chrono::hours(3));
    EXPECT_FALSE(m_service->isLocked());
    EXPECT_EQ(m_service->lockSignals().idleTimeout, std::nullopt);

    notice(SessionEvent::screenSaverStarted);
    EXPECT_TRUE(m_service->isLocked());
}

TEST_F(AppLockServiceTest, ANewIdleLimitAppliesFromTheNextTick)
{
    turnOn();
    ticks(120s);
    EXPECT_FALSE(m_service->isLocked()) << "two minutes under a five-minute limit";

    m_settings.setAppLockIdleMinutes(1);
    // Two minutes idle already exceed the new limit, yet changing the setting does not lock by
    // itself; the tick that follows, at 130 seconds, does.
    EXPECT_FALSE(m_service->isLocked());
    tick();
    EXPECT_TRUE(m_service->isLocked());
}

// ---------------------------------------------------------------------------------------------

// A notice that repeats the current state changes nothing and decides nothing; the idle time
// changes at every tick, so the next tick decides again.
TEST_F(AppLockServiceTest, AfterAnUnlockAFlagStillSetLocksAgainAtTheNextTickNotAtARepeatedNotice)
{
    turnOn();
    notice(SessionEvent::screenSaverStarted);
    ASSERT_TRUE(m_service->isLocked());
    unlockAndWait();
    ASSERT_FALSE(m_service->isLocked());
    int changes = 0;
    // Connected after the unlock, so the count covers the repeated notice alone.
    QObject::connect(m_service.get(), &AppLockService::lockSignalsChanged, [&] { ++changes; });

    notice(SessionEvent::screenSaverStarted);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(m_service->isLocked());

    // The screen saver flag was not cleared by the unlock. The new idle time makes the signals
    // differ, the service decides again, and the flag still calls for a lock.
    tick();
    EXPECT_TRUE(m_service->isLocked());
}

TEST_F(AppLockServiceTest, MonitoringStartsOnceAndStopsCompletely)
{
    turnOn();
    // Turning on a second time must succeed without starting another session watch or another
    // timer.
    turnOn();
    settle();

    EXPECT_EQ(m_session->startCount(), 1);
    EXPECT_EQ(m_session->stateRequestCount(), 1) << "the session's state is read when watching starts";
    EXPECT_TRUE(isWatched());

    ASSERT_TRUE(m_service->setEnabled(false));
    // Everything that could lock is offered after the stop: a new session state, a sleep notice
    // and an hour of idling. The ticks also settle the notice, so it is not merely left waiting in
    // the queue.
    m_session->setState(FakeSessionMonitor::State{true, false});
    m_session->notice(SessionEvent::systemWillSleep);
    ticks(std::chrono::hours(1));

    EXPECT_TRUE(isUnwatched());
    // Stopping resets the signals to their defaults, so nothing read earlier can count when
    // monitoring starts again.
    EXPECT_EQ(m_service->lockSignals(), AppLockService::Signals{});
    EXPECT_FALSE(m_service->isLocked());
}

TEST_F(AppLockServiceTest, NotificationsOnlyOnARealChange)
{
    int lockedChanges = 0;
    int messageChanges = 0;
    QObject::connect(m_service.get(), &AppLockService::isLockedChanged, [&] { ++lockedChanges; });
    QObject::connect(m_service.get(), &AppLockService::unlockMessageChanged, [&] { ++messageChanges; });
    m_authenticator->setOutcome(Authentication::failed);

    m_service->lock();
    unlockAndWait();
    // Fails with the same text as the attempt before. Clearing the message at the start of an
    // attempt would be seen as extra changes, so the count of 1 also rules that out.
    unlockAndWait();
    m_service->lock();

    EXPECT_EQ(lockedChanges, 1);
    EXPECT_EQ(messageChanges, 1);
}

// ---------------------------------------------------------------------------------------------
// Launch.

TEST_F(AppLockServiceTest, UnderTheTestHostLaunchNeverLocks)
{
    // Setting and key both call for a lock at launch, as the launch cases below show; the unit
    // test flag alone holds it back.
    m_settings.setAppLockEnabled(true);
    m_vault->putKey(validKeyText(), KeychainProtection::userPresence);

    m_service->startIfNeeded();

    EXPECT_FALSE(m_service->isLocked());
    EXPECT_TRUE(isUnwatched());
}

// One launch state: the stored setting and the form of the key, which can disagree, and whether
// the service must come up locked.
struct Launch {
    const char* name;
    bool settingOn;
    KeychainProtection keyProtection;
    bool expectLocked;

    friend void PrintTo(const Launch& launch, std::ostream* out) { *out << launch.name; }
};

class AppLockLaunchTest : public AppLockServiceTest, public ::testing::WithParamInterface<Launch> {};

TEST_P(AppLockLaunchTest, LocksWhenTheLockIsOnOrTheKeyIsStillProtected)
{
    const Launch& launch = GetParam();
    // Both are put in place directly, without turning the lock on, so the service meets them at
    // launch as stored state.
    m_settings.setAppLockEnabled(launch.settingOn);
    m_vault->putKey(validKeyText(), launch.keyProtection);
    {
        // Lives just for the call to startIfNeeded, so the flag is back before the checks run.
        ShippingHost host;
        m_service->startIfNeeded();
    }
    settle();

    EXPECT_EQ(m_service->isLocked(), launch.expectLocked);
    EXPECT_EQ(m_vault->isDataLocked(), launch.expectLocked);
    // A launch that locks also starts monitoring, even with the setting off and just the key
    // protected.
    EXPECT_EQ(isWatched(), launch.expectLocked);
    // With the setting off the signals follow the session, but nothing locks because of them.
    EXPECT_EQ(m_service->lockSignals().isEnabled, launch.settingOn);
}

// The middle case matters most: the setting says off, but the key still sits behind user presence,
// so the data cannot be opened without asking and the launch has to lock.
INSTANTIATE_TEST_SUITE_P(
    Launches, AppLockLaunchTest,
    ::testing::Values(Launch{"settingOn", true, KeychainProtection::userPresence, true},
                      Launch{"keyStillProtected", false, KeychainProtection::userPresence, true},
                      Launch{"neither", false, KeychainProtection::none, false}),
    [](const ::testing::TestParamInfo<Launch>& param) { return std::string(param.param.name); });

}  // namespace
