#include "platform/zeroconf/AvahiServiceBrowserBackend.h"

#include "PrivateMdnsNetwork.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "chat/ChatTurnRouting.h"
#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/LocalNameLookup.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"
#include "platform/zeroconf/AvahiHostNameLookup.h"
#include "providers/ModelServerBrowser.h"
#include "providers/AIRequestRouter.h"
#include "providers/NetworkComputerBrowser.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"
#include "store/InMemoryKeychainService.h"
#include "support/Clock.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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

// The daemon's lookup as the application installs it for its sessions.
LocalNameLookup::Answer lookUpThroughAvahi(const QString& host, std::chrono::milliseconds limit, std::stop_token stop)
{
    const AvahiHostNameLookup::Answer answer =
        AvahiHostNameLookup::resolve(host, std::move(stop), std::min(limit, AvahiHostNameLookup::lookupLimit));
    using Kind = LocalNameLookup::Answer::Kind;
    switch (answer.kind) {
    case AvahiHostNameLookup::Answer::Kind::found:
        return {Kind::found, answer.addresses};
    case AvahiHostNameLookup::Answer::Kind::notFound:
        return {Kind::notFound, {}};
    case AvahiHostNameLookup::Answer::Kind::unavailable:
        break;
    }
    return {Kind::unavailable, {}};
}

// An HTTP server inside the test's network namespace, on every address of it: a model list, and
// the model runtime's own questions and its chat.
class NamespaceHttpServer {
public:
    explicit NamespaceHttpServer(const PrivateMdnsNetwork& network)
    {
        m_server.Get("/v1/models", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(m_mutex);
            m_hosts.append(QString::fromStdString(request.get_header_value("Host")));
            response.set_content("{}", "application/json");
        });
        const auto answer = [this](const char* body) {
            return [this, body](const httplib::Request& request, httplib::Response& response) {
                {
                    const std::lock_guard lock(m_mutex);
                    m_requests.append(QString::fromStdString(request.method + ' ' + request.path));
                }
                response.set_content(body, "application/json");
            };
        };
        m_server.Get("/api/version", answer(R"({"version":"0.5.7"})"));
        m_server.Get("/api/tags", answer(R"({"models":[{"name":"qwen2.5:7b","model":"qwen2.5:7b"}]})"));
        m_server.Post("/api/show", answer(R"({"capabilities":["completion"]})"));
        m_server.Post("/api/chat", answer(R"({"message":{"role":"assistant","content":"Hello"},"done":false}
{"message":{"role":"assistant","content":""},"done":true}
)"));
        m_thread = std::thread([this, &network] {
            int port = -1;
            if (network.enterOnThisThread())
                port = m_server.bind_to_any_port("::");
            {
                const std::lock_guard lock(m_mutex);
                m_port = port;
            }
            m_bound.notify_all();
            if (port > 0)
                m_server.listen_after_bind();
        });
        std::unique_lock lock(m_mutex);
        m_bound.wait(lock, [this] { return m_port != 0; });
    }
    ~NamespaceHttpServer()
    {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    QStringList hosts()
    {
        const std::lock_guard lock(m_mutex);
        return m_hosts;
    }
    // The runtime's requests, "POST /api/chat", in order.
    QStringList requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    httplib::Server m_server;
    std::mutex m_mutex;
    std::condition_variable m_bound;
    int m_port = 0;
    QStringList m_hosts;
    QStringList m_requests;
    std::thread m_thread;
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

    // Nor a ".local" name looked up: a request then falls back to the system's lookup, which finds
    // nothing on a computer without nss-mdns, and says this computer cannot look such names up.
    EXPECT_EQ(AvahiHostNameLookup::resolve(u"studio-box.local"_s, {}).kind,
              AvahiHostNameLookup::Answer::Kind::unavailable);
    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    options.localNameResolver = &lookUpThroughAvahi;
    const auto session = AppNetwork::makeSession(EgressFeature::aiSetup, {}, std::move(options));
    HttpRequest request;
    request.url = QUrl(u"http://lumaret-nobody-4f2c.local:11434/api/tags"_s);
    try {
        session->send(request);
        ADD_FAILURE() << "a request reached a name nothing could look up";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::cannotLookUpLocalNames);
    }
}

