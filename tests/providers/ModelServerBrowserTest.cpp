/*
 * Checks how typed text becomes a model server's address and how asking that address turns into a
 * state a user can read. Two table-driven suites feed text or JSON to static functions and compare
 * the results without any network. The probe tests run a browser against real loopback servers or
 * closed ports, and need the Qt event loop to turn between the start of a probe and its outcome. A
 * probe normally goes from searching to found or failed, while text that is no usable address
 * fails at once. The browser's app hint supplies the name used in failure messages, so tests set
 * it before they compare wording.
 */
#include "providers/ModelServerBrowser.h"

#include "ProviderTestSupport.h"
#include "support/ClosedLoopbackPort.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"

#include <QtTest/QSignalSpy>

#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using State = ModelServerBrowser::State;

namespace {

// ---- Name rules ----

struct NameCase {
    const char* typed;
    // Supplies the default port when the text carries none: 11434, 1234 or 8080 in the rows below.
    ModelServerApp app;
    const char* expected;  // nullptr: the text names no computer
};

// Holds no state of its own; each row of the table below runs as a separate test, so one failing
// name does not hide the others.
class NormalizedBaseURLTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalizedBaseURLTest, TurnsTheTypedTextIntoABaseURL)
{
    const NameCase& c = GetParam();
    const auto url = ModelServerBrowser::normalizedBaseURL(QString::fromUtf8(c.typed), c.app);
    // A null expectation must be handled before the comparison below, since such a row wants no
    // URL at all rather than an empty one.
    if (!c.expected) {
        EXPECT_EQ(url, std::nullopt) << c.typed;
        return;
    }
    // Stops here on an empty result, because the next line dereferences the optional.
    ASSERT_TRUE(url.has_value()) << c.typed;
    EXPECT_EQ(*url, QString::fromUtf8(c.expected)) << c.typed;
}

