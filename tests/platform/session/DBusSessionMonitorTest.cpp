// The D-Bus session monitor against a fake logind and screen saver on a private bus that the test
// program starts and stops itself.

#include "FakeSessionServices.h"
#include "PrivateSessionBus.h"

#include "platform/session/DBusSessionMonitor.h"
#include "support/EventLoop.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::PrivateSessionBus;

namespace {

// One emission of stateRead, with the values in the order the signal passes them. The defaulted
// comparison lets a test compare a whole vector of readings, which checks their number as well as
// their content.
struct StateReading {
    bool isScreenLocked;
    bool isSessionActive;
    bool operator==(const StateReading&) const = default;
};

// All tests of a suite share one daemon, but each test gets fresh fake services, a client
// connection and a monitor. Answers and signals come in through the event loop, so a test acts,
// pumps the loop with one of the helpers below and only then looks at m_events or m_states.
class DBusSessionMonitorTest : public ::testing::Test {
protected:
    // gtest calls this once for each suite. The parameterized suite below inherits it and so runs
    // on a daemon of its own, which is why the teardown also clears the pointer.
    static void SetUpTestSuite() { s_bus = new PrivateSessionBus(); }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }

    void SetUp() override
    {
        // Skipping leaves SetUp at once, yet TearDown still runs. It then finds null pointers and
        // an empty connection name and has to cope with both.
        if (!s_bus->unavailableReason().isEmpty())
            GTEST_SKIP() << "no private D-Bus daemon for the fake logind: " << s_bus->unavailableReason().toStdString();
        m_services = std::make_unique<FakeSessionServices>(s_bus->address());
        ASSERT_TRUE(m_services->failure().isEmpty()) << m_services->failure().toStdString();

        static std::atomic<int> counter{0};
        // Qt keeps bus connections by name and hands out the existing one when a name is used
        // again. The counter gives each test a connection without subscriptions left from the test
        // before.
        m_connectionName = u"lumaret-session-monitor-"_s + QString::number(++counter);
        m_connection = QDBusConnection::connectToBus(s_bus->address(), m_connectionName);
        ASSERT_TRUE(m_connection.isConnected());
        // logind lives on the system bus and the screen saver on the session bus; here both are the
        // private bus.
        m_monitor = std::make_unique<DBusSessionMonitor>(m_connection, m_connection);
        // Neither lambda has a context object, so both stay connected for as long as the monitor
        // lives and write into this fixture. The monitor must therefore go before the vectors do.
        QObject::connect(m_monitor.get(), &SessionMonitor::noticed, [this](SessionEvent event) {
            m_events.push_back(event);
        });
        QObject::connect(m_monitor.get(), &SessionMonitor::stateRead, [this](bool locked, bool active) {
            m_states.push_back({locked, active});
        });
    }

    void TearDown() override
    {
        // The monitor goes while its connection and the recording vectors still exist. The fake
        // services follow, which frees the service names; the next test's fake could not take them
        // otherwise.
        m_monitor.reset();
        m_services.reset();
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
    }

    // Starts the monitor and waits until it found the session and read its state, so that every
    // signal it listens to is subscribed.
    void startAndReadState()
    {
        m_monitor->start();
        m_monitor->requestState();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !m_states.empty(); }))
            << "the monitor never read the session's state";
        // Drops the reading just waited for, so that a test that next waits for m_states to fill
        // sees a later reading and not this one.
        m_states.clear();
    }

    // Waits until at least `count` notices arrived, then for whatever else is under way.
    void waitForEvents(std::size_t count)
    {
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return m_events.size() >= count; }))
            << "only " << m_events.size() << " of " << count << " notices arrived";
        // The wait above ends as soon as the count is reached. The round trip lets surplus notices
        // arrive too, so that comparing the whole vector afterwards also catches a notice too
        // many.
        roundTrip();
    }

    // A call from the monitor's connection to the fake services, answered after what the services
    // sent before it.
    void roundTrip()
    {
        // D-Bus keeps the order of messages from one sender to one receiver, so the reply cannot
        // overtake signals sent earlier. The ping goes to the unique name of the fake's
        // connection, and its path lies outside the subtree the fake registers, so it does not
        // show up in answeredCalls().
        QDBusMessage ping = QDBusMessage::createMethodCall(m_services->connection().baseService(), u"/"_s,
                                                           u"org.freedesktop.DBus.Peer"_s, u"Ping"_s);
        // An error reply finishes the watcher as well; that is enough here, since only the order
        // of arrival matters.
        QDBusPendingCallWatcher watcher(m_connection.asyncCall(ping));
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return watcher.isFinished(); }));
    }

    static PrivateSessionBus* s_bus;
    std::unique_ptr<FakeSessionServices> m_services;
    QString m_connectionName;
    // QDBusConnection has no default constructor. This is an unconnected placeholder until SetUp
    // assigns the real connection.
    QDBusConnection m_connection{QString()};
    std::unique_ptr<DBusSessionMonitor> m_monitor;
    std::vector<SessionEvent> m_events;
    std::vector<StateReading> m_states;
};

