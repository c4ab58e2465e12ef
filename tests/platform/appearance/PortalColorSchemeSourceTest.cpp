// The desktop's colour scheme read from, and followed through, a fake settings portal on a private
// bus that the test program starts and stops itself.

#include "PrivateSessionBus.h"

#include "platform/appearance/PortalColorSchemeSource.h"
#include "support/EventLoop.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using TestSupport::PrivateSessionBus;
using TestSupport::processEventsUntil;

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearance = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;

// The settings portal's Settings interface with one value: ReadOne answers it, Read answers it in
// one more variant (as the portal does), and `onlyRead` leaves ReadOne out, as portals before
// version 2 of the interface do. Counts the reads.
class FakeSettingsPortal final : public QDBusVirtualObject {
public:
    // connectToBus returns the existing connection when a name is already in use, so the counter
    // gives each fake its own. The object is registered before the service name is taken, so
    // whoever sees the name appear finds the object behind it. A constructor cannot return an
    // error, so the first step to fail leaves its text in m_failure for startPortal() to check.
    FakeSettingsPortal(const QString& address, quint32 colorScheme, bool onlyRead = false)
        : m_name(u"lumaret-fake-portal-"_s + QString::number(++s_counter)),
          m_connection(QDBusConnection::connectToBus(address, m_name)), m_colorScheme(colorScheme), m_onlyRead(onlyRead)
    {
        if (!m_connection.isConnected() || !m_connection.registerVirtualObject(portalPath, this) ||
            !m_connection.registerService(portalService))
            m_failure = u"the fake portal could not take its name or object: "_s + m_connection.lastError().message();
    }
    ~FakeSettingsPortal() override
    {
        if (m_connection.isConnected())
            m_connection.unregisterObject(portalPath);
        // Cuts whatever still listens to destroyed(), so the QObject destructor, which runs after
        // the bus connection has been given up, notifies nobody.
        QObject::disconnect(this, &QObject::destroyed, nullptr, nullptr);
        // This only takes the name out of Qt's table. The connection closes when the last
        // QDBusConnection sharing it is gone, and the bus then frees the portal's service name.
        QDBusConnection::disconnectFromBus(m_name);
    }

    const QString& failure() const { return m_failure; }
    int reads() const { return m_reads; }

    // Changes a value and says so, as the portal does when the user changes the desktop's setting.
    void change(const QString& nameSpace, const QString& key, const QVariant& value)
    {
        // Only the scheme is stored, so that a later read agrees with the signal; for other keys
        // the signal is all that happens.
        if (nameSpace == appearance && key == colorSchemeKey)
            m_colorScheme = value.toUInt();
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, u"SettingChanged"_s);
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_connection.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    // Returning false leaves the message to QtDBus; true means that a reply, possibly an error,
    // was sent here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != settingsInterface)
            return false;
        const QList<QVariant> args = message.arguments();
        // With m_onlyRead set, ReadOne falls through to the UnknownMethod error, which tells a
        // caller to try Read instead.
        const bool readOne = message.member() == u"ReadOne"_s && !m_onlyRead;
        const bool read = message.member() == u"Read"_s;
        if (!readOne && !read) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, u"no such method"_s));
            return true;
        }
        // Counted before the arguments are checked, so a read of an unknown key counts too, while
        // an unknown method does not.
        ++m_reads;
        if (args.size() != 2 || args[0].toString() != appearance || args[1].toString() != colorSchemeKey) {
            connection.send(message.createErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"no such key"_s));
            return true;
        }
        // For a scheme of 1, ReadOne answers a variant holding the number 1, and Read answers a
        // variant holding a variant holding 1.
        const QVariant value = QVariant::fromValue(m_colorScheme);
        connection.send(message.createReply(QVariant::fromValue(
            QDBusVariant(readOne ? value : QVariant::fromValue(QDBusVariant(value))))));
        return true;
    }