// A row reads as typed text, app, result. For "studio \t:8000" the 8000 is split off as the port,
// the space and tab before the colon go, and the dotless "studio" gains ".local". For "box:-1" the
// part after the colon is no port, so it joins the name as "box-1" and the app's 8080 is added.
// "host.lan:abc" has a dot and is kept as typed, which yields an address that probe() later
// refuses.
INSTANTIATE_TEST_SUITE_P(
    Names, NormalizedBaseURLTest,
    ::testing::Values(
        // Bare computer names become multicast-DNS host names, letter case kept.
        NameCase{"  mac-mini \n", ModelServerApp::ollama, "http://mac-mini.local:11434/v1"},
        NameCase{"mac mini", ModelServerApp::ollama, "http://mac-mini.local:11434/v1"},
        NameCase{"Anna's MacBook Pro", ModelServerApp::ollama, "http://Annas-MacBook-Pro.local:11434/v1"},
        NameCase{"Anna\u2019s Mac mini (2)", ModelServerApp::lmStudio, "http://Annas-Mac-mini-2.local:1234/v1"},
        NameCase{"box/", ModelServerApp::other, "http://box.local:8080/v1"},
        // Letters of any script are kept, in their composed form.
        NameCase{"B\u00fcr\u00f6-PC", ModelServerApp::ollama, "http://B\u00fcr\u00f6-PC.local:11434/v1"},
        NameCase{"Bu\u0308ro\u0308 PC:8000", ModelServerApp::ollama, "http://B\u00fcr\u00f6-PC.local:8000/v1"},
        NameCase{"\u4e66\u623f", ModelServerApp::other, "http://\u4e66\u623f.local:8080/v1"},
        // A name typed as a host label keeps its hyphens, two in a row included: the IDNA form of a
        // name of other letters is that computer's name. Runs of other characters still become one.
        NameCase{"xn--kche-pc-n2a", ModelServerApp::ollama, "http://xn--kche-pc-n2a.local:11434/v1"},
        NameCase{"XN--BR-PC-KUA4B:8000", ModelServerApp::ollama, "http://XN--BR-PC-KUA4B.local:8000/v1"},
        NameCase{"my--pc", ModelServerApp::other, "http://my--pc.local:8080/v1"},
        NameCase{"mac -- mini", ModelServerApp::ollama, "http://mac-mini.local:11434/v1"},
        // Names that leave nothing.
        NameCase{"", ModelServerApp::ollama, nullptr},
        NameCase{" \t\n", ModelServerApp::ollama, nullptr},
        NameCase{"'\u2019!?--", ModelServerApp::ollama, nullptr},
        NameCase{"...", ModelServerApp::ollama, nullptr},
        NameCase{"'.-:80", ModelServerApp::ollama, nullptr},
        NameCase{":8080", ModelServerApp::ollama, nullptr},
        // Ports: a typed number wins; anything else after the colon is part of the name.
        NameCase{"localhost:5000", ModelServerApp::ollama, "http://localhost:5000/v1"},
        NameCase{"LOCALHOST", ModelServerApp::ollama, "http://LOCALHOST:11434/v1"},
        NameCase{"studio.local:8000", ModelServerApp::lmStudio, "http://studio.local:8000/v1"},
        NameCase{"studio \t:8000", ModelServerApp::lmStudio, "http://studio.local:8000/v1"},
        NameCase{"mac:", ModelServerApp::ollama, "http://mac.local:11434/v1"},
        NameCase{"host.lan:abc", ModelServerApp::other, "http://host.lan:abc:8080/v1"},
        NameCase{"box:-1", ModelServerApp::other, "http://box-1.local:8080/v1"},
        NameCase{"192.168.1.20", ModelServerApp::other, "http://192.168.1.20:8080/v1"},
        NameCase{"192.168.1.20:99", ModelServerApp::other, "http://192.168.1.20:99/v1"},
        // Full URLs keep their scheme and letter case; the port of the app plays no part.
        NameCase{"HTTP://Box:8080/", ModelServerApp::ollama, "HTTP://Box:8080/v1"},
        NameCase{"http://box/v1///", ModelServerApp::ollama, "http://box/v1"},
        NameCase{"https://box.local:1234/v1/", ModelServerApp::ollama, "https://box.local:1234/v1"},
        NameCase{"http://box/api", ModelServerApp::ollama, "http://box/api/v1"},
        // IPv6 literals are addresses, never names: their colons are not port separators.
        NameCase{"fe80::1", ModelServerApp::ollama, "http://[fe80::1]:11434/v1"},
        NameCase{"::1", ModelServerApp::lmStudio, "http://[::1]:1234/v1"},
        NameCase{"fe80::1%eth0", ModelServerApp::ollama, "http://[fe80::1%25eth0]:11434/v1"},
        NameCase{"[fd00::5]", ModelServerApp::other, "http://[fd00::5]:8080/v1"},
        NameCase{"[fd00::5]:9000", ModelServerApp::other, "http://[fd00::5]:9000/v1"},
        NameCase{"[fd00::5]:x", ModelServerApp::other, nullptr},
        NameCase{"[mac-mini]:9000", ModelServerApp::other, nullptr},
        NameCase{"[fd00::5", ModelServerApp::other, nullptr},
        NameCase{"fe80::1%eth 0", ModelServerApp::ollama, nullptr},
        NameCase{"fe80::zz", ModelServerApp::ollama, nullptr},
        NameCase{"mac::", ModelServerApp::ollama, nullptr}));

