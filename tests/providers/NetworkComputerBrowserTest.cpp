#include "providers/NetworkComputerBrowser.h"

#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/ModelServerBrowser.h"
#include "support/Clock.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Computer = NetworkComputerBrowser::Computer;
using Record = FakeServiceBrowserBackend::Record;

namespace {

const QString companion = u"_companion-link._tcp"_s;
const QString ssh = u"_ssh._tcp"_s;
const QString smb = u"_smb._tcp"_s;
const QString rfb = u"_rfb._tcp"_s;

ServiceBrowseResult service(const QString& name, const QString& type = ssh)
{
    return ServiceBrowseResult{true, name, type, u"local."_s, u"eth0"_s};
}

ServiceBrowserState ready()
{
    ServiceBrowserState state;
    state.kind = ServiceBrowserState::Kind::ready;
    return state;
}

ServiceBrowserState waiting(ServiceBrowserState::ErrorDomain domain, int code)
{
    ServiceBrowserState state;
    state.kind = ServiceBrowserState::Kind::waiting;
    state.errorDomain = domain;
    state.errorCode = code;
    return state;
}

ServiceBrowserState denied()
{
    return waiting(ServiceBrowserState::ErrorDomain::dnsService, ServiceBrowserState::policyDeniedCode);
}

ServiceBrowserState failed()
{
    ServiceBrowserState state;
    state.kind = ServiceBrowserState::Kind::failed;
    state.errorDomain = ServiceBrowserState::ErrorDomain::other;
    state.errorCode = -1;
    state.errorDescription = u"Daemon not running"_s;
    return state;
}

// This computer's names, always the same.
NetworkComputerBrowser::OwnNames names(const QStringList& list)
{
    return [list] { return list; };
}

class NetworkComputerBrowserTest : public ::testing::Test {
protected:
    // Runs the work the browser handed to the main thread: the results, then their resolutions.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    std::shared_ptr<Record> latest(const QString& type) const { return backend->latest(type); }

    void report(const QString& type, const ServiceBrowserState& state)
    {
        latest(type)->reportState(state);
        settle();
    }

