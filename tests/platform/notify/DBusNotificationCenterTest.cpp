// The desktop notification centre against a fake notification server on a private bus that the
// test program starts and stops itself.

#include "FakeNotificationServer.h"
#include "PrivateSessionBus.h"

#include "platform/notify/DBusNotificationCenter.h"
#include "system/NotificationService.h"
#include "support/EventLoop.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;
using TestSupport::PrivateSessionBus;
using TestSupport::processEventsUntil;

namespace {

// Given to the center and expected back from the server twice: as the icon and as the
// desktop-entry hint.
const QString desktopEntry = u"app.zaravel.Lumaret"_s;

// The identifier is fixed, so posting this twice in one test is a replacement, not a second
// notification.
NotificationRequest replyRequest(const QString& body = {})
{
    NotificationRequest request;
    request.identifier = u"reply-ABC"_s;
    request.title = u"Lumaret replied"_s;
    request.body = body;
    request.userInfo = {{u"conversationID"_s, u"ABC"_s}};
    request.actions = {{u"default"_s, u"Lumaret replied"_s}};
    return request;
}

// The bus is shared by the whole suite, while each test gets its own connection, server and
// center. Tests choose when the server and the center appear, because some need a center with no
// server on the bus.
class DBusNotificationCenterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_bus = new PrivateSessionBus(); }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }

    void SetUp() override
    {
        if (!s_bus->unavailableReason().isEmpty())
            GTEST_SKIP() << "no private D-Bus daemon for the fake notification server: "
                         << s_bus->unavailableReason().toStdString();
        // Qt keeps connections by name and would hand back an existing one for a repeated name, so
        // each test counts up to a new one.
        static std::atomic<int> counter{0};
        m_connectionName = u"lumaret-notification-center-"_s + QString::number(++counter);
        m_connection = QDBusConnection::connectToBus(s_bus->address(), m_connectionName);
        ASSERT_TRUE(m_connection.isConnected());
    }

    void TearDown() override
    {
        // The center goes before the server, so it doesn't react to the server leaving the bus.
        center.reset();
        server.reset();
        // TearDown also runs after a skipped SetUp, when no name has been set yet.
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void startServer(const QStringList& capabilities = {u"actions"_s, u"body"_s})
    {
        server = std::make_unique<FakeNotificationServer>(s_bus->address());
        ASSERT_TRUE(server->failure().isEmpty()) << server->failure().toStdString();
        server->setCapabilities(capabilities);
    }

    void makeCenter()
    {
        center = std::make_unique<DBusNotificationCenter>(m_connection, desktopEntry);
        // Records every action the center reports, in order. The lambda uses the fixture, which
        // outlives the center because TearDown destroys the center first.
        QObject::connect(center.get(), &NotificationCenter::actionInvoked,
                         [this](const QString& identifier, const QString& action, const QVariantMap& userInfo) {
                             invoked.emplace_back(identifier, action, userInfo);
                         });
    }

    NotificationAuthorization readAuthorization()
    {
        // The optional doubles as the sign that the callback has run. Without an answer the result
        // is notDetermined, which matches neither status the tests expect.
        std::optional<NotificationAuthorization> read;
        center->readAuthorization([&](NotificationAuthorization answer) { read = answer; });
        EXPECT_TRUE(processEventsUntil([&] { return read.has_value(); }));
        return read.value_or(NotificationAuthorization::notDetermined);
    }

    // Posts and waits for the server's answer; returns the error text.
    QString post(const NotificationRequest& request)
    {
        std::optional<QString> outcome;
        center->post(request, [&](const QString& error) { outcome = error; });
        EXPECT_TRUE(processEventsUntil([&] { return outcome.has_value(); })) << "the post was never answered";
        // An empty text means success, so a missing answer must give a text that isn't empty.
        return outcome.value_or(u"no answer"_s);
    }

    // A round trip to the server, so that what was sent before it has arrived.
    void roundTrip()
    {
        // The value doesn't matter, only the wait: the bus keeps the order of one sender's
        // messages, so signals the server sent earlier come in before its answer. The extra event
        // pass handles what is still queued.
        std::ignore = readAuthorization();
        QCoreApplication::processEvents();
    }

    static PrivateSessionBus* s_bus;
    QString m_connectionName;
    // QDBusConnection has no default constructor, so this is a placeholder until SetUp assigns the
    // real connection.
    QDBusConnection m_connection{QString()};
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DBusNotificationCenter> center;
    std::vector<std::tuple<QString, QString, QVariantMap>> invoked;
};