private:
    static inline std::atomic<int> s_counter{0};
    // Must stay declared before m_connection, whose initializer uses it: members are initialized
    // in the order of declaration.
    QString m_name;
    QDBusConnection m_connection;
    QString m_failure;
    quint32 m_colorScheme;
    bool m_onlyRead;
    int m_reads = 0;
};

// One bus serves the whole suite, while each test gets its own connection, portal and source. The
// source's connection is not the portal's, so calls and signals really cross the bus.
class PortalColorSchemeSourceTest : public ::testing::Test {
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
            GTEST_SKIP() << "no private D-Bus daemon for the fake portal: " << s_bus->unavailableReason().toStdString();
        static std::atomic<int> counter{0};
        m_connectionName = u"lumaret-color-scheme-"_s + QString::number(++counter);
        m_connection = QDBusConnection::connectToBus(s_bus->address(), m_connectionName);
        ASSERT_TRUE(m_connection.isConnected());
    }

    void TearDown() override
    {
        // The source goes first, so it does not see the portal vanish, and its connection is given
        // up only after it.
        source.reset();
        portal.reset();
        // TearDown also runs after a skipped SetUp, when no connection was made and the name is
        // still empty.
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void startPortal(quint32 colorScheme, bool onlyRead = false)
    {
        portal = std::make_unique<FakeSettingsPortal>(s_bus->address(), colorScheme, onlyRead);
        ASSERT_TRUE(portal->failure().isEmpty()) << portal->failure().toStdString();
    }

    void makeSource() { source = std::make_unique<PortalColorSchemeSource>(m_connection); }

    static inline PrivateSessionBus* s_bus = nullptr;
    QString m_connectionName;
    // QDBusConnection has no default constructor; this one stays unconnected until SetUp replaces
    // it.
    QDBusConnection m_connection{QString()};
    std::unique_ptr<FakeSettingsPortal> portal;
    std::unique_ptr<PortalColorSchemeSource> source;
};