    std::shared_ptr<FakeServiceBrowserBackend> backend = std::make_shared<FakeServiceBrowserBackend>();
    ManualClock clock;
    NetworkComputerBrowser browser{backend, clock, names({u"Anna\u2019s Mac"_s, u"Annas-Mac.local"_s})};
};

TEST_F(NetworkComputerBrowserTest, StartBrowsesTheFourTypesOnceUntilStopped)
{
    browser.start();
    ASSERT_EQ(backend->records().size(), 4u);
    QStringList types;
    for (const auto& record : backend->records()) {
        types.append(record->type);
        EXPECT_EQ(record->domain, u"local."_s);
        EXPECT_TRUE(record->started);
    }
    EXPECT_EQ(types, (QStringList{companion, ssh, smb, rfb}));
    EXPECT_TRUE(browser.isBrowsing());
    EXPECT_EQ(browser.sweepGeneration(), 1);

    browser.start();
    EXPECT_EQ(backend->records().size(), 4u);
    EXPECT_EQ(browser.sweepGeneration(), 1);

    browser.stop();
    for (const auto& record : backend->records())
        EXPECT_TRUE(record->cancelled);
    EXPECT_TRUE(browser.runningTypes().isEmpty());
    EXPECT_FALSE(browser.isBrowsing());
}

TEST_F(NetworkComputerBrowserTest, ListsEachOtherComputerOnceSortedByName)
{
    browser.start();
    QSignalSpy changes(&browser, &NetworkComputerBrowser::computersChanged);

    // None of these services can be resolved (the fake resolves only the names it is given): each is
    // looked for under the host label of its name.
    ServiceBrowseResult printer = service(u"Printer"_s);
    printer.isService = false;
    latest(ssh)->reportResults({service(u"gamma"_s), service(u"Beta"_s), printer, service(u"Anna\u2019s Mac"_s),
                                service(u"!!! '"_s)});
    latest(smb)->reportResults({service(u"beta"_s, smb), service(u"ANNAS MAC"_s, smb), service(u"alpha"_s, smb),
                                service(u"Anna\u2019s Mac mini (2)"_s, smb)});
    settle();

    EXPECT_EQ(browser.computers(), (QList<Computer>{{u"alpha"_s, u"alpha.local"_s},
                                                    {u"Anna\u2019s Mac mini (2)"_s, u"Annas-Mac-mini-2.local"_s},
                                                    {u"Beta"_s, u"Beta.local"_s},
                                                    {u"gamma"_s, u"gamma.local"_s}}));
    EXPECT_EQ(changes.count(), 4);

    // A service that went away stays listed; a result set with nothing new changes nothing.
    latest(ssh)->reportResults({service(u"gamma"_s)});
    settle();
    EXPECT_EQ(browser.computers().size(), 4);
    EXPECT_EQ(changes.count(), 4);

    // Stopping keeps the list until the next start, which begins empty.
    browser.stop();
    EXPECT_EQ(browser.computers().size(), 4);
    browser.start();
    EXPECT_TRUE(browser.computers().isEmpty());
}

TEST_F(NetworkComputerBrowserTest, EachServiceIsReachedByTheHostItResolvesTo)
{
    const QString buero = u"B\u00fcro Rechner (J\u00fcrgen\u2019s)"_s;
    backend->resolutions = {
        {buero, ServiceResolution{u"Buero-Rechner.local"_s, {u"10.0.0.7"_s}, 22}},
        {u"fading-box"_s, ServiceResolution{u"studio-box.local."_s, {u"fe80::1%eth0"_s}, 445}},
        {u"Studio"_s, ServiceResolution{u"STUDIO-BOX.local"_s, {u"10.0.0.8"_s}, 5900}},
        {u"Kim"_s, ServiceResolution{u"annas-mac.local"_s, {u"10.0.0.2"_s}, 22}},
        {u"Drucker"_s, std::nullopt},
        // A host name that is no plain multicast-DNS name is not put into an address.
        {u"Trap"_s, ServiceResolution{u"evil.example/x?.local"_s, {u"10.0.0.66"_s}, 22}},
        {u"Far"_s, ServiceResolution{u"api.example.com"_s, {u"10.0.0.67"_s}, 22}},
    };
    browser.start();
    const ServiceBrowseResult announced = service(buero);
    latest(ssh)->reportResults({announced, service(u"fading-box"_s), service(u"Kim"_s)});
    latest(smb)->reportResults({service(u"Drucker"_s, smb), service(u"fading-box"_s, smb)});
    latest(rfb)->reportResults({service(u"Studio"_s, rfb), service(u"Trap"_s, rfb), service(u"Far"_s, rfb)});
    settle();

    // Listed by the name announced, reached by the host it runs on, once per host. A service that
    // runs on this computer is left out whatever its name; one that cannot be resolved keeps the
    // host label of its name.
    EXPECT_EQ(browser.computers(), (QList<Computer>{{buero, u"Buero-Rechner.local"_s},
                                                    {u"Drucker"_s, u"Drucker.local"_s},
                                                    {u"fading-box"_s, u"studio-box.local"_s},
                                                    {u"Far"_s, u"Far.local"_s},
                                                    {u"Trap"_s, u"Trap.local"_s}}));
    // Each service was resolved once, as it was found (type, domain and interface included).
    ASSERT_EQ(backend->resolverRecords().size(), 8u);
    EXPECT_EQ(backend->resolverRecords().front()->service, announced);
    latest(ssh)->reportResults({announced, service(u"fading-box"_s), service(u"Kim"_s)});
    settle();
    EXPECT_EQ(backend->resolverRecords().size(), 8u);
}

// A host named in other letters than ASCII is reached under that very name, as Avahi resolved it,
// not under a label made from the service's name.
TEST_F(NetworkComputerBrowserTest, AHostNamedInOtherLettersThanAsciiIsReachedByThatName)
{
    backend->resolutions = {
        {u"B\u00fcr\u00f6 PC"_s, ServiceResolution{u"b\u00fcr\u00f6-pc.local."_s, {u"10.0.0.7"_s}, 22}},
        {u"Wide"_s, ServiceResolution{u"\uff42\uff4f\uff58.local"_s, {u"10.0.0.8"_s}, 22}},
        // Services that cannot be resolved are looked for under their own names, letters kept;
        // a name an address would turn into other letters is not listed.
        {u"K\u00fcche-PC"_s, std::nullopt},
        {u"\uff57\uff49\uff44\uff45"_s, std::nullopt},
    };
    browser.start();
    latest(ssh)->reportResults({service(u"B\u00fcr\u00f6 PC"_s), service(u"Wide"_s), service(u"K\u00fcche-PC"_s),
                                service(u"\uff57\uff49\uff44\uff45"_s)});
    settle();
    EXPECT_EQ(browser.computers(), (QList<Computer>{{u"B\u00fcr\u00f6 PC"_s, u"b\u00fcr\u00f6-pc.local"_s},
                                                    {u"K\u00fcche-PC"_s, u"K\u00fcche-PC.local"_s},
                                                    {u"Wide"_s, u"Wide.local"_s}}));
    // The address made of it names that host, in the IDNA form an address carries.
    const std::optional<QString> address =
        ModelServerBrowser::normalizedBaseURL(browser.computers().first().hostname, ModelServerApp::ollama);
    ASSERT_TRUE(address);
    const QUrl url(*address, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.host(QUrl::FullyEncoded), QString::fromLatin1(QUrl::toAce(u"b\u00fcr\u00f6-pc.local"_s)));
    EXPECT_TRUE(url.host(QUrl::FullyEncoded).startsWith(u"xn--"_s));
    EXPECT_EQ(url.port(), 11434);
}

// One service name announced by two computers (under different service types, so that Avahi
// renames neither) gives two rows that each name their host; a name only one computer announces
// stays as it is.
TEST_F(NetworkComputerBrowserTest, TwoComputersAnnouncingOneNameAreToldApartByTheirHosts)
{
    backend->resolutions = {{u"Studio"_s, ServiceResolution{u"studio.local"_s, {u"10.0.0.9"_s}, 22}}};
    backend->holdUnnamed = true;
    browser.start();
    latest(ssh)->reportResults({service(u"Living Room"_s), service(u"Studio"_s)});
    latest(smb)->reportResults({service(u"living room"_s, smb)});
    settle();
    ASSERT_EQ(backend->resolverRecords().size(), 3u);
    for (const auto& record : backend->resolverRecords()) {
        if (record->service.name == u"Living Room"_s)
            record->answer(ServiceResolution{u"den-pc.local"_s, {u"10.0.0.3"_s}, 22});
        else if (record->service.name == u"living room"_s)
            record->answer(ServiceResolution{u"loft-pc.local"_s, {u"10.0.0.4"_s}, 445});
    }
    settle();
    const QList<Computer> computers = browser.computers();
    ASSERT_EQ(computers.size(), 3);
    QStringList shown;
    for (const Computer& computer : computers)
        shown.append(NetworkComputerBrowser::shownName(computer, computers));
    EXPECT_EQ(shown, (QStringList{u"Living Room (den-pc.local)"_s, u"living room (loft-pc.local)"_s, u"Studio"_s}));
}

TEST_F(NetworkComputerBrowserTest, AResolutionCountsOnlyOnceAndOnlyForItsOwnSearch)
{
    backend->holdUnnamed = true;
    browser.start();
    latest(ssh)->reportResults({service(u"Kim\u2019s Studio"_s)});
    settle();
    ASSERT_EQ(backend->resolverRecords().size(), 1u);
    const auto first = backend->resolverRecords().front();
    EXPECT_TRUE(first->started);
    EXPECT_TRUE(browser.computers().isEmpty());  // nothing is listed before it is resolved

    first->answer(ServiceResolution{u"studio.local"_s, {u"10.0.0.9"_s}, 22});
    first->answer(ServiceResolution{u"elsewhere.local"_s, {u"10.0.0.10"_s}, 22});
    settle();
    EXPECT_EQ(browser.computers(), (QList<Computer>{{u"Kim\u2019s Studio"_s, u"studio.local"_s}}));
    EXPECT_TRUE(first->destroyed);

    // A resolver still running when the search stops is cancelled, and its late answer is ignored.
    latest(smb)->reportResults({service(u"Printer room"_s, smb)});
    settle();
    const auto pending = backend->resolverRecords().back();
    browser.stop();
    EXPECT_TRUE(pending->cancelled);
    pending->answer(ServiceResolution{u"printer.local"_s, {}, 445});
    settle();
    EXPECT_EQ(browser.computers().size(), 1);

    // The next search resolves its services anew.
    browser.start();
    latest(ssh)->reportResults({service(u"Kim\u2019s Studio"_s)});
    settle();
    EXPECT_EQ(backend->resolverRecords().size(), 3u);
    backend->resolverRecords().back()->answer(std::nullopt);
    settle();
    EXPECT_EQ(browser.computers(), (QList<Computer>{{u"Kim\u2019s Studio"_s, u"Kims-Studio.local"_s}}));
}

TEST_F(NetworkComputerBrowserTest, ThisComputerIsLeftOutUnderItsAnnouncedAndPrettyNamesToo)
{
    // The daemon renamed "box" to "box-2" (another computer held the name); the user calls it
    // "Anna’s Laptop".
    backend->hostNames = {u"box-2"_s, u"box-2.local"_s};
    QStringList system{u"box"_s, u"box.local"_s, u"Anna\u2019s Laptop"_s};
    NetworkComputerBrowser subject(backend, clock, [&] { return system; });
    subject.start();

    latest(ssh)->reportResults({service(u"box-2"_s), service(u"Kim"_s)});
    latest(smb)->reportResults({service(u"BOX-2"_s, smb), service(u"box"_s, smb)});
    latest(rfb)->reportResults({service(u"Anna\u2019s Laptop"_s, rfb), service(u"ANNA\u2019S LAPTOP"_s, rfb)});
    settle();
    EXPECT_EQ(subject.computers(), (QList<Computer>{{u"Kim"_s, u"Kim.local"_s}}));

    // The names are asked again for every report: a rename during the search is seen.
    backend->hostNames = {u"box-3"_s, u"box-3.local"_s};
    system = {u"box"_s, u"box.local"_s};
    latest(ssh)->reportResults({service(u"box-3"_s), service(u"box-2"_s), service(u"Anna\u2019s Laptop"_s)});
    settle();
    EXPECT_EQ(subject.computers(), (QList<Computer>{{u"Anna\u2019s Laptop"_s, u"Annas-Laptop.local"_s},
                                                    {u"box-2"_s, u"box-2.local"_s},
                                                    {u"Kim"_s, u"Kim.local"_s}}));
}

TEST(NetworkComputerBrowserNames, OnlyPlainMulticastHostNamesAreTakenFromTheNetwork)
{
    const std::pair<QString, bool> cases[] = {
        {u"box.local"_s, true},           {u"Buero-Rechner.LOCAL"_s, true}, {u"a.b-2.local"_s, true},
        {u"local"_s, false},              {u".local"_s, false},             {u"box..local"_s, false},
        {u"-box.local"_s, false},         {u"box-.local"_s, false},         {u"box.local:80"_s, false},
        {u"my box.local"_s, false},       {u"user@box.local"_s, false},
        {u"box.example.com"_s, false},    {u"10.0.0.7"_s, false},           {QString(64, u'a') + u".local"_s, false},
        // Host names in UTF-8, as announced: letters of any script, in the form an address keeps.
        {u"b\u00fcr\u00f6-pc.local"_s, true}, {u"B\u00dcR\u00d6-PC.local"_s, true}, {u"stra\u00dfe.local"_s, true},
        {u"\u4e66\u623f.local"_s, true},      {u"\u0928\u092e\u0938\u094d\u0924\u0947.local"_s, true},
        {QString(31, QChar(0xfc)) + u"a.local"_s, true}, {QString(32, QChar(0xfc)) + u".local"_s, false},  // 63 and 64 bytes
        {u"bu\u0308ro.local"_s, false},        // not in normal form: an address would name "b\u00fcro"
        {u"\uff42\uff4f\uff58.local"_s, false},  // full-width letters: an address would name "box"
        {u"b\u00fcro\u200b.local"_s, false},   // an invisible character
        {u"b\u00fcro\uff0elocal"_s, false},    // a full-width dot
        {u"b\u00fc/ro.local"_s, false},         {u"b\u00fc%2fro.local"_s, false}, {u"b\u00fcro.local\u0000"_s, false},
        {u"-b\u00fcro.local"_s, false},         {u"\u00b2.local"_s, false},       {u"b\u00fcro.lokal"_s, false},
    };
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(NetworkComputerBrowser::isMulticastHostName(name), plain) << name.toStdString();
}

TEST(NetworkComputerBrowserNames, ThePrettyNameIsReadAsAnEnvironmentFileWritesIt)
{
    struct Case {
        const char* text;
        QString pretty;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Anna\xE2\x80\x99s Laptop\"\n", u"Anna\u2019s Laptop"_s},
        {"ICON_NAME=computer-laptop\nPRETTY_HOSTNAME='Kim \"K\" Studio'\nCHASSIS=laptop\n", u"Kim \"K\" Studio"_s},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ \\n\"", u"say \"hi\" \\ \\n"_s},
        {"PRETTY_HOSTNAME=Plain\\ Name  \n", u"Plain Name"_s},
        {"# PRETTY_HOSTNAME=commented\nDEPLOYMENT=home\n", QString()},
        {"PRETTY_HOSTNAME=\"\"\n", QString()},
        {"", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkComputerBrowser::prettyHostName(c.text), c.pretty) << c.text;