PrivateSessionBus* DBusNotificationCenterTest::s_bus = nullptr;

// The status a settings pane shows follows the server: one that starts after the application
// turns it on without anyone asking again, and one that stops turns it off.
TEST_F(DBusNotificationCenterTest, TheStatusFollowsAServerThatStartsOrStopsLater)
{
    using Status = NotificationService::AuthorizationStatus;
    // The service takes ownership of its center, so this test builds one directly instead of
    // calling makeCenter.
    NotificationService service(std::make_unique<DBusNotificationCenter>(m_connection, desktopEntry));
    bool refreshed = false;
    service.refreshStatus([&] { refreshed = true; });
    ASSERT_TRUE(processEventsUntil([&] { return refreshed; }));
    EXPECT_EQ(service.status(), Status::denied);

    startServer();
    // No second refreshStatus: the status has to change through event processing alone.
    EXPECT_TRUE(processEventsUntil([&] { return service.status() == Status::authorized; }));

    // Destroying the fake drops its connection, and with it the service name on the bus.
    server.reset();
    EXPECT_TRUE(processEventsUntil([&] { return service.status() == Status::denied; }));
}

TEST_F(DBusNotificationCenterTest, NoServerOnTheBusMeansDeniedAndAFailedPost)
{
    makeCenter();
    EXPECT_EQ(readAuthorization(), NotificationAuthorization::denied);
    std::optional<bool> granted;
    center->requestAuthorization([&](bool answer) { granted = answer; });
    ASSERT_TRUE(processEventsUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);
    // Only the presence of an error text is checked, not its wording.
    EXPECT_FALSE(post(replyRequest()).isEmpty());

    // A server that starts later is found at the next read.
    startServer();
    // The same center is asked again, so its earlier denied answer must not stick.
    EXPECT_EQ(readAuthorization(), NotificationAuthorization::authorized);
}

TEST_F(DBusNotificationCenterTest, NotifyCarriesTheRequestAndAShownIdentifierIsReplaced)
{
    startServer({u"actions"_s, u"body"_s});
    makeCenter();
    ASSERT_EQ(readAuthorization(), NotificationAuthorization::authorized);

    ASSERT_EQ(post(replyRequest(u"a < b & c"_s)), QString());
    // Read before the next post, which moves lastId on: the reply gets id 1 and the approval id 2.
    // The third post must then carry 1 as the id to replace.
    const uint replyId = server->lastId();
    NotificationRequest approval;
    approval.identifier = u"approval-needed"_s;
    approval.title = u"Waiting for your OK"_s;
    approval.body = u"Open a link?"_s;
    approval.playsSound = true;
    ASSERT_EQ(post(approval), QString());
    ASSERT_EQ(post(replyRequest(u"again"_s)), QString());

    ASSERT_EQ(server->notifies().size(), 3);
    const FakeNotificationServer::Notify& first = server->notifies().at(0);
    EXPECT_EQ(first.appName, u"Lumaret"_s);
    // In the notification protocol 0 means that nothing is replaced.
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.appIcon, desktopEntry);
    EXPECT_EQ(first.summary, u"Lumaret replied"_s);
    EXPECT_EQ(first.body, u"a < b & c"_s) << "a server without body markup shows the text as it is";
    EXPECT_EQ(first.actions, (QStringList{u"default"_s, u"Lumaret replied"_s}));
    // Urgency 1 is the protocol's normal level, and the timeout of -1 below leaves the duration to
    // the server.
    EXPECT_EQ(first.hints.value(u"urgency"_s).toUInt(), 1u);
    EXPECT_EQ(first.hints.value(u"desktop-entry"_s).toString(), desktopEntry);
    // The request left playsSound unset, so the hint must be there and true. With sound on, it
    // must be missing altogether.
    EXPECT_TRUE(first.hints.value(u"suppress-sound"_s).toBool());
    EXPECT_EQ(first.expireTimeout, -1);

    EXPECT_FALSE(server->notifies().at(1).hints.contains(u"suppress-sound"_s)) << "the approval notice has sound";
    EXPECT_EQ(server->notifies().at(1).replacesId, 0u);
    EXPECT_EQ(server->notifies().at(2).replacesId, replyId) << "the same identifier replaces the shown notification";
}