TEST_F(PortalColorSchemeSourceTest, ReadsTheSchemeAtStartFromNewAndOldPortals)
{
    const struct {
        const char* name;
        quint32 value;
        bool onlyRead;
        DesktopColorScheme expected;
    } cases[] = {
        {"dark, ReadOne", 1, false, DesktopColorScheme::dark},
        {"light, ReadOne", 2, false, DesktopColorScheme::light},
        {"dark, only Read", 1, true, DesktopColorScheme::dark},
        {"light, only Read", 2, true, DesktopColorScheme::light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startPortal(c.value, c.onlyRead);
        makeSource();
        // No events have run since the source was made, so the portal's answer cannot have been
        // taken in yet.
        EXPECT_EQ(source->colorScheme(), DesktopColorScheme::noPreference) << "nothing is waited for";
        ASSERT_TRUE(processEventsUntil([&] { return source->colorScheme() == c.expected; }));
        // The old portal has to be gone before the next round: startPortal() builds the new one
        // before the assignment destroys the old, and both would claim the same service name.
        source.reset();
        portal.reset();
    }
}

TEST_F(PortalColorSchemeSourceTest, FollowsAChangeOfTheSchemeAndNothingElse)
{
    startPortal(0);
    makeSource();
    QSignalSpy changes(source.get(), &ColorSchemeSource::colorSchemeChanged);
    // Once the read is counted, its answer of 0 goes out ahead of any later signal on the same
    // connection, and D-Bus keeps that order. The start value therefore cannot arrive late and
    // undo the change to 1.
    ASSERT_TRUE(processEventsUntil([&] { return portal->reads() == 1; }));

    portal->change(appearance, colorSchemeKey, QVariant::fromValue(quint32(1)));
    ASSERT_TRUE(processEventsUntil([&] { return changes.size() == 1; }));
    EXPECT_EQ(changes.at(0).at(0).value<DesktopColorScheme>(), DesktopColorScheme::dark);
    EXPECT_EQ(source->colorScheme(), DesktopColorScheme::dark);

    // Other settings, another namespace, a value of another type: none is a change of the scheme;
    // the last change, to light, is.
    portal->change(appearance, u"accent-color"_s, QVariant::fromValue(quint32(2)));
    portal->change(u"org.gnome.desktop.interface"_s, colorSchemeKey, QVariant::fromValue(quint32(2)));
    // Repeats the value already in force, dark, so no signal may follow. Had an earlier line been
    // taken for a scheme of 2, the list would run dark, light, dark, light, and the checks on the
    // third entry and the count of 3 would fail.
    portal->change(appearance, colorSchemeKey, QVariant::fromValue(quint32(1)));
    portal->change(appearance, colorSchemeKey, QVariant::fromValue(quint32(2)));
    ASSERT_TRUE(processEventsUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes.at(1).at(0).value<DesktopColorScheme>(), DesktopColorScheme::light);

    // Another program on the bus sending the portal's signal is not the portal: only the portal's
    // own change after it counts.
    {
        const QString impostorName = u"lumaret-impostor"_s;
        QDBusConnection impostor = QDBusConnection::connectToBus(s_bus->address(), impostorName);
        ASSERT_TRUE(impostor.isConnected());
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, u"SettingChanged"_s);
        // The scheme is light at this point, so an accepted 1 would show up as an extra change to
        // dark in third place, where noPreference is expected.
        signal << appearance << colorSchemeKey << QVariant::fromValue(QDBusVariant(QVariant::fromValue(quint32(1))));
        ASSERT_TRUE(impostor.send(signal));
        // A call answered by the bus after the signal: the bus has passed the signal on by then,
        // ahead of the portal's change below.
        impostor.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                     u"org.freedesktop.DBus"_s, u"GetId"_s));
        QDBusConnection::disconnectFromBus(impostorName);
    }
    portal->change(appearance, colorSchemeKey, QVariant::fromValue(quint32(0)));
    // Waits for at least three, so a surplus change ends the wait as well and is then reported by
    // the exact count below.
    ASSERT_TRUE(processEventsUntil([&] { return changes.size() >= 3; }));
    EXPECT_EQ(changes.at(2).at(0).value<DesktopColorScheme>(), DesktopColorScheme::noPreference);
    EXPECT_EQ(changes.size(), 3);
    EXPECT_EQ(source->colorScheme(), DesktopColorScheme::noPreference);
}

// The portal starts with 1 and never calls change(), so dark can only come from a read made after
// the portal appeared. The single change shows that the missing portal was not itself reported as
// one.
TEST_F(PortalColorSchemeSourceTest, APortalThatStartsLaterIsRead)
{
    makeSource();
    QSignalSpy changes(source.get(), &ColorSchemeSource::colorSchemeChanged);
    startPortal(1);
    ASSERT_TRUE(processEventsUntil([&] { return source->colorScheme() == DesktopColorScheme::dark; }));
    EXPECT_EQ(changes.size(), 1);
}

// Needs no bus, hence TEST without the fixture. A signed 1 and a 1 inside a further variant count
// as dark, but the text "1" and true do not, although QVariant could convert both to the number 1.
TEST(PortalColorSchemeValue, OnlyOneAndTwoAreASchemeOfTheirOwn)
{
    const struct {
        QVariant value;
        DesktopColorScheme expected;
    } cases[] = {
        {QVariant::fromValue(quint32(0)), DesktopColorScheme::noPreference},
        {QVariant::fromValue(quint32(1)), DesktopColorScheme::dark},
        {QVariant::fromValue(quint32(2)), DesktopColorScheme::light},
        {QVariant::fromValue(quint32(3)), DesktopColorScheme::noPreference},
        {QVariant::fromValue(qint32(1)), DesktopColorScheme::dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(quint32(1)))), DesktopColorScheme::dark},
        {QVariant::fromValue(u"1"_s), DesktopColorScheme::noPreference},
        {QVariant::fromValue(true), DesktopColorScheme::noPreference},
        {QVariant(), DesktopColorScheme::noPreference},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalColorSchemeSource::fromPortalValue(c.value), c.expected) << c.value.typeName();
}

}  // namespace
