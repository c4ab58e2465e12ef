#include "platform/zeroconf/AvahiServiceBrowserBackend.h"

#include "PrivateMdnsNetwork.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/Clock.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What one browser reported.
struct Reports {
    std::vector<QList<ServiceBrowseResult>> results;
    std::vector<ServiceBrowserState> states;

    std::unique_ptr<ServiceBrowser> browse(ServiceBrowserBackend& backend, const QString& type)
    {
        auto browser = backend.createBrowser(
            type, u"local."_s, [this](const QList<ServiceBrowseResult>& set) { results.push_back(set); },
            [this](const ServiceBrowserState& state) { states.push_back(state); });
        browser->start();
        return browser;
    }

    bool latestHas(const QString& name) const
    {
        if (results.empty())
            return false;
        for (const ServiceBrowseResult& result : results.back()) {
            if (result.name == name)
                return true;
        }
        return false;
    }
};

class AvahiServiceBrowserBackendTest : public ::testing::Test {
protected:
    // Skips the test where this machine cannot give it a network of its own.
    void startPrivateNetwork()
    {
        if (QString problem = network.startNamespace(); !problem.isEmpty())
            GTEST_SKIP() << "No private network namespace for the Avahi test (" << problem.toStdString()
                         << "); the Avahi backend is not tested here.";
        if (QString problem = network.startBus(); !problem.isEmpty())
            GTEST_SKIP() << "No private bus for the Avahi test: " << problem.toStdString();
        const QString problem = network.startDaemon();
        if (problem.contains(u"not installed"_s))
            GTEST_SKIP() << problem.toStdString();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    PrivateMdnsNetwork network;
};

TEST_F(AvahiServiceBrowserBackendTest, WithoutTheDaemonEveryBrowserFails)
{
    // Only a bus, with no daemon on it: nothing leaves this machine, no namespace is needed.
    if (QString problem = network.startBus(); !problem.isEmpty())
        GTEST_SKIP() << "No private bus for the Avahi test: " << problem.toStdString();
    AvahiServiceBrowserBackend backend;
    EXPECT_TRUE(backend.announcedHostNames().isEmpty());
    Reports ssh;
    Reports smb;
    auto first = ssh.browse(backend, u"_ssh._tcp"_s);
    auto second = smb.browse(backend, u"_smb._tcp"_s);
    EXPECT_TRUE(ssh.states.empty());  // reported from the event loop, never from start()
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !ssh.states.empty() && !smb.states.empty(); }));
    for (const Reports* reports : {&ssh, &smb}) {
        ASSERT_EQ(reports->states.size(), 1u);
        EXPECT_EQ(reports->states[0].kind, ServiceBrowserState::Kind::failed);
        EXPECT_EQ(reports->states[0].errorDescription, u"Daemon not running"_s);
        EXPECT_TRUE(reports->results.empty());
    }
}

TEST_F(AvahiServiceBrowserBackendTest, ReportsTheCompleteSetOfAnnouncedServices)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(network.publish(u"Kim\u2019s Studio"_s, u"_ssh._tcp"_s, 22), QString());

    AvahiServiceBrowserBackend backend;
    Reports ssh;
    Reports rfb;
    auto sshBrowser = ssh.browse(backend, u"_ssh._tcp"_s);
    auto rfbBrowser = rfb.browse(backend, u"_rfb._tcp"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return ssh.latestHas(u"Kim\u2019s Studio"_s); }));
    ASSERT_FALSE(ssh.states.empty());
    EXPECT_EQ(ssh.states.front().kind, ServiceBrowserState::Kind::ready);
    const ServiceBrowseResult& found = ssh.results.back().front();
    EXPECT_TRUE(found.isService);
    EXPECT_EQ(found.type, u"_ssh._tcp"_s);
    EXPECT_EQ(found.domain, u"local"_s);

    // A second announcement is added to the set; a withdrawn one leaves it.
    ASSERT_EQ(network.publish(u"Printer room"_s, u"_ssh._tcp"_s, 2222), QString());
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return ssh.latestHas(u"Printer room"_s) && ssh.latestHas(u"Kim\u2019s Studio"_s); }));
    network.withdrawAll();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !ssh.results.empty() && ssh.results.back().isEmpty(); }));
    EXPECT_TRUE(rfb.results.empty());

    // A cancelled browser reports nothing more.
    sshBrowser->cancel();
    const auto reported = ssh.results.size();
    ASSERT_EQ(network.publish(u"Late"_s, u"_ssh._tcp"_s, 22), QString());
    Reports control;
    auto controlBrowser = control.browse(backend, u"_ssh._tcp"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return control.latestHas(u"Late"_s); }));
    EXPECT_EQ(ssh.results.size(), reported);
}

TEST_F(AvahiServiceBrowserBackendTest, TheComputerBrowserListsEachAnnouncingComputerOnce)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString own = PrivateMdnsNetwork::daemonHostName();
    ASSERT_EQ(network.publish(u"Kim\u2019s Studio"_s, u"_ssh._tcp"_s, 22), QString());
    ASSERT_EQ(network.publish(u"Kim\u2019s Studio"_s, u"_smb._tcp"_s, 445), QString());
    ASSERT_EQ(network.publish(u"alpha"_s, u"_rfb._tcp"_s, 5900), QString());
    ASSERT_EQ(network.publish(own, u"_ssh._tcp"_s, 2200), QString());

    // This computer is left out by the name the daemon announces it under, with no other names given.
    auto backend = std::make_shared<AvahiServiceBrowserBackend>();
    EXPECT_EQ(backend->announcedHostNames(), (QStringList{own, own + u".local"_s}));
    ManualClock clock;
    NetworkComputerBrowser browser(backend, clock, [] { return QStringList{}; });
    browser.start();
    using Computer = NetworkComputerBrowser::Computer;
    const QList<Computer> expected = {{u"alpha"_s, u"alpha.local"_s}, {u"Kim\u2019s Studio"_s, u"Kims-Studio.local"_s}};
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.computers() == expected; }))
        << browser.computers().size();
    EXPECT_TRUE(browser.isBrowsing());
    EXPECT_FALSE(browser.localNetworkDenied());
    EXPECT_EQ(browser.browseFailure(), std::nullopt);
    browser.stop();
}

}  // namespace