TEST(ModelServerBrowserNames, TheIPv6BaseURLsAreUsableURLs)
{
    for (const char* typed : {"fe80::1", "fe80::1%eth0", "[fd00::5]:9000"}) {
        // Strict mode keeps QUrl from repairing a malformed address, as its default tolerant mode
        // would. The zone in "fe80::1%eth0" therefore has to arrive with its percent sign already
        // written as "%25".
        const QUrl url(*ModelServerBrowser::normalizedBaseURL(QString::fromUtf8(typed), ModelServerApp::ollama),
                       QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << typed;
        // QUrl gives the host without brackets, so a colon in it shows that the whole literal was
        // read as the host and was not cut at a colon as host and port.
        EXPECT_TRUE(url.host().contains(u':')) << typed;
    }
}

TEST(ModelServerAppTest, RawValuesPortsAndNames)
{
    // The order is part of the check, because QList compares element by element.
    EXPECT_EQ(ModelServerApps::all(),
              (QList<ModelServerApp>{ModelServerApp::ollama, ModelServerApp::lmStudio, ModelServerApp::other}));
    // Going through all() means an app added to that list gets its round trip checked without a
    // change here.
    for (ModelServerApp app : ModelServerApps::all())
        EXPECT_EQ(ModelServerApps::fromRawValue(ModelServerApps::rawValue(app)), app);
    // Raw values are matched with their letter case: "lmstudio" is unknown although "lmStudio" is
    // valid.
    EXPECT_EQ(ModelServerApps::fromRawValue(u"lmstudio"_s), std::nullopt);
    EXPECT_EQ(ModelServerApps::rawValue(ModelServerApp::lmStudio), u"lmStudio"_s);
    EXPECT_EQ(ModelServerApps::messageName(ModelServerApp::lmStudio), u"LM Studio"_s);
    EXPECT_EQ(ModelServerApps::defaultPort(ModelServerApp::lmStudio), 1234);
}

// ---- Model lists ----

struct ListCase {
    const char* body;
    // An empty list stands for a list without models as well as for a body that could not be read;
    // modelNames() does not tell the two apart.
    QStringList expected;
};

class ModelNamesTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ModelNamesTest, ReadsTheListSorted)
{
    EXPECT_EQ(ModelServerBrowser::modelNames(QByteArray(GetParam().body)), GetParam().expected) << GetParam().body;
}

// In the first row the id 7 is not text and {"name":"x"} has no id, so both entries are dropped,
// while the repeated "qwen" stays twice. An entry that is no object is treated more strictly: the
// 1 in the "models" row discards the whole list, "a" included. Ollama entries are read by "name",
// so {"model":"c"} adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ModelNamesTest,
    ::testing::Values(
        ListCase{R"({"data":[{"id":"qwen"},{"id":"Llama"},{"id":7},{"name":"x"},{"id":"qwen"}]})",
                 {u"Llama"_s, u"qwen"_s, u"qwen"_s}},
        ListCase{R"({"models":[{"name":"b"},{"name":"A"},{"model":"c"}]})", {u"A"_s, u"b"_s}},
        // An OpenAI-style list decides, also when it is empty.
        ListCase{R"({"data":[],"models":[{"name":"a"}]})", {}},
        // "data" that is not a list of objects leaves the Ollama list.
        ListCase{R"({"data":[{"id":"a"},"b"],"models":[{"name":"c"}]})", {u"c"_s}},
        ListCase{R"({"models":[{"name":"a"},1]})", {}},
        ListCase{R"([{"id":"a"}])", {}},
        ListCase{"not json", {}},
        ListCase{"", {}}));

// ---- Probing a server ----

struct ProbeCase {
    // Serves both as the path segment of the row's route and as the label of a failure, so it has
    // to be unique and fit into a URL unescaped.
    const char* name;
    int status;
    const char* body;
    // Compared as a whole state, so the models or the message must match as well as the kind.
    State expected;
};

class ModelServerBrowserProbeTest : public ::testing::Test {
protected:
    // Probes `baseURL` and waits for the outcome.
    void probe(ModelServerBrowser& browser, const QString& baseURL)
    {
        // The wait below ends on any state but searching. It works because probe() has already set
        // searching, or an immediate failure, when it returns; otherwise the state of an earlier
        // probe would end the wait too soon.
        browser.probe(baseURL);
        // A failed assertion leaves only this helper, not the test that called it, so the caller's
        // checks still run after a timeout.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.state().kind != State::Kind::searching; }));
    }