PrivateSessionBus* DBusSessionMonitorTest::s_bus = nullptr;

const QString sessionInterface = u"org.freedesktop.login1.Session"_s;

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. An empty expected list means that the signal must be
// ignored.
struct SignalCase {
    const char* name;
    std::function<void(FakeSessionServices&)> send;
    std::vector<SessionEvent> expected;

    // gtest finds this by argument-dependent lookup when it describes a parameter; without it, it
    // would print the bytes of the object.
    friend void PrintTo(const SignalCase& signalCase, std::ostream* out) { *out << signalCase.name; }
};

class DBusSessionSignalTest : public DBusSessionMonitorTest, public ::testing::WithParamInterface<SignalCase> {};

// A signal that must not become a notice is followed by one that must: once that one arrived,
// the first one has been handled too.
TEST_P(DBusSessionSignalTest, BecomesTheExpectedNotice)
{
    startAndReadState();

    GetParam().send(*m_services);
    m_services->sendScreenSaverActive(u"/org/freedesktop/ScreenSaver"_s, true);
    // The closing notice is added to every case. For anotherSessionLocks the list grows from none
    // to one, and for screenSaverStarts it holds screenSaverStarted twice, so the wait is for two.
    std::vector<SessionEvent> expected = GetParam().expected;
    expected.push_back(SessionEvent::screenSaverStarted);
    waitForEvents(expected.size());

    EXPECT_EQ(m_events, expected);
}

// Both functions build their string when called, so these globals do not depend on the order in
// which other files initialize theirs.
const QString own = FakeSessionServices::sessionPath();
const QString other = FakeSessionServices::otherSessionPath();

// A Lock signal and a LockedHint change have to give the same notice, and likewise for unlocking.
// The last three cases expect nothing, because they concern another session or another interface.
INSTANTIATE_TEST_SUITE_P(
    Signals, DBusSessionSignalTest,
    ::testing::Values(
        SignalCase{"sleep", [](auto& s) { s.sendPrepareForSleep(true); }, {SessionEvent::systemWillSleep}},
        SignalCase{"wake", [](auto& s) { s.sendPrepareForSleep(false); }, {SessionEvent::systemDidWake}},
        SignalCase{"lockRequest", [](auto& s) { s.sendSessionSignal(own, u"Lock"_s); }, {SessionEvent::screenLocked}},
        SignalCase{"unlockRequest",
                   [](auto& s) { s.sendSessionSignal(own, u"Unlock"_s); },
                   {SessionEvent::screenUnlocked}},
        SignalCase{"lockedHintSet",
                   [](auto& s) { s.sendPropertiesChanged(own, sessionInterface, {{u"LockedHint"_s, true}}); },
                   {SessionEvent::screenLocked}},
        SignalCase{"lockedHintCleared",
                   [](auto& s) { s.sendPropertiesChanged(own, sessionInterface, {{u"LockedHint"_s, false}}); },
                   {SessionEvent::screenUnlocked}},
        SignalCase{"switchedAway",
                   [](auto& s) { s.sendPropertiesChanged(own, sessionInterface, {{u"Active"_s, false}}); },
                   {SessionEvent::sessionResignedActive}},
        SignalCase{"switchedBack",
                   [](auto& s) { s.sendPropertiesChanged(own, sessionInterface, {{u"Active"_s, true}}); },
                   {SessionEvent::sessionBecameActive}},
        SignalCase{"screenSaverStarts",
                   [](auto& s) { s.sendScreenSaverActive(u"/org/freedesktop/ScreenSaver"_s, true); },
                   {SessionEvent::screenSaverStarted}},
        SignalCase{"screenSaverStopsOnItsShortPath",
                   [](auto& s) { s.sendScreenSaverActive(u"/ScreenSaver"_s, false); },
                   {SessionEvent::screenSaverStopped}},
        SignalCase{"anotherSessionLocks", [](auto& s) { s.sendSessionSignal(other, u"Lock"_s); }, {}},
        SignalCase{"anotherSessionIsSwitchedAway",
                   [](auto& s) { s.sendPropertiesChanged(other, sessionInterface, {{u"Active"_s, false}}); },
                   {}},
        SignalCase{"anotherInterfacesProperties",
                   [](auto& s) {
                       // Path, property and value are the same as in lockedHintSet. Only the
                       // interface named in the signal's first argument tells the two apart.
                       s.sendPropertiesChanged(own, u"org.freedesktop.login1.User"_s, {{u"LockedHint"_s, true}});
                   },
                   {}}),
    [](const ::testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

TEST_F(DBusSessionMonitorTest, ReadsTheSessionsLockAndActiveState)
{
    // Both values are the opposite of what the fake starts with, so neither the defaults nor two
    // swapped values could pass for the right answer.
    m_services->setSessionState(own, true, false);
    startAndReadState();

    m_monitor->requestState();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !m_states.empty(); }));
    EXPECT_EQ(m_states, (std::vector<StateReading>{{true, false}}));
}