TEST_F(AvahiServiceBrowserBackendTest, ALocalNameIsLookedUpInBothFamiliesWithTheInterfaceOfALinkLocalAddress)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(network.publishAddress(u"four-box.local"_s, u"10.213.0.9"_s), QString());
    ASSERT_EQ(network.publishAddress(u"ula-box.local"_s, u"fd00:213::7"_s), QString());
    ASSERT_EQ(network.publishAddress(u"link-box.local"_s, u"fe80::7"_s), QString());

    using Kind = AvahiHostNameLookup::Answer::Kind;
    std::vector<std::pair<QString, AvahiHostNameLookup::Answer>> answers;
    // Interface names are the namespace's: the lookup runs inside it, as the application runs
    // inside the network whose interfaces the daemon reports.
    ASSERT_TRUE(network.runInside([&] {
        for (const QString& host : {u"four-box.local"_s, u"ula-box.local"_s, u"link-box.local"_s,
                                    u"LINK-BOX.local"_s, u"nobody-here.local"_s})
            answers.emplace_back(host, AvahiHostNameLookup::resolve(host, {}));
        std::stop_source stopped;
        stopped.request_stop();
        answers.emplace_back(u"stopped"_s, AvahiHostNameLookup::resolve(u"four-box.local"_s, stopped.get_token()));
    }));
    const QString linkLocal = u"fe80::7%"_s + PrivateMdnsNetwork::daemonInterfaceName();
    const std::vector<std::pair<Kind, QStringList>> expected = {
        {Kind::found, {u"10.213.0.9"_s}},       {Kind::found, {u"fd00:213::7"_s}}, {Kind::found, {linkLocal}},
        {Kind::found, {linkLocal}},             {Kind::notFound, {}},              {Kind::unavailable, {}},
    };
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].second.kind, expected[i].first) << answers[i].first.toStdString();
        EXPECT_EQ(answers[i].second.addresses, expected[i].second) << answers[i].first.toStdString();
    }
}

TEST_F(AvahiServiceBrowserBackendTest, ARequestReachesAComputerByItsLocalNameAtTheAddressAvahiFound)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The other computer, at the far end of the namespace's pair: IPv4, a unique-local IPv6
    // address, and a link-local one. This machine has no nss-mdns: only the daemon knows the names.
    ASSERT_EQ(network.addPeerAddress(u"fd00:213::7/64"_s), QString());
    ASSERT_EQ(network.addPeerAddress(u"fe80::7/64"_s), QString());
    ASSERT_EQ(network.addDaemonAddress(u"fd00:213::1/64"_s), QString());
    ASSERT_EQ(network.publishAddress(u"four-box.local"_s, u"10.213.0.2"_s), QString());
    ASSERT_EQ(network.publishAddress(u"ula-box.local"_s, u"fd00:213::7"_s), QString());
    ASSERT_EQ(network.publishAddress(u"link-box.local"_s, u"fe80::7"_s), QString());
    ASSERT_EQ(network.publishAddress(u"far-box.local"_s, u"203.0.113.10"_s), QString());
    NamespaceHttpServer server(network);
    ASSERT_GT(server.port(), 0);

    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    options.localNameResolver = &lookUpThroughAvahi;
    // Carrying personal data: every address is checked against this computer and its network.
    const auto session =
        AppNetwork::makeSession(EgressFeature::aiModel, {SensitiveData::memory}, std::move(options));
    struct Outcome {
        QString host;
        int status = 0;
        std::optional<NetworkError::Kind> error;
    };
    std::vector<Outcome> outcomes;
    ASSERT_TRUE(network.runInside([&] {
        for (const QString& host : {u"four-box.local"_s, u"ula-box.local"_s, u"link-box.local"_s, u"far-box.local"_s}) {
            Outcome outcome;
            outcome.host = host;
            HttpRequest request;
            request.url = QUrl(u"http://%1:%2/v1/models"_s.arg(host).arg(server.port()));
            request.timeout = std::chrono::seconds(10);
            try {
                outcome.status = session->send(request).statusCode;
            } catch (const NetworkError& error) {
                outcome.error = error.kind();
            }
            outcomes.push_back(outcome);
        }
    }));
    ASSERT_EQ(outcomes.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].status, 200) << outcomes[i].host.toStdString();
        EXPECT_EQ(outcomes[i].error, std::nullopt) << outcomes[i].host.toStdString();
    }
    // The request kept its name; the address connected to was the one found.
    const QString port = QString::number(server.port());
    EXPECT_EQ(server.hosts(), (QStringList{u"four-box.local:"_s + port, u"ula-box.local:"_s + port,
                                           u"link-box.local:"_s + port}));
    // An address off this computer and its network is refused for personal data, found as it was.
    EXPECT_EQ(outcomes[3].error, NetworkError::Kind::egressRefused);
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