    TestSupport::TemporaryFolder folder;
    const QString path = folder.write(u"machine-info"_s, "PRETTY_HOSTNAME=\"Anna\xE2\x80\x99s Laptop\"\n");
    const QStringList system = NetworkComputerBrowser::systemOwnNames(path);
    EXPECT_TRUE(system.contains(u"Anna\u2019s Laptop"_s)) << system.join(u", "_s).toStdString();
    EXPECT_TRUE(system.contains(QSysInfo::machineHostName()));
    EXPECT_FALSE(NetworkComputerBrowser::systemOwnNames(folder.filePath(u"missing"_s)).contains(u"Anna\u2019s Laptop"_s));
}

TEST_F(NetworkComputerBrowserTest, TheActivePhaseEndsAfterEightSecondsWhileTheBrowsersRunOn)
{
    browser.start();
    report(ssh, denied());
    clock.advance(std::chrono::milliseconds(7999));
    EXPECT_TRUE(browser.isBrowsing());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(browser.isBrowsing());
    EXPECT_EQ(browser.runningTypes().size(), 4);

    // A stopped search leaves no timer behind, and a restarted one has its own eight seconds.
    browser.stop();
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    clock.advance(std::chrono::seconds(4));
    browser.start();
    clock.advance(std::chrono::seconds(7));
    EXPECT_TRUE(browser.isBrowsing());
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(browser.isBrowsing());
}