    // Made anew for each test and shared by the browsers within it.
    std::shared_ptr<EgressSession> session = ProviderTest::testSession(EgressFeature::aiSetup);
};

TEST_F(ModelServerBrowserProbeTest, EachAnswerEndsInItsState)
{
    // Names LM Studio because the loop below sets that hint on each browser.
    const QString noServer = u"Reached that computer, but no model server answered. Is LM Studio running there?"_s;
    const QString noModels = u"Connected, but that server has no models installed yet."_s;
    // The status is judged before the body: "missing" carries a valid list but answers 404, so it
    // counts as no model server. With status 200 a body without a readable list, such as the HTML
    // page, counts as a server without models.
    const std::vector<ProbeCase> cases = {
        {"openai", 200, R"({"object":"list","data":[{"id":"qwen2.5"},{"id":"Gemma"}]})",
         State::found({u"Gemma"_s, u"qwen2.5"_s})},
        {"ollama", 200, R"({"models":[{"name":"b"},{"name":"A"}]})", State::found({u"A"_s, u"b"_s})},
        {"empty", 200, R"({"data":[],"models":[{"name":"a"}]})", State::failed(noModels)},
        {"html", 200, "<html>router</html>", State::failed(noModels)},
        {"missing", 404, R"({"data":[{"id":"a"}]})", State::failed(noServer)},
        {"broken", 500, "", State::failed(noServer)},
        {"redirected", 302, "", State::failed(noServer)},
    };

    TestSupport::LoopbackHttpServer server;
    for (const ProbeCase& c : cases) {
        // The row is captured by value, so the handler does not depend on the loop variable when a
        // request arrives later.
        server.get(std::string("/") + c.name + "/v1/models", [c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, "application/json");
        });
    }
    server.start();

    for (const ProbeCase& c : cases) {
        // A new browser per row starts idle, so no state or help flag carries over from the row
        // before.
        ModelServerBrowser browser(session);
        browser.setAppHint(u"LM Studio"_s);
        // The probe adds "/models" to the base URL: for "openai" it is given ".../openai/v1" and
        // asks the route "/openai/v1/models".
        probe(browser, server.baseUrl().toString() + u"/"_s + QString::fromUtf8(c.name) + u"/v1"_s);
        EXPECT_EQ(browser.state(), c.expected) << c.name << " " << browser.state().message.toStdString();
        // Even an error status proves that the computer accepted the connection, so the help for
        // refused connections stays off.
        EXPECT_FALSE(browser.needsNetworkAccessHelp()) << c.name;
    }
    for (const auto& request : server.requests())
        EXPECT_EQ(request.method, "GET");
}

TEST_F(ModelServerBrowserProbeTest, ARefusedConnectionAsksForNetworkAccessUntilTheNextProbe)
{
    // The port is read while the server runs and used after the inner scope has destroyed it, so
    // that nothing listens there and the connection is refused.
    int closedPort = 0;
    {
        TestSupport::LoopbackHttpServer gone;
        gone.start();
        closedPort = gone.port();
    }
    TestSupport::LoopbackHttpServer server;
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.start();

    ModelServerBrowser browser(session);
    browser.setAppHint(u"Ollama"_s);
    QSignalSpy helpChanges(&browser, &ModelServerBrowser::needsNetworkAccessHelpChanged);

    probe(browser, u"http://127.0.0.1:%1/v1"_s.arg(closedPort));
    EXPECT_EQ(browser.state(),
              State::failed(u"Found that computer, but it's refusing connections. Ollama usually needs to be told "
                            u"to accept them from other computers. See the setup steps below."_s));
    EXPECT_TRUE(browser.needsNetworkAccessHelp());

    // Calls probe() directly instead of the helper, because the next two checks look at the moment
    // before any event is processed: the help must be withdrawn as the new probe starts, not when
    // its answer comes.
    browser.probe(server.baseUrl().toString() + u"/v1"_s);
    EXPECT_FALSE(browser.needsNetworkAccessHelp());
    EXPECT_EQ(browser.state(), State::searching());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.state().kind != State::Kind::searching; }));
    EXPECT_EQ(browser.state().message,
              u"Reached that computer, but no model server answered. Is Ollama running there?"_s);
    // One change when the refusal turned the help on and one when the second probe turned it off;
    // the 404 that followed adds none.
    EXPECT_EQ(helpChanges.count(), 2);
}