TEST_F(AvahiServiceBrowserBackendTest, AComputerNamedInOtherLettersIsListedAndReachedByThoseLetters)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The daemon hands this host's name over escaped: "b\195\188r\195\182-pc.local".
    const QString host = u"b\u00fcr\u00f6-pc.local"_s;
    ASSERT_EQ(network.publishAddress(host, u"10.213.0.2"_s), QString());
    ASSERT_EQ(network.publish(u"B\u00fcr\u00f6-PC"_s, u"_ssh._tcp"_s, 22, host), QString());
    NamespaceHttpServer server(network);
    ASSERT_GT(server.port(), 0);
    const QString port = QString::number(server.port());

    // Listed by the host's own letters, as its row shows them and puts them in the field.
    auto backend = std::make_shared<AvahiServiceBrowserBackend>();
    ManualClock clock;
    NetworkComputerBrowser browser(backend, clock, [] { return QStringList{}; });
    browser.start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !browser.computers().isEmpty(); }));
    using Computer = NetworkComputerBrowser::Computer;
    EXPECT_EQ(browser.computers(), (QList<Computer>{{u"B\u00fcr\u00f6-PC"_s, host}}));
    browser.stop();

    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    options.localNameResolver = &lookUpThroughAvahi;
    const auto session = AppNetwork::makeSession(EgressFeature::aiSetup, {}, std::move(options));
    // The field's text as the row put it there, and as typed: with its letter case, without
    // ".local", in the IDNA form.
    const QString typed[] = {browser.computers().value(0).hostname + u':' + port, u"B\u00fcr\u00f6-PC.local:"_s + port,
                             u"b\u00fcr\u00f6-pc:"_s + port, u"http://xn--br-pc-kua4b.local:"_s + port};
    std::vector<std::pair<QString, int>> statuses;
    ASSERT_TRUE(network.runInside([&] {
        for (const QString& text : typed) {
            const std::optional<QString> address = ModelServerBrowser::normalizedBaseURL(text, ModelServerApp::other);
            int status = 0;
            if (address) {
                HttpRequest request;
                request.url = QUrl(*address + u"/models"_s);
                request.addressAsWritten = *address;
                request.timeout = std::chrono::seconds(10);
                try {
                    status = session->send(request).statusCode;
                } catch (const NetworkError&) {
                }
            }
            statuses.emplace_back(text, status);
        }
    }));
    for (const auto& [text, status] : statuses)
        EXPECT_EQ(status, 200) << text.toStdString();
    // Each request went to the address the daemon found, under the name: the IDNA form of it, as
    // a Host header writes a name.
    EXPECT_EQ(server.hosts(), QStringList(qsizetype(std::size(typed)), u"xn--br-pc-kua4b.local:"_s + port));
}

// A chat with a computer named in other letters asks the daemon for it in those letters at every
// step: the check that it answers, whether it is on this network, its model list, the chat request,
// and all of them again for the message sent once more. A lookup in the IDNA form the address
// carries is one the daemon cannot answer: it waits its full time and finds nothing.
TEST_F(AvahiServiceBrowserBackendTest, EveryStepOfAChatLooksUpAComputerOfOtherLettersInThoseLetters)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString host = u"b\u00fcr\u00f6-pc.local"_s;
    ASSERT_EQ(network.publishAddress(host, u"10.213.0.2"_s), QString());
    NamespaceHttpServer server(network);
    ASSERT_GT(server.port(), 0);
    // The daemon answers for the name before the chat starts. This is also the program's first
    // connection to the daemon, which a sanitizer build makes slowly (seconds on a busy machine):
    // made inside a step, it would use up the 3 seconds the runtime's version check has.
    AvahiHostNameLookup::Answer before;
    ASSERT_TRUE(
        network.runInside([&] { before = AvahiHostNameLookup::resolve(host, {}, std::chrono::minutes(1)); }));
    ASSERT_EQ(before.kind, AvahiHostNameLookup::Answer::Kind::found);

    // Every name asked of the daemon, and whether it found it.
    struct Asked {
        QString name;
        LocalNameLookup::Answer::Kind kind;
    };
    std::mutex mutex;
    std::vector<Asked> asked;
    LocalNameLookup::install([&](const QString& name, std::chrono::milliseconds limit, std::stop_token stop) {
        const LocalNameLookup::Answer answer = lookUpThroughAvahi(name, limit, std::move(stop));
        const std::lock_guard lock(mutex);
        asked.push_back({name, answer.kind});
        return answer;
    });
    const std::unique_ptr<void, void (*)(void*)> uninstall(&asked, [](void*) { LocalNameLookup::install({}); });

    const QString port = QString::number(server.port());
    // As the list puts the computer in the field, and as typed: without ".local", in another letter
    // case (the daemon ignores the case of ASCII letters only), in the IDNA form.
    const QString typed[] = {host + u':' + port,
                             u"b\u00fcr\u00f6-pc:"_s + port,
                             u"B\u00fcr\u00f6-PC.local:"_s + port,
                             u"B\u00dcR\u00d6-PC.local:"_s + port,
                             u"xn--br-pc-kua4b.local:"_s + port};
    static auto* ledger = new NetworkLedger;  // a late entry of a cancelled transfer outlives the test
    const auto session = [](EgressFeature feature) {
        EgressSession::Options options;
        options.ledger = ledger;
        return AppNetwork::makeSession(feature, {}, options);
    };
    for (const QString& text : typed) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<QString> address = ModelServerBrowser::normalizedBaseURL(text, ModelServerApp::ollama);
        ASSERT_TRUE(address);
        SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
        InMemoryKeychainService keychain;
        AIRequestRouter router(settings, keychain, std::make_unique<OpenAICompatibleProvider>(session(EgressFeature::aiModel)),
                               std::make_unique<OllamaNativeProvider>(session(EgressFeature::aiModel)));
        router.setSetupSession(session(EgressFeature::aiSetup));
        settings.setHostedChatEnabled(false);
        settings.setBaseURLString(*address);
        settings.setModel(u"qwen2.5:7b"_s);
        {
            const std::lock_guard lock(mutex);
            asked.clear();
        }
        const qsizetype chatsBefore = server.requests().count(u"POST /api/chat"_s);
        QString replies;
        ASSERT_TRUE(network.runInside([&] {
            // The message, and the same message sent again.
            for (int turn = 0; turn < 2; ++turn) {
                ChatTurnRouting::Request request;
                request.turn.history = {{MessageRole::user, u"Hello?"_s, {}}};
                request.settings = router.routingSettings();
                request.token = QUuid::createUuid();
                ChatTurnRouting::Sink sink{[] {}, [&](AgentLoop::Event event) {
                                               if (event.kind == AgentLoop::Event::Kind::text)
                                                   replies += event.text;
                                           }};
                try {
                    ChatTurnRouting::run(router, nullptr, std::move(request), {}, sink, {});
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "the turn failed: " << error.what();
                }
            }
        }));
        EXPECT_EQ(replies, u"HelloHello"_s);
        EXPECT_EQ(server.requests().count(u"POST /api/chat"_s) - chatsBefore, 2);
        // The check, the network's own question, the model list and the chat request looked the
        // computer up at least once each; every lookup asked for the letters and found them.
        const std::lock_guard lock(mutex);
        EXPECT_GE(asked.size(), 4u);
        for (const Asked& each : asked) {
            EXPECT_EQ(each.name.toLower(), host) << each.name.toStdString();
            EXPECT_EQ(each.kind, LocalNameLookup::Answer::Kind::found) << each.name.toStdString();
        }
    }
}