struct OutcomeCase {
    const char* name;
    std::vector<std::pair<QString, ServiceBrowserState>> reports;
    bool localNetworkDenied;
    std::optional<QString> browseFailure;
    bool isBrowsing;
    int running;
};

TEST_F(NetworkComputerBrowserTest, TheSearchEndsOnlyWhenAllFourTypesEnded)
{
    const std::optional<QString> cannotSearch = u"This computer could not search this network."_s;
    const auto otherWait = waiting(ServiceBrowserState::ErrorDomain::dnsService, -65563);
    const auto posixWait = waiting(ServiceBrowserState::ErrorDomain::posix, ServiceBrowserState::policyDeniedCode);
    const std::vector<OutcomeCase> cases = {
        {"two denied, two failed", {{companion, denied()}, {ssh, failed()}, {smb, denied()}, {rfb, failed()}},
         true, std::nullopt, false, 2},
        {"four failed", {{companion, failed()}, {ssh, failed()}, {smb, failed()}, {rfb, failed()}},
         false, cannotSearch, false, 0},
        {"four denied", {{companion, denied()}, {ssh, denied()}, {smb, denied()}, {rfb, denied()}},
         true, std::nullopt, false, 4},
        {"three denied, one running", {{companion, denied()}, {ssh, denied()}, {smb, denied()}, {rfb, ready()}},
         false, std::nullopt, true, 4},
        {"other waits are no denial", {{companion, denied()}, {ssh, denied()}, {smb, denied()}, {rfb, otherWait},
                                       {rfb, posixWait}},
         false, std::nullopt, true, 4},
        {"a ready type is taken out again", {{companion, denied()}, {ssh, denied()}, {smb, denied()},
                                             {companion, ready()}, {rfb, denied()}},
         false, std::nullopt, true, 4},
        {"the same type twice counts once", {{companion, failed()}, {ssh, failed()}, {smb, failed()}, {smb, failed()}},
         false, std::nullopt, true, 1},
    };
    for (const OutcomeCase& c : cases) {
        auto fake = std::make_shared<FakeServiceBrowserBackend>();
        ManualClock manual;
        NetworkComputerBrowser subject(fake, manual, names({}));
        subject.start();
        for (const auto& [type, state] : c.reports) {
            fake->latest(type)->reportState(state);
            settle();
        }
        EXPECT_EQ(subject.localNetworkDenied(), c.localNetworkDenied) << c.name;
        EXPECT_EQ(subject.browseFailure(), c.browseFailure) << c.name;
        EXPECT_EQ(subject.isBrowsing(), c.isBrowsing) << c.name;
        EXPECT_EQ(subject.runningTypes().size(), c.running) << c.name;
    }
}