// The setup help goes only to a computer the user chose. The address merely in use (the default
// local address while nothing is chosen) that refuses gets a plain sentence and no help; and the
// app's name, whichever it is, starts its sentence with a capital.
TEST_F(ModelServerBrowserProbeTest, OnlyAChosenComputerThatRefusesGetsTheSetupHelpInASentenceOfItsOwn)
{
    TestSupport::ClosedLoopbackPort closed;
    const QString address = u"http://127.0.0.1:%1/v1"_s.arg(closed.port());
    ModelServerBrowser browser(session);

    // The helper passes no second argument and so cannot be used here. Both probes in this test
    // ask the same closed port, which leaves the kind of request to decide between the two
    // messages.
    browser.probe(address, ModelServerBrowser::Asked::addressInUse);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.state().kind != State::Kind::searching; }));
    EXPECT_EQ(browser.state(), State::failed(u"Couldn't connect to the model server at that address. Is it running?"_s));
    EXPECT_FALSE(browser.needsNetworkAccessHelp());

    // A new browser already has this hint; setting it states which name the sentence below must
    // capitalise.
    browser.setAppHint(u"the model app"_s);
    browser.probe(address, ModelServerBrowser::Asked::chosenComputer);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.state().kind != State::Kind::searching; }));
    EXPECT_EQ(browser.state(),
              State::failed(u"Found that computer, but it's refusing connections. The model app usually needs to be "
                            u"told to accept them from other computers. See the setup steps below."_s));
    EXPECT_TRUE(browser.needsNetworkAccessHelp());
}

TEST_F(ModelServerBrowserProbeTest, AComputerThatDoesNotRespondIsToldSoWithoutSetupHelp)
{
    TestSupport::ClosedLoopbackPort closed;
    ModelServerBrowser browser(session);
    browser.setAppHint(u"Ollama"_s);
    probe(browser, u"http://127.0.0.1:%1/v1"_s.arg(closed.port()));
    // Establishes that the help is on, without which the final check that it is off would prove
    // nothing about clearing it.
    ASSERT_TRUE(browser.needsNetworkAccessHelp());

    // No route to it (the kernel routes no connection to a multicast address), as for a computer
    // that is off or gone: the words say so, and the setup help for a refusing server goes.
    probe(browser, u"http://224.0.0.1:11434/v1"_s);
    EXPECT_EQ(browser.state(), State::failed(u"That computer didn't respond. Is it awake and on the same network?"_s));
    EXPECT_FALSE(browser.needsNetworkAccessHelp());
}

TEST_F(ModelServerBrowserProbeTest, TextThatIsNoHttpAddressIsNotAsked)
{
    for (const QString& text : {u"host.lan:abc:8080/v1"_s, u"ftp://box/v1"_s, u"file:///etc/v1"_s, u"http:///v1"_s,
                                u"http://host.lan:abc:8080/v1"_s}) {
        ModelServerBrowser browser(session);
        // No events are processed before the check, so the failure has to be set before probe()
        // returns.
        browser.probe(text);
        EXPECT_EQ(browser.state(), State::failed(u"That doesn't look like a computer name or address."_s))
            << text.toStdString();
    }
}