TEST_F(AvahiServiceBrowserBackendTest, AfterTheDaemonRestartsTheSameBackendSearchesAndLooksUpAgain)
{
    startPrivateNetwork();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto announce = [this] {
        ASSERT_EQ(network.publishAddress(u"studio-box.local"_s, u"10.213.0.8"_s), QString());
        ASSERT_EQ(network.publish(u"Studio"_s, u"_ssh._tcp"_s, 22, u"studio-box.local"_s), QString());
    };
    announce();
    if (HasFatalFailure())
        return;
    auto lookUp = [this] {
        AvahiHostNameLookup::Answer answer;
        EXPECT_TRUE(network.runInside([&] { answer = AvahiHostNameLookup::resolve(u"studio-box.local"_s, {}); }));
        return answer;
    };

    // The service object of the application, made once.
    auto backend = std::make_shared<AvahiServiceBrowserBackend>();
    ManualClock clock;
    NetworkComputerBrowser browser(backend, clock, [] { return QStringList{}; });
    using Computer = NetworkComputerBrowser::Computer;
    const QList<Computer> expected = {{u"Studio"_s, u"studio-box.local"_s}};
    browser.start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.computers() == expected; }));

    // The daemon stops while the search runs: the search fails, and so does the next one.
    const QString failure = u"This computer could not search this network."_s;
    network.stopDaemon();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.browseFailure() == failure; }));
    EXPECT_FALSE(browser.isBrowsing());
    browser.stop();
    browser.start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.browseFailure() == failure; }));
    EXPECT_EQ(lookUp().kind, AvahiHostNameLookup::Answer::Kind::unavailable);

    // The daemon is back: the client reconnects by itself, and the next search (the list's Try
    // Again) finds the computer again, resolved to its host; ".local" names are found again.
    ASSERT_EQ(network.startDaemon(), QString());
    announce();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !backend->announcedHostNames().isEmpty(); }));
    browser.stop();
    browser.start();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return browser.computers() == expected || browser.browseFailure().has_value(); }));
    EXPECT_EQ(browser.computers(), expected);
    EXPECT_EQ(browser.browseFailure(), std::nullopt);
    const AvahiHostNameLookup::Answer answer = lookUp();
    EXPECT_EQ(answer.kind, AvahiHostNameLookup::Answer::Kind::found);
    EXPECT_EQ(answer.addresses, QStringList{u"10.213.0.8"_s});
    browser.stop();
}

}  // namespace
