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
    // Nor can a service be resolved.
    std::optional<std::optional<ServiceResolution>> answer;
    auto resolver = backend.createResolver(ServiceBrowseResult{true, u"Kim"_s, u"_ssh._tcp"_s, u"local"_s, {}},
                                           [&](const std::optional<ServiceResolution>& resolution) { answer = resolution; });
    resolver->start();
    EXPECT_FALSE(answer);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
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

TEST_F(AvahiServiceBrowserBackendTest, AServiceResolvesToTheHostItRunsOn)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString buero = u"B\u00fcro Rechner (J\u00fcrgen\u2019s)"_s;
    ASSERT_EQ(network.publishAddress(u"Buero-Rechner.local"_s, u"10.213.0.7"_s), QString());
    ASSERT_EQ(network.publish(buero, u"_ssh._tcp"_s, 2222, u"Buero-Rechner.local"_s), QString());

    AvahiServiceBrowserBackend backend;
    Reports ssh;
    auto browser = ssh.browse(backend, u"_ssh._tcp"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return ssh.latestHas(buero); }));

    std::optional<std::optional<ServiceResolution>> answer;
    int answers = 0;
    auto resolver = backend.createResolver(ssh.results.back().front(),
                                           [&](const std::optional<ServiceResolution>& resolution) {
                                               answer = resolution;
                                               ++answers;
                                           });
    resolver->start();
    EXPECT_FALSE(answer);  // reported from the event loop, never from start()
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, (ServiceResolution{u"Buero-Rechner.local"_s, {u"10.213.0.7"_s}, 2222}));

    // A resolver that was cancelled never answers; one whose service is gone answers with nothing.
    std::optional<std::optional<ServiceResolution>> cancelledAnswer;
    auto cancelled = backend.createResolver(ssh.results.back().front(),
                                            [&](const std::optional<ServiceResolution>& resolution) {
                                                cancelledAnswer = resolution;
                                            });
    cancelled->start();
    cancelled->cancel();
    ServiceBrowseResult gone = ssh.results.back().front();
    gone.name = u"Nobody here"_s;
    std::optional<std::optional<ServiceResolution>> goneAnswer;
    auto unresolvable = backend.createResolver(
        gone, [&](const std::optional<ServiceResolution>& resolution) { goneAnswer = resolution; });
    unresolvable->start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return goneAnswer.has_value(); }));
    EXPECT_EQ(*goneAnswer, std::nullopt);
    EXPECT_FALSE(cancelledAnswer);
    EXPECT_EQ(answers, 1);
}

TEST_F(AvahiServiceBrowserBackendTest, TheComputerBrowserListsEachAnnouncingComputerOnceByItsHost)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString own = PrivateMdnsNetwork::daemonHostName();
    const QString buero = u"B\u00fcro Rechner (J\u00fcrgen\u2019s)"_s;
    ASSERT_EQ(network.publishAddress(u"Buero-Rechner.local"_s, u"10.213.0.7"_s), QString());
    ASSERT_EQ(network.publishAddress(u"studio-box.local"_s, u"10.213.0.8"_s), QString());
    ASSERT_EQ(network.publish(buero, u"_ssh._tcp"_s, 22, u"Buero-Rechner.local"_s), QString());
    ASSERT_EQ(network.publish(u"fading-box"_s, u"_ssh._tcp"_s, 22, u"studio-box.local"_s), QString());
    ASSERT_EQ(network.publish(u"fading-box"_s, u"_smb._tcp"_s, 445, u"studio-box.local"_s), QString());
    ASSERT_EQ(network.publish(u"Kim\u2019s Studio"_s, u"_rfb._tcp"_s, 5900), QString());  // on this computer
    ASSERT_EQ(network.publish(own, u"_ssh._tcp"_s, 2200), QString());

    // This computer is left out by the name the daemon announces it under, with no other names given.
    auto backend = std::make_shared<AvahiServiceBrowserBackend>();
    EXPECT_EQ(backend->announcedHostNames(), (QStringList{own, own + u".local"_s}));
    ManualClock clock;
    NetworkComputerBrowser browser(backend, clock, [] { return QStringList{}; });
    browser.start();
    using Computer = NetworkComputerBrowser::Computer;
    const QList<Computer> expected = {{buero, u"Buero-Rechner.local"_s}, {u"fading-box"_s, u"studio-box.local"_s}};
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.computers() == expected; }))
        << browser.computers().size();
    EXPECT_TRUE(browser.isBrowsing());
    EXPECT_FALSE(browser.localNetworkDenied());
    EXPECT_EQ(browser.browseFailure(), std::nullopt);
    browser.stop();
}

}  // namespace