TEST_F(ModelServerBrowserProbeTest, NotifiesOnlyOnRealChanges)
{
    TestSupport::LoopbackHttpServer server;
    // No status is set, and httplib then answers 200.
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"data":[{"id":"a"}]})", "application/json");
    });
    server.start();

    ModelServerBrowser browser(session);
    EXPECT_EQ(browser.state(), State::idle());
    EXPECT_EQ(browser.appHint(), u"the model app"_s);
    QSignalSpy stateChanges(&browser, &ModelServerBrowser::stateChanged);
    QSignalSpy hintChanges(&browser, &ModelServerBrowser::appHintChanged);
    // Equal to the default hint, so the setter must not emit a signal.
    browser.setAppHint(u"the model app"_s);
    EXPECT_EQ(hintChanges.count(), 0);

    probe(browser, server.baseUrl().toString() + u"/v1"_s);
    EXPECT_EQ(browser.state(), State::found({u"a"_s}));
    EXPECT_EQ(stateChanges.count(), 2);  // searching, found
}

// Probes are not cancelled by later ones: the probe that ends last decides the state.
TEST_F(ModelServerBrowserProbeTest, TheProbeThatEndsLastDecides)
{
    std::promise<void> release;
    // A shared future can be copied, which the handler needs because httplib stores it in a
    // std::function; a plain std::future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    TestSupport::LoopbackHttpServer slow;
    slow.get("/v1/models", [released, arrived](const httplib::Request&, httplib::Response& response) {
        arrived->store(true);
        // The limit lets the handler finish even if an assertion ends the test before the promise
        // is fulfilled.
        released.wait_for(std::chrono::seconds(10));
        response.status = 503;
    });
    slow.start();
    TestSupport::LoopbackHttpServer quick;
    quick.get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"data":[{"id":"a"}]})", "application/json");
    });
    quick.start();

    ModelServerBrowser browser(session);
    browser.probe(slow.baseUrl().toString() + u"/v1"_s);
    // Makes sure the first request is held inside its handler before the second probe begins, so
    // the two really overlap.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return arrived->load(); }));
    // The slow answer is still held back, so the outcome this waits for can only be that of the
    // quick server.
    probe(browser, quick.baseUrl().toString() + u"/v1"_s);
    EXPECT_EQ(browser.state(), State::found({u"a"_s}));

    release.set_value();
    // Waits for failed in particular: the state is already found, so waiting for anything but
    // searching would end at once, before the slow answer arrived.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return browser.state().kind == State::Kind::failed; }));
    EXPECT_EQ(browser.state().message,
              u"Reached that computer, but no model server answered. Is the model app running there?"_s);
}

// An address typed as an IPv6 literal reaches the server on that address.
TEST_F(ModelServerBrowserProbeTest, AnIPv6LiteralReachesItsServer)
{
    httplib::Server server;
    server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"llama3.2"}]})", "application/json");
    });
    // The system picks a free port, and a result of zero or less means that binding to the IPv6
    // loopback failed, in which case the test is skipped.
    const int port = server.bind_to_any_port("::1");
    if (port <= 0)
        GTEST_SKIP() << "This machine has no IPv6 loopback address.";
    // listen_after_bind() blocks until the server stops, so it needs a thread of its own;
    // std::jthread joins that thread when it is destroyed.
    std::jthread serving([&] { server.listen_after_bind(); });
    // However the test ends, the server stops before its thread is joined.
    const auto stopServing = qScopeGuard([&] { server.stop(); });
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.is_running(); }));

    ModelServerBrowser browser(session);
    // The typed port wins over Ollama's 11434, so the address leads to the port bound above.
    const auto url = ModelServerBrowser::normalizedBaseURL(u"[::1]:%1"_s.arg(port), ModelServerApp::ollama);
    ASSERT_TRUE(url.has_value());
    probe(browser, *url);
    EXPECT_EQ(browser.state(), State::found({u"llama3.2"_s})) << browser.state().message.toStdString();
}

}  // namespace