TEST_F(DBusSessionMonitorTest, AChangeAnnouncedWithoutItsValueIsReadAgain)
{
    startAndReadState();
    // This changes only what the fake will answer; the monitor hears nothing of it until the
    // signal below.
    m_services->setSessionState(own, true, true);

    // The map of new values is empty and LockedHint is only listed as invalidated, so the true
    // expected below can come only from asking the fake again.
    m_services->sendPropertiesChanged(own, sessionInterface, {}, {u"LockedHint"_s});
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !m_states.empty(); }));

    EXPECT_EQ(m_states, (std::vector<StateReading>{{true, true}}));
    // The value read again arrives through stateRead alone, not as a screenLocked notice.
    EXPECT_TRUE(m_events.empty());
}

// An application started by the user's service manager belongs to no session; the session its
// user's display runs in is the one that counts.
TEST_F(DBusSessionMonitorTest, FallsBackToTheSessionOfTheUsersDisplay)
{
    // GetSessionByPID now answers with an error. The fake then gives away the other session's path
    // only through the Display property of the user object, whose path GetUser returns.
    m_services->setProcessInSession(false);
    m_services->setDisplaySession(other);
    m_services->setSessionState(other, true, true);
    startAndReadState();
    EXPECT_EQ(m_monitor->sessionPath(), other);

    // The signal of the session that does not count goes first. If the monitor listened to it,
    // screenLocked would stand ahead of screenUnlocked in m_events.
    m_services->sendSessionSignal(own, u"Lock"_s);
    m_services->sendSessionSignal(other, u"Unlock"_s);
    waitForEvents(1);

    EXPECT_EQ(m_events, std::vector<SessionEvent>{SessionEvent::screenUnlocked});
}

TEST_F(DBusSessionMonitorTest, WithoutASessionOnlyTheStateGoesUnread)
{
    m_services->setProcessInSession(false);
    m_services->setDisplaySession(u"/"_s);
    m_monitor->start();
    m_monitor->requestState();
    // No reading will come, so the test waits for the Display request instead. The fake has
    // replied by the time this wait ends, and the round trip after it brings that reply to the
    // monitor.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return m_services->answeredCalls().contains(u"Get"_s); }))
        << "the monitor never asked for the display's session";
    roundTrip();
    // PrepareForSleep comes from the manager and not from a session, so it must get through even
    // though no session was found.
    m_services->sendPrepareForSleep(true);
    waitForEvents(1);
    // Asks once more now that the search for a session is over; the request before may have been
    // made while it was still under way.
    m_monitor->requestState();
    roundTrip();

    EXPECT_TRUE(m_monitor->sessionPath().isEmpty());
    EXPECT_TRUE(m_states.empty());
    EXPECT_EQ(m_events, std::vector<SessionEvent>{SessionEvent::systemWillSleep});
}

TEST_F(DBusSessionMonitorTest, ReportsNothingOnceStopped)
{
    startAndReadState();
    m_monitor->stop();

    m_services->sendPrepareForSleep(true);
    m_services->sendSessionSignal(own, u"Lock"_s);
    m_services->sendScreenSaverActive(u"/org/freedesktop/ScreenSaver"_s, true);
    m_monitor->requestState();
    // A stopped monitor gives no closing notice to wait for, so the round trip marks the point by
    // which the three signals would have arrived.
    roundTrip();

    EXPECT_FALSE(m_monitor->isWatching());
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(m_states.empty());
}

}  // namespace