TEST_F(NetworkComputerBrowserTest, AFailedBrowserIsCancelledAndDroppedWhileTheOthersGoOn)
{
    browser.start();
    const auto sshBrowser = latest(ssh);
    report(ssh, failed());
    EXPECT_TRUE(sshBrowser->cancelled);
    EXPECT_TRUE(sshBrowser->destroyed);
    EXPECT_EQ(browser.runningTypes(), (QStringList{companion, rfb, smb}));  // in key order
    EXPECT_FALSE(latest(smb)->cancelled);
}

TEST_F(NetworkComputerBrowserTest, ReportsOfAStoppedSearchAreIgnored)
{
    browser.start();
    const std::vector<std::shared_ptr<Record>> old = backend->records();
    report(companion, denied());
    browser.stop();
    browser.start();
    EXPECT_EQ(browser.sweepGeneration(), 3);
    ASSERT_EQ(backend->records().size(), 8u);

    for (const auto& record : old)
        record->reportState(failed());
    settle();
    EXPECT_FALSE(browser.localNetworkDenied());
    EXPECT_EQ(browser.browseFailure(), std::nullopt);
    EXPECT_TRUE(browser.isBrowsing());
    EXPECT_EQ(browser.runningTypes().size(), 4);

    // The new search counts only its own reports: the denial before the stop is forgotten.
    for (const QString& type : {ssh, smb, rfb})
        report(type, denied());
    EXPECT_FALSE(browser.localNetworkDenied());
    report(companion, denied());
    EXPECT_TRUE(browser.localNetworkDenied());

    // After a stop the flags stay until the next start, which clears them.
    browser.stop();
    EXPECT_TRUE(browser.localNetworkDenied());
    browser.start();
    EXPECT_FALSE(browser.localNetworkDenied());
}

TEST_F(NetworkComputerBrowserTest, ReportsAfterTheBrowserIsGoneAreHarmless)
{
    auto subject = std::make_unique<NetworkComputerBrowser>(backend, clock, names({}));
    subject->start();
    const auto record = latest(ssh);
    backend->holdUnnamed = true;
    record->reportResults({service(u"alpha"_s)});
    settle();
    record->reportState(failed());
    ASSERT_EQ(backend->resolverRecords().size(), 1u);
    const auto resolver = backend->resolverRecords().front();
    subject.reset();
    EXPECT_TRUE(record->destroyed);
    EXPECT_TRUE(resolver->cancelled);
    EXPECT_TRUE(resolver->destroyed);
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    record->reportResults({service(u"beta"_s)});
    resolver->answer(ServiceResolution{u"alpha.local"_s, {}, 22});
    settle();
}

}  // namespace