// One server and one center go through both cases. With body-markup the text must arrive escaped,
// without it unchanged; without the actions capability the request's default action must be left
// out.
TEST_F(DBusNotificationCenterTest, WhatTheServerSupportsShapesTheBodyAndActions)
{
    const struct {
        QStringList capabilities;
        QString body;
        QStringList actions;
    } cases[] = {
        {{u"body"_s, u"body-markup"_s, u"actions"_s}, u"&lt;b&gt;x&lt;/b&gt; &amp; y"_s,
         {u"default"_s, u"Lumaret replied"_s}},
        {{u"body"_s}, u"<b>x</b> & y"_s, {}},
    };
    startServer();
    makeCenter();
    for (const auto& c : cases) {
        const std::string name = c.capabilities.join(u',').toStdString();
        server->setCapabilities(c.capabilities);
        // This read is what brings the changed capabilities to the center, so it has to come
        // before the post.
        ASSERT_EQ(readAuthorization(), NotificationAuthorization::authorized);
        EXPECT_EQ(center->capabilities(), c.capabilities);
        ASSERT_EQ(post(replyRequest(u"<b>x</b> & y"_s)), QString());
        // The server's record grows across the cases, so the newest entry is the one to compare.
        EXPECT_EQ(server->notifies().back().body, c.body) << name;
        EXPECT_EQ(server->notifies().back().actions, c.actions) << name;
    }
}

TEST_F(DBusNotificationCenterTest, RemovingClosesShownNotificationsAndOnesStillBeingPosted)
{
    startServer();
    makeCenter();
    ASSERT_EQ(readAuthorization(), NotificationAuthorization::authorized);
    ASSERT_EQ(post(replyRequest()), QString());
    const uint replyId = server->lastId();

    center->remove({u"reply-ABC"_s, u"never-posted"_s});
    ASSERT_TRUE(processEventsUntil([&] { return !server->closed().isEmpty(); }));
    // Exactly one close: the identifier that was never posted must not cause a call.
    EXPECT_EQ(server->closed(), QList<uint>{replyId});

    // Removed while the server is still adding it: closed as soon as the server answers.
    server->setHoldNotify(true);
    std::optional<QString> outcome;
    NotificationRequest approval;
    approval.identifier = u"approval-needed"_s;
    approval.title = u"Waiting for your OK"_s;
    center->post(approval, [&](const QString& error) { outcome = error; });
    // The second Notify has reached the server but has no answer, so the center can't know its id
    // when removeAll runs.
    ASSERT_TRUE(processEventsUntil([&] { return server->notifies().size() == 2; }));
    center->removeAll();
    server->answerHeldNotifies();
    ASSERT_TRUE(processEventsUntil([&] { return server->closed().size() == 2; }));
    // Answering the held call gave it id 2, so the closed ids are now 1 and 2.
    EXPECT_EQ(server->closed().back(), server->lastId());
    // The removal doesn't turn the post into a failure: its callback still gets an empty error.
    EXPECT_EQ(outcome, std::optional<QString>(QString()));
}

TEST_F(DBusNotificationCenterTest, ActionsOfOwnNotificationsFromTheServerReachTheCallback)
{
    startServer();
    makeCenter();
    ASSERT_EQ(readAuthorization(), NotificationAuthorization::authorized);
    ASSERT_EQ(post(replyRequest()), QString());
    const uint replyId = server->lastId();

    server->sendActionInvoked(replyId, u"default"_s);
    ASSERT_TRUE(processEventsUntil([&] { return !invoked.empty(); }));
    ASSERT_EQ(invoked.size(), 1u);
    EXPECT_EQ(std::get<0>(invoked[0]), u"reply-ABC"_s);
    EXPECT_EQ(std::get<1>(invoked[0]), u"default"_s);
    EXPECT_EQ(std::get<2>(invoked[0]).value(u"conversationID"_s).toString(), u"ABC"_s);

    // Another application's notification, a signal from someone who is not the server, and a
    // notification the server already closed lead nowhere.
    server->sendActionInvoked(replyId + 100, u"default"_s);
    // Connects without taking the service name, and sends an id that is really in use, so the
    // sender is the only thing wrong with its signal.
    FakeNotificationServer impostor(s_bus->address(), false);
    ASSERT_TRUE(impostor.failure().isEmpty()) << impostor.failure().toStdString();
    impostor.sendActionInvoked(replyId, u"default"_s);
    server->sendNotificationClosed(replyId, 2);
    server->sendActionInvoked(replyId, u"default"_s);
    // Nothing is expected to happen, so there is no condition to wait for. The round trips give a
    // wrongly accepted signal the chance to show up before the count is checked.
    roundTrip();
    roundTrip();
    EXPECT_EQ(invoked.size(), 1u);
}

}  // namespace
