// The runtime as a program: where it is found, the probes of its HTTP interface and the wait for
// it, the check at launch, its start as a child in a process group of its own with its host
// variable set, the lines of its error stream copied to the setup log, and its end.

#include "LocalAITestSupport.h"
#include "RuntimeProcessFixtures.h"

#include "BuildPaths.h"

#include "app/ProviderError.h"
#include "localai/LocalSetupError.h"
#include "localai/RuntimeListener.h"
#include "localai/RuntimeProcessRecord.h"
#include "support/Cancellation.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessHandle.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <map>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using namespace LocalAIProcessTest;

// ---- Fixtures --------------------------------------------------------------------------------

// A TCP server on 127.0.0.1 that drops its first `failures` connections without a word (the probe
// fails as it does against a runtime that is not up yet) and answers every later one with an empty
// 200 response. `onConnection` runs with the number of each connection as it is accepted.
class FlakyServer {
public:
    // Port 0 is left in the address, so the kernel picks a free one and getsockname reads it back;
    // tests running side by side cannot clash over a fixed number.
    explicit FlakyServer(int failures, std::function<void(int)> onConnection = {})
        : m_failures(failures), m_onConnection(std::move(onConnection))
    {
        // Close-on-exec keeps the listening socket out of the runtimes these tests start as child
        // processes; a child that inherited it would hold the port open after the server is gone.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the test server could not listen");
        // The kernel gives the port in network byte order; baseUrl() needs it in host order.
        m_port = ntohs(address.sin_port);
        // The thread starts last, once the socket and the port are set, because serve() uses the
        // members from its first instruction on.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the shutdown makes the accept in serve() fail and so ends the loop, the
    // join waits for that, and only then is the descriptor closed. Closing it first would free its
    // number while the thread could still be calling accept on it.
    ~FlakyServer()
    {
        ::shutdown(m_socket, SHUT_RDWR);  // ends the blocking accept
        m_thread.join();
        ::close(m_socket);
    }
    QUrl baseUrl() const { return QUrl(u"http://127.0.0.1:"_s + QString::number(m_port)); }
    // Read by the test while the server's thread counts, hence the atomic.
    int connections() const { return m_connections.load(); }

private:
    // Serves one connection at a time on a single thread, so the numbers follow the order of
    // acceptance and `onConnection` does not run twice at once.
    void serve()
    {
        for (;;) {
            const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                // An accept interrupted by a signal handler is tried again; any other failure, the
                // one the destructor's shutdown causes included, ends the thread.
                if (errno == EINTR)
                    continue;
                return;
            }
            // Counted before the connection is answered or dropped, so a client that has seen
            // either outcome finds its own connection already in connections().
            const int number = ++m_connections;
            if (m_onConnection)
                m_onConnection(number);
            // With three failures, connections 1, 2 and 3 go straight to the close below without a
            // byte, and connection 4 is the first to be answered.
            if (number > m_failures) {
                char request[4096];
                QByteArray head;
                // The request is read up to the blank line that ends its head before the answer
                // goes out. Closing a socket with unread bytes resets the connection, and the
                // client could then lose the answer. A client that hangs up early ends the loop
                // too.
                while (!head.contains("\r\n\r\n")) {
                    const ssize_t got = ::recv(connection, request, sizeof request, 0);
                    if (got <= 0)
                        break;
                    head.append(request, qsizetype(got));
                }
                // The length sent is one less than the array's, which leaves out the closing NUL.
                // MSG_NOSIGNAL turns a client that has already gone into an ignored error; without
                // it SIGPIPE would end the whole test program.
                static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!::send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    // How many connections, counted from the first, are dropped; 0 answers them all.
    int m_failures;
    std::function<void(int)> m_onConnection;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// Gives the digest in lower-case hex, the form the tests put in as the pin of an executable.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Gives a copy of the provider error held by `error`, and nothing both for a null pointer and for
// an exception of another type. A test that has to tell those two apart must therefore check
// `error` itself as well.
std::optional<ProviderError> providerErrorOf(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        return providerError;
    } catch (...) {
    }
    return std::nullopt;
}

// Compared with both the error thrown at launch and the warning the service keeps afterwards, so
// the two have to stay word for word the same.
const QString launchCheckText =
    u"The local AI runtime on this computer was not the one Lumaret installed, so it was removed. Set up local AI "
    u"again to reinstall it."_s;

// A runtime that stays up until it is ended.
const QByteArray sleepingRuntime = "#!/bin/sh\nexec sleep 600\n";

// ---- Finding the runtime ---------------------------------------------------------------------

TEST(RuntimeProcessTest, FindsTheFirstExecutablePlaceThenTheManagedCopy)
{
    // The places lie in a folder of their own, apart from the fixture's, where the managed copy
    // goes.
    const TestSupport::TemporaryFolder places;
    const QString first = places.filePath(u"first/ollama"_s);
    const QString second = places.filePath(u"second/ollama"_s);
    const QString third = places.filePath(u"third/ollama"_s);
    // The adjustment runs inside the fixture's constructor, before the service is made from the
    // environment; changing the environment later would not go through this path.
    ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
        environment.runtimePlaces = {first, second, third};
    });
    LocalModelService& service = *fixture.service;

    // The same service is asked again after each change on disk below, so an answer remembered
    // from an earlier call would fail the test.
    EXPECT_EQ(service.findRuntime(), std::nullopt) << "nothing anywhere";

    writeExecutable(service.managedRuntimePath(), sleepingRuntime);
    EXPECT_EQ(service.findRuntime(), service.managedRuntimePath()) << "only the managed copy";

    // The last of the three places is filled first, to show that even the lowest of them beats the
    // managed copy.
    writeExecutable(third, sleepingRuntime);
    EXPECT_EQ(service.findRuntime(), third) << "a runtime of this computer comes before the managed copy";

    // A file that is not executable, and a folder (which is "executable"), are skipped.
    places.write(u"first/ollama"_s, sleepingRuntime);
    ::chmod(QFile::encodeName(first).constData(), 0644);
    // A folder normally carries the execute permission, so a test of that permission alone would
    // take this one for a runtime.
    QDir().mkpath(second);
    EXPECT_EQ(service.findRuntime(), third);

    ::chmod(QFile::encodeName(first).constData(), 0755);
    // The third place still holds a runtime here, so this answer comes from the order of the list
    // and not from a lack of other choices.
    EXPECT_EQ(service.findRuntime(), first) << "the places are searched in their order";
}

// After the fixed places and the managed copy, "ollama" in the folders of the user's PATH: only a
// regular file (or a link to one) the user may run, and only in an absolute folder.
TEST(RuntimeProcessTest, ARuntimeOnlyOnThePathIsFoundAfterTheFixedPlacesAndTheManagedCopy)
{
    // The expected result is given by name because the paths themselves are known only once a case
    // has its temporary folder and its service.
    enum class Where { nowhere, fixed, managed, firstOnPath, secondOnPath, linkOnPath };
    struct Case {
        const char* name;
        // Receives the path of the managed copy as an argument, since that comes from a service
        // made after this table.
        std::function<void(const TestSupport::TemporaryFolder&, const QString& managed)> prepare;
        QStringList path;  // folders under the temporary folder; "." stays relative
        Where found;
    };
    // Taken by reference in the cases below, which all run before it goes out of scope.
    const auto executable = [](const TestSupport::TemporaryFolder& folder, const QString& relative) {
        writeExecutable(folder.filePath(relative), sleepingRuntime);
    };
    // Each case changes one thing: which places hold a runtime, or what kind of entry stands under
    // the name. The last one passes both "." and an empty string as folders of the path, two ways
    // of saying the current folder.
    const Case cases[] = {
        {"a fixed place and the path",
         [&](const auto& f, const QString&) {
             executable(f, u"fixed/ollama"_s);
             executable(f, u"local/bin/ollama"_s);
         },
         {u"local/bin"_s}, Where::fixed},
        {"only on the path", [&](const auto& f, const QString&) { executable(f, u"local/bin/ollama"_s); },
         {u"local/bin"_s}, Where::firstOnPath},
        {"the managed copy and the path",
         [&](const auto& f, const QString& managed) {
             writeExecutable(managed, sleepingRuntime);
             executable(f, u"local/bin/ollama"_s);
         },
         {u"local/bin"_s}, Where::managed},
        {"the second folder of the path", [&](const auto& f, const QString&) { executable(f, u"opt/bin/ollama"_s); },
         {u"local/bin"_s, u"opt/bin"_s}, Where::secondOnPath},
        {"not executable",
         [&](const auto& f, const QString&) {
             f.write(u"local/bin/ollama"_s, sleepingRuntime);
             ::chmod(QFile::encodeName(f.filePath(u"local/bin/ollama"_s)).constData(), 0644);
         },
         {u"local/bin"_s}, Where::nowhere},
        {"a folder named ollama",
         [&](const auto& f, const QString&) {
             QDir().mkpath(f.filePath(u"local/bin/ollama"_s));
             ::chmod(QFile::encodeName(f.filePath(u"local/bin/ollama"_s)).constData(), 0755);
         },
         {u"local/bin"_s}, Where::nowhere},
        {"a link to an executable",
         [&](const auto& f, const QString&) {
             executable(f, u"versions/ollama-0.34"_s);
             QDir().mkpath(f.filePath(u"local/bin"_s));
             // The path expected later is that of the link and not that of the file it leads to,
             // so the search must not resolve what it returns.
             QFile::link(f.filePath(u"versions/ollama-0.34"_s), f.filePath(u"local/bin/ollama"_s));
         },
         {u"local/bin"_s}, Where::linkOnPath},
        {"a link that leads nowhere",
         [&](const auto& f, const QString&) {
             // The folder of the path exists and the link's name is there; only its target is
             // missing, so a search that looked at the names alone would be caught.
             QDir().mkpath(f.filePath(u"local/bin"_s));
             QFile::link(f.filePath(u"versions/gone"_s), f.filePath(u"local/bin/ollama"_s));
         },
         {u"local/bin"_s}, Where::nowhere},
        {"a relative folder of the path, where the program runs",
         [&](const auto& f, const QString&) { executable(f, u"ollama"_s); }, {u"."_s, u""_s}, Where::nowhere},
    };
    // The current folder belongs to the whole process, so it is remembered here and put back in
    // each round.
    const QString workingFolder = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::TemporaryFolder places;
        // Folders become absolute under this round's temporary folder: "opt/bin" turns into the
        // full path of opt/bin in `places`. The "." and the empty entry are passed on as they are,
        // because being relative is what their case is about.
        QStringList searchPath;
        for (const QString& folder : c.path)
            searchPath.append(folder == u"."_s || folder.isEmpty() ? folder : places.filePath(folder));
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
            environment.runtimePlaces = {places.filePath(u"fixed/ollama"_s)};
            environment.searchPath = searchPath;
        });
        LocalModelService& service = *fixture.service;
        // Comes after the fixture, which supplies the managed path, and before the search that has
        // to find the files.
        c.prepare(places, service.managedRuntimePath());
        // Running from the folder that holds the case's files gives the relative case its meaning:
        // an executable "ollama" really lies in the current folder there, so a search that
        // accepted relative entries would find it.
        ASSERT_TRUE(QDir::setCurrent(places.path()));
        const std::optional<QString> found = service.findRuntime();
        // Put back before the check and before `places` is removed, so the process is not left in
        // a deleted folder for the tests that follow.
        QDir::setCurrent(workingFolder);
        // Built anew in each round since the paths change with the folders. The link and the first
        // folder of the path share one expected path; they differ only in what stands there.
        const std::map<Where, std::optional<QString>> expected{
            {Where::nowhere, std::nullopt},
            {Where::fixed, places.filePath(u"fixed/ollama"_s)},
            {Where::managed, service.managedRuntimePath()},
            {Where::firstOnPath, places.filePath(u"local/bin/ollama"_s)},
            {Where::secondOnPath, places.filePath(u"opt/bin/ollama"_s)},
            {Where::linkOnPath, places.filePath(u"local/bin/ollama"_s)},
        };
        EXPECT_EQ(found, expected.at(c.found));
    }
}

// What the set-up offer says before the click: a runtime of this computer is used, the verified
// download installs one, and without either the user is asked for one. A copy Lumaret installed
// counts only while the build can check it.
TEST(RuntimeProcessTest, TheOfferNamesHowTheSetupComesByTheRuntime)
{
    using Offer = LocalModelService::RuntimeOffer;
    // Three independent facts decide the offer. An installed runtime wins whether or not there is
    // a download, while a managed copy needs the pins before it counts.
    struct Case {
        const char* name;
        bool pinned;        // the build has the runtime's verified download
        bool installed;     // a runtime in one of this computer's places
        bool managedCopy;   // a copy Lumaret installed earlier
        Offer offer;
    };
    const Case cases[] = {
        {"nothing, no download", false, false, false, Offer::none},
        {"nothing, with the download", true, false, false, Offer::download},
        {"installed, no download", false, true, false, Offer::installed},
        {"installed, with the download", true, true, false, Offer::installed},
        {"a managed copy the build cannot check", false, false, true, Offer::none},
        {"a managed copy the build checks", true, false, true, Offer::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::TemporaryFolder places;
        const QString place = places.filePath(u"bin/ollama"_s);
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
            environment.runtimePlaces = {place};
            // These digests match none of the files written here. The managed copy is still
            // offered as installed when they are set, so the offer depends on the pins being there
            // and not on a comparison with the file; the comparison belongs to the start.
            if (c.pinned) {
                environment.release.archiveSha256 = QString(64, u'a');
                environment.release.executableSha256 = QString(64, u'b');
            }
        });
        LocalModelService& service = *fixture.service;
        if (c.installed)
            writeExecutable(place, sleepingRuntime);
        if (c.managedCopy)
            writeExecutable(service.managedRuntimePath(), sleepingRuntime);
        // Only the offer is asked for; no runtime is started in this test.
        EXPECT_EQ(service.runtimeOffer(), c.offer);
    }
}

// ---- Probes ----------------------------------------------------------------------------------

TEST(RuntimeProcessTest, AnyHttpAnswerMeansTheServerIsUp)
{
    // A success, a client error and a server error stand for the range of answers; the probe must
    // treat them alike.
    for (const int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        TestSupport::LoopbackHttpServer server;
        // The body is deliberately no valid list, so a probe that tried to parse it would report
        // the server as down.
        server.get("/api/tags", [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content("not a model list", "text/plain");
        });
        server.start();
        ServiceFixture fixture(server.baseUrl());
        // The probe runs on a worker thread with a stop token, as the other blocking calls of the
        // service do in these tests.
        EXPECT_TRUE(LocalAITest::onWorker([&](std::stop_token stop) { return fixture.service->isServerUp(stop); }));
        // One probe makes one request. This has to hold before front() is called below, which an
        // empty list does not allow.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests().front().method, "GET");
        EXPECT_EQ(server.requests().front().path, "/api/tags");
    }

    // Nothing listening, or a connection dropped without an answer.
    ServiceFixture closed(QUrl(u"http://127.0.0.1:"_s + QString::number(freePort())));
    EXPECT_FALSE(LocalAITest::onWorker([&](std::stop_token stop) { return closed.service->isServerUp(stop); }));
    // A thousand failures is far more than the probes made here, so this server drops every
    // connection it gets.
    FlakyServer dropping(1000);
    ServiceFixture dropped(dropping.baseUrl());
    EXPECT_FALSE(LocalAITest::onWorker([&](std::stop_token stop) { return dropped.service->isServerUp(stop); }));
    // The dropped connection must not be tried again within a single probe; the repeating is left
    // to waitForServer, whose counts in the next test depend on it.
    EXPECT_EQ(dropping.connections(), 1);
}

// Counts the connections at the server and reads the time off the manual clock, so the number of
// probes and the length of the pauses can be compared exactly rather than within a tolerance.
TEST(RuntimeProcessTest, WaitForServerProbesUntilAnAnswerWithAPauseAfterEachFailure)
{
    struct Case {
        int failures;
        int attempts;
        bool answers;
    };
    // The edges are an answer at the first probe, an answer at the very last attempt allowed (3
    // failures, 4 attempts), attempts that run out (5 and 5), and no attempts at all, which is
    // still a timeout although nothing was probed.
    for (const Case c : {Case{0, 30, true}, Case{3, 30, true}, Case{3, 4, true}, Case{5, 5, false},
                         Case{1000, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures, " << c.attempts << " attempts");
        FlakyServer server(c.failures);
        ServiceFixture fixture(server.baseUrl());
        // The manual clock's own time, not the computer's: the waits of the service show up as a
        // difference on it.
        const Clock::Instant start = fixture.clock.monotonicNow();
        const std::exception_ptr error =
            errorOf([&](std::stop_token stop) { fixture.service->waitForServer(c.attempts, stop); });
        // The probes that fail are limited both by the server and by the attempts. For 3 failures
        // and 4 attempts that is 3, so 4 connections and 1500 ms; for 5 and 5 it is 5 connections
        // and 2500 ms, the pause after the last failure included; for 1000 and 0 it is none and 0
        // ms.
        const int failedProbes = std::min(c.failures, c.attempts);
        EXPECT_EQ(server.connections(), c.answers ? failedProbes + 1 : failedProbes);
        EXPECT_EQ(fixture.clock.monotonicNow() - start, failedProbes * 500ms);
        if (c.answers) {
            EXPECT_FALSE(error);
        } else {
            // Asserted first, because the next line reads the kind out of the optional.
            ASSERT_TRUE(providerErrorOf(error));
            EXPECT_EQ(providerErrorOf(error)->kind(), ProviderError::Kind::networkTimeout);
        }
    }
}

// Both ways to cancel use a server that answers none of these probes, so the wait can end only by
// the cancellation or by running out of attempts, and the checks tell these two apart.
TEST(RuntimeProcessTest, ACancelledWaitEndsAsACancellationNeverAsATimeout)
{
    // Cancelled before it begins: not a single probe.
    {
        FlakyServer server(1000);
        ServiceFixture fixture(server.baseUrl());
        std::stop_source stopped;
        // Requested before the work begins, so the wait gets a token that is already stopped.
        stopped.request_stop();
        const std::exception_ptr error =
            errorOf([&](std::stop_token stop) { fixture.service->waitForServer(30, stop); }, stopped.get_token());
        EXPECT_TRUE(isCancellation(error));
        EXPECT_EQ(server.connections(), 0);
    }
    // Cancelled while the second probe runs: no third probe. With two attempts the cancel falls in
    // the pause after the last one, and still ends as a cancellation.
    for (const int attempts : {30, 2}) {
        SCOPED_TRACE(attempts);
        // Declared before the server, so it is destroyed after the server's thread has been
        // joined; the callback below refers to it from that thread.
        std::stop_source cancel;
        // The callback runs before the connection is dropped, so the stop is already requested
        // when the second probe sees its failure. That makes the moment of the cancel the same in
        // each run.
        FlakyServer server(1000, [&](int connection) {
            if (connection == 2)
                cancel.request_stop();
        });
        ServiceFixture fixture(server.baseUrl());
        const std::exception_ptr error =
            errorOf([&](std::stop_token stop) { fixture.service->waitForServer(attempts, stop); }, cancel.get_token());
        EXPECT_TRUE(isCancellation(error));
        // The timeout of the wait is a provider error, so none may come out here, not even with
        // two attempts, where the attempts are used up as well.
        EXPECT_FALSE(providerErrorOf(error));
        // Two in both rounds: with 30 attempts the cancel prevents the third probe, with 2 there
        // is none left to make.
        EXPECT_EQ(server.connections(), 2);
    }
}

// ---- The error stream ------------------------------------------------------------------------

TEST(RuntimeProcessTest, CopiesTheFirstTellingLineOfAnErrorStreamChunk)
{
    const auto lines = [](int count, const QByteArray& line) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += line + "\n";
        return text;
    };
    // The marker and its space are 12 characters, and 488 more make 500, well over the 300 that
    // are kept.
    const QByteArray longLine = "level=ERROR " + QByteArray(488, 'x');
    struct Case {
        const char* name;
        QByteArray chunk;
        std::optional<QString> line;
    };
    // The earliest line with a marker wins, whatever its level, as the first case shows with a
    // warning before an error. The limit of 300 applies to the line without the "runtime: "
    // prefix: "key " is 4 characters and 296 accented ones follow, though those take 592 bytes.
    // Bytes that are not valid UTF-8 rule out the whole chunk, even when they come after a
    // complete line with a marker.
    const Case cases[] = {
        {"third line warns, fifth line errs",
         "time=1 level=INFO msg=a\ntime=2 level=INFO msg=b\ntime=3 level=WARN msg=c\ntime=4 level=INFO\n"
         "time=5 level=ERROR msg=e\n",
         u"runtime: time=3 level=WARN msg=c"_s},
        {"the key marker", "listening\nYour new public key is:\n\nssh-ed25519 AAAA\n",
         u"runtime: Your new public key is:"_s},
        {"markers are case-sensitive", "level=error\nlevel=Warn\nKEY\n", std::nullopt},
        {"a marker on the 20th line", lines(19, "plain") + "level=WARN twentieth\n",
         u"runtime: level=WARN twentieth"_s},
        {"a marker first on the 21st line", lines(20, "plain") + "level=WARN twenty-first\n", std::nullopt},
        {"empty lines are not counted", lines(19, "plain") + "\n\n\n" + "level=WARN twentieth\n",
         u"runtime: level=WARN twentieth"_s},
        {"a 500-character line is cut to 300", longLine + "\n",
         u"runtime: "_s + QString::fromLatin1(longLine.left(300))},
        {"characters, not bytes, are counted", "key " + QByteArray("\xc3\xa9").repeated(400),
         u"runtime: key "_s + QString(296, QChar(0xe9))},
        {"no line feed at the end", "level=WARN last", u"runtime: level=WARN last"_s},
        {"carriage returns stay", "level=WARN a\r\n", u"runtime: level=WARN a\r"_s},
        {"invalid UTF-8", "level=ERROR \xff\xfe broken\n", std::nullopt},
        {"a cut character at the end", "level=ERROR ok\n\xc3", std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"only line feeds", "\n\n\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A static function of the chunk alone, so no service or process is needed here.
        EXPECT_EQ(LocalModelService::runtimeStderrLine(c.chunk), c.line);
    }
}

// ---- The check at launch ---------------------------------------------------------------------

TEST(RuntimeProcessTest, AManagedRuntimeThatNoLongerMatchesItsPinIsDeletedAndNotStarted)
{
    // Differs from the script written below only by a shell comment. Both would run alike, so
    // nothing but the digest can lead to the refusal.
    const QByteArray genuine = "#!/bin/sh\n# the build the pin names\nexec sleep 600\n";
    ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
        environment.release.archiveSha256 = QString(64, u'a');
        environment.release.executableSha256 = sha256(genuine);
    });
    LocalModelService& service = *fixture.service;
    // The bytes on disk are those of the other script, so their digest is not the one pinned
    // above.
    const QString managed = writeExecutable(service.managedRuntimePath(), sleepingRuntime);
    // A library in the runtime's data folder, there to show how far the deletion reaches.
    const QString sibling = fixture.folder.write(u"data/Zaravel/runtime/lib/libggml.so"_s, "library");

    const std::exception_ptr error = errorOf([&](std::stop_token stop) { service.startRuntime(managed, stop); });

    ASSERT_TRUE(providerErrorOf(error));
    // Compared as a whole error, so a change of its kind or of its text fails here.
    EXPECT_EQ(*providerErrorOf(error), ProviderError::localSetupFailed(launchCheckText));
    EXPECT_FALSE(QFile::exists(managed));
    EXPECT_TRUE(QFile::exists(sibling)) << "only the executable is removed";
    // The warning outlives the error that was thrown: it can still be read from the service after
    // the start has failed.
    EXPECT_EQ(service.integrityWarning(), launchCheckText);
    EXPECT_EQ(service.serveProcess(), nullptr);
    // The failure is recorded twice, with a small first letter in the setup log and a capital one
    // in the program's log; both texts are matched in full.
    EXPECT_TRUE(fixture.breadcrumbs.lines().contains(u"managed runtime failed verification at launch; deleted"_s));
    EXPECT_TRUE(fixture.log.lines().contains(u"Managed runtime failed verification at launch; deleted"_s));
}

// Having no digest to compare with is not the same as a digest that differs. The start is refused
// in both cases, but here the file stays and no warning is kept, because nothing has shown the
// copy to be wrong.
TEST(RuntimeProcessTest, AManagedRuntimeWithoutConfiguredPinsIsRefusedButKept)
{
    ServiceFixture fixture;  // the release has empty digests
    LocalModelService& service = *fixture.service;
    const QString managed = writeExecutable(service.managedRuntimePath(), sleepingRuntime);

    const std::exception_ptr error = errorOf([&](std::stop_token stop) { service.startRuntime(managed, stop); });

    ASSERT_TRUE(providerErrorOf(error));
    // This text differs from the one for a failed check, so the user is told about the build and
    // not about a changed file.
    EXPECT_EQ(*providerErrorOf(error),
              ProviderError::localSetupFailed(
                  u"This build of Lumaret has no verified local AI runtime configured, so it won't start the copy "
                  u"it finds. Set up a runtime yourself, or add your own AI service in Settings → AI."_s));
    EXPECT_TRUE(QFile::exists(managed));
    EXPECT_EQ(service.integrityWarning(), std::nullopt);
    EXPECT_EQ(service.serveProcess(), nullptr);
}

// The counterpart of the two refusals: the same script is written, but this time the pin is taken
// from its own bytes.
TEST(RuntimeProcessTest, AManagedRuntimeThatMatchesItsPinStarts)
{
    ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
        environment.release.archiveSha256 = QString(64, u'a');
        environment.release.executableSha256 = sha256(sleepingRuntime).toUpper();  // compared in any case
    });
    LocalModelService& service = *fixture.service;
    const QString managed = writeExecutable(service.managedRuntimePath(), sleepingRuntime);

    // errorOf gives a null pointer when the work ends without an exception, which counts as false
    // here.
    EXPECT_FALSE(errorOf([&](std::stop_token stop) { service.startRuntime(managed, stop); }));
    // The process left running needs no stop in this test: the fixture's destructor calls
    // stopRuntime with no grace.
    ASSERT_NE(service.serveProcess(), nullptr);
    EXPECT_EQ(service.serveProcess()->state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(managed));
    EXPECT_TRUE(fixture.log.lines().contains(u"Started managed local AI runtime"_s));
}

// A runtime from one of the computer's places is compared with the pin only to describe it. A
// mismatch changes the line in the log, but neither stops the start nor removes the file.
TEST(RuntimeProcessTest, ARuntimeThisComputerAlreadyHadStartsAndOnlyItsDescriptionIsLogged)
{
    const QByteArray pinnedBuild = "#!/bin/sh\n# the build the pin names\nexec sleep 600\n";
    struct Case {
        QByteArray bytes;
        const char* description;
    };
    // The pin below is the digest of `pinnedBuild` in both rounds. The first script does not match
    // it and gets the description of an unknown build; the second matches and gets the other one.
    for (const Case& c : {Case{sleepingRuntime, "not signed by a known developer"},
                          Case{pinnedBuild, "signed by Ollama"}}) {
        SCOPED_TRACE(c.description);
        const TestSupport::TemporaryFolder places;
        const QString installed = writeExecutable(places.filePath(u"bin/ollama"_s), c.bytes);
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
            environment.runtimePlaces = {installed};
            environment.release.archiveSha256 = QString(64, u'a');
            environment.release.executableSha256 = sha256(pinnedBuild);
        });
        LocalModelService& service = *fixture.service;
        // A managed copy that would fail its check is not looked at.
        writeExecutable(service.managedRuntimePath(), "#!/bin/sh\nexit 9\n");
        // Makes sure that the path started next is the one the service itself would choose,
        // although a managed copy exists too.
        ASSERT_EQ(service.findRuntime(), installed);

        EXPECT_FALSE(errorOf([&](std::stop_token stop) { service.startRuntime(installed, stop); }));
        ASSERT_NE(service.serveProcess(), nullptr);
        // The managed copy does not match the pin, so a check at launch would have deleted it;
        // that it is still there shows it was left alone.
        EXPECT_TRUE(QFile::exists(service.managedRuntimePath()));
        EXPECT_EQ(service.integrityWarning(), std::nullopt);
        const QStringList log = fixture.log.lines();
        EXPECT_TRUE(log.contains(u"Starting a runtime this computer already had (%1)"_s.arg(QLatin1String(c.description))))
            << log.join(u'\n').toStdString();
        EXPECT_TRUE(log.contains(u"Started managed local AI runtime"_s));
    }
}

// Separates a program that the system cannot run from one that the service refuses. The former
// must not look like a failed check, nor leave a warning or a process behind.
TEST(RuntimeProcessTest, ALaunchThatFailsIsALaunchErrorAndStoresNothing)
{
    const TestSupport::TemporaryFolder places;
    // Executable, but its interpreter does not exist: the program cannot be started.
    const QString broken = writeExecutable(places.filePath(u"bin/ollama"_s), "#!/nonexistent/interpreter\n");
    ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
        environment.runtimePlaces = {broken};
    });
    LocalModelService& service = *fixture.service;

    const std::exception_ptr error = errorOf([&](std::stop_token stop) { service.startRuntime(broken, stop); });
    // Checked by itself first: the two negative checks that follow would also pass if nothing had
    // been thrown.
    ASSERT_TRUE(error);
    EXPECT_FALSE(providerErrorOf(error)) << "a launch error is not a failed launch check";
    EXPECT_FALSE(isCancellation(error));
    // The exception is thrown again to learn its type and to see that its message is not empty; an
    // exception of another type is reported as a failure of the test.
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& launchError) {
        EXPECT_NE(std::string(launchError.what()), "");
    } catch (...) {
        ADD_FAILURE() << "the launch error is not a runtime error";
    }
    // The failed start must not leave its process object behind, since a process held here means a
    // runtime in use to the callers of serveProcess().
    EXPECT_EQ(service.serveProcess(), nullptr);
    EXPECT_EQ(service.integrityWarning(), std::nullopt);
}

// ---- The child process -----------------------------------------------------------------------

// Restores an environment variable of this process when it goes.
class EnvironmentVariable {
public:
    // The old state is read in the initializers, which run before the body overwrites the
    // variable. Whether it was set is kept apart from its value, because qgetenv gives empty bytes
    // for an unset variable as well as for an empty one.
    EnvironmentVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    // A variable that was not set before is removed again rather than set to an empty value, which
    // a child process could tell apart.
    ~EnvironmentVariable()
    {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object, as a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_previous;
};

TEST(RuntimeProcessTest, TheRuntimeRunsInItsOwnGroupWithItsHostVariableAndEndsWithIt)
{
    // Set before the service is made, so the child would inherit a wrong address unless the start
    // replaces it. Being declared first, it is restored after the fixture has ended its runtime.
    const EnvironmentVariable inherited("OLLAMA_HOST", "0.0.0.0:9999");
    // Chosen beforehand because the service's address, the owner check and the variable expected
    // in the child must all carry the same number.
    const int port = freePort();
    const QString program = QString::fromUtf8(FAKE_RUNTIME_PROGRAM);
    ServiceFixture fixture(QUrl(u"http://127.0.0.1:"_s + QString::number(port)),
                           [&](LocalModelService::Environment& environment) {
                               environment.runtimePlaces = {program};
                               // The kernel's own tables decide whether the server is trusted.
                               environment.listenerOwner = [port] { return RuntimeListener::owner(quint16(port)); };
                               environment.currentUser = uint(::getuid());
                           });
    LocalModelService& service = *fixture.service;
    // Shows that the test's program is what the service itself finds, before it is started by its
    // path.
    ASSERT_EQ(service.findRuntime(), program);

    ASSERT_FALSE(errorOf([&](std::stop_token stop) { service.startRuntime(program, stop); }));
    ASSERT_NE(service.serveProcess(), nullptr);
    // Kept now because serveProcess() is null after the stop, while the checks at the end still
    // need the number.
    const pid_t pid = pid_t(service.serveProcess()->processId());
    ASSERT_GT(pid, 0);

    // The kernel shows here the environment the process was given when its program began, as
    // entries divided by NUL bytes.
    QFile environ(u"/proc/"_s + QString::number(pid) + u"/environ"_s);
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    const QList<QByteArray> variables = environ.readAll().split('\0');
    EXPECT_TRUE(variables.contains("OLLAMA_HOST=127.0.0.1:" + QByteArray::number(port)));
    // An environment block can hold the same name twice, so finding the right entry is not enough:
    // the inherited one must be gone.
    EXPECT_FALSE(variables.contains("OLLAMA_HOST=0.0.0.0:9999"));
    // A group bears the number of its leader, so the two being equal means that signals to this
    // group do not reach the test's own.
    EXPECT_EQ(::getpgid(pid), pid) << "the runtime leads a process group of its own";

    // The fake writes a warning line to its error stream once it listens; it reaches the setup log.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        // The log may hold other lines as well, so the search looks for the prefix together with
        // the level rather than at a fixed position.
        for (const QString& line : fixture.breadcrumbs.lines()) {
            if (line.startsWith(u"runtime: "_s) && line.contains(u"level=WARN"_s))
                return true;
        }
        return false;
    }));
    // The warning line seen above comes once the fake listens, so the wait has a server to find.
    EXPECT_FALSE(errorOf([&](std::stop_token stop) { service.waitForServer(30, stop); }));
    EXPECT_TRUE(service.isListenerTrusted());

    // The record names this very process, for the owner's eyes only.
    const QString recordPath = service.runtimeRecordFilePath();
    const std::optional<RuntimeProcessRecord::Record> recorded = RuntimeProcessRecord::read(recordPath);
    ASSERT_TRUE(recorded);
    // Describing the live process again must give the same record, which compares all of its
    // fields at once.
    EXPECT_EQ(recorded, RuntimeProcessRecord::describe(pid));
    // Links are resolved on both sides, so a build folder reached through a link does not make the
    // same program look like two.
    EXPECT_EQ(QFileInfo(recorded->program).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(recordPath).constData(), &info), 0);
    // The mask keeps the special bits along with the usual nine, so the mode must be exactly read
    // and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    service.stopRuntime(5s);
    EXPECT_EQ(service.serveProcess(), nullptr);
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
    // existing, so a failure here means that it was also reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the runtime is gone and reaped";
    EXPECT_FALSE(LocalAITest::onWorker([&](std::stop_token stop) { return service.isServerUp(stop); }));
    EXPECT_FALSE(QFile::exists(recordPath)) << "no later run looks for a runtime that was ended";
}

// ---- A runtime that outlives the run that started it ----------------------------------------

// However the program that started the runtime ends, even killed or crashed with no word to anyone,
// the runtime ends with it. The program started it from a worker thread that was gone before the
// kill: the runtime is tied to the program, not to the thread that asked for it.
TEST(RuntimeProcessTest, TheRuntimeEndsWhenTheProgramThatStartedItIsKilled)
{
    // SIGKILL cannot be caught at all, and SIGSEGV stands for a crash; neither gives the program
    // an orderly end in which it could stop the runtime itself.
    for (const int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(strsignal(signal));
        const TestSupport::TemporaryFolder folder;
        const int port = freePort();
        // The runtime is started by this program and not by the test, which makes it a grandchild
        // that the test can watch but not wait for as a parent would.
        QProcess parent;
        parent.setWorkingDirectory(folder.path());
        // The error output goes through to the test's own, where a failure can be read, while the
        // standard output stays a pipe for the line with the process number.
        parent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        parent.start(QString::fromUtf8(RUNTIME_PARENT_PROGRAM),
                     {QString::fromUtf8(FAKE_RUNTIME_PROGRAM), QString::number(port), folder.path()});
        ASSERT_TRUE(parent.waitForStarted(30000));
        // Also ends when the program has stopped, so one that fails early shows up in the check
        // below at once instead of after the full wait.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return parent.canReadLine() || parent.state() != QProcess::Running; }));
        // Without a line to read the text is empty and converts to 0, which the next check
        // refuses.
        const pid_t pid = pid_t(parent.readLine().trimmed().toInt());
        ASSERT_GT(pid, 0) << "the program could not start the runtime";
        // Taken hold of before the program is killed, so that the end of the runtime can be
        // observed; it also kills the runtime if a check below leaves the test early.
        const TestProcess runtime(pid);
        ASSERT_TRUE(runtime.isValid());

        // The worker that started it is gone; the runtime is not, and answers.
        EXPECT_FALSE(runtime.hasEnded());
        // This service started nothing: it only lends its probe, aimed at the port of the other
        // program's runtime.
        ServiceFixture probe(QUrl(u"http://127.0.0.1:"_s + QString::number(port)));
        EXPECT_TRUE(LocalAITest::onWorker([&](std::stop_token stop) { return probe.service->isServerUp(stop); }));
        EXPECT_FALSE(runtime.hasEnded());

        ASSERT_EQ(::kill(pid_t(parent.processId()), signal), 0);
        // Ended by the signal (under a sanitizer, whose handler reports the crash, with an exit).
        ASSERT_TRUE(parent.waitForFinished(30000));
        // The end follows the death of the program without any call from here, so it is waited for
        // and not expected at once.
        EXPECT_TRUE(runtime.waitForEnd(20s)) << "the runtime outlived the program that started it";
    }
}

// At start, the runtime an earlier run started and left running is taken as this run's own and
// ended at quit; only that very process is, known by its number, start time and boot (the program
// it runs may have handed over to another since): a runtime the user started (no record, or a
// record that names another process) is never ended. A record that names no runtime any more is
// removed, and the log says why.
TEST(RuntimeProcessTest, OnlyTheRuntimeAnEarlierRunStartedIsTakenOverAndEndedAtQuit)
{
    using Record = RuntimeProcessRecord::Record;
    enum class Recorded { nothing, exactly, unreadable };
    struct Case {
        const char* name;
        Recorded recorded;
        // Changes one field of a true description of the running process, so the outcome of a case
        // rests on that field alone; an empty function leaves the record exact.
        std::function<void(Record&)> change;  // of the record written, before it is written
        bool onAnotherPort;                   // the service's runtime is at another port
        bool taken;
        // Whether the record is still on disk although the runtime was not taken; the check below
        // adds the cases in which it was.
        bool recordStays;
        QString logged;  // a line of the log says this; empty: no line says why a record went
    };
    // Expected in the log in each case where a record was written and then dropped, next to the
    // reason that `logged` names.
    const QString removed = u"Removed the record of the local AI runtime an earlier run started"_s;
    // A start time off by one or another boot is enough to refuse, while another program path is
    // not, as the process may have replaced its program. The number 0x3FFFFF is 4194303, the one
    // the expected line shows. In the last case the process is the right one but serves elsewhere,
    // so it is neither taken nor forgotten.
    const Case cases[] = {
        {"the record names it", Recorded::exactly, {}, false, true, false,
         u"Took over the local AI runtime an earlier run started (process "_s},
        {"started by the user, no record", Recorded::nothing, {}, false, false, false, {}},
        {"a record of another start time (its number taken again)", Recorded::exactly,
         [](Record& r) { r.startTime += 1; }, false, false, false,
         u"another process, started at another time, has its process number now"_s},
        {"a record of the program it started as, before it handed over to another", Recorded::exactly,
         [](Record& r) { r.program = u"/usr/bin/bash"_s; }, false, true, false,
         u"Took over the local AI runtime an earlier run started (process "_s},
        {"a record of another boot", Recorded::exactly, [](Record& r) { r.bootId += u"0"_s; }, false, false, false,
         u"it was started before this computer last started"_s},
        {"a record of a process that has ended", Recorded::exactly, [](Record& r) { r.pid = 0x3FFFFF; }, false,
         false, false, u"(process 4194303: it has ended)"_s},
        {"a record that does not read", Recorded::unreadable, {}, false, false, false,
         u"started (it could not be read)"_s},
        {"the recorded runtime is not the server on the runtime's port", Recorded::exactly, {}, true, false, true,
         u"The local AI runtime an earlier run started is not the one on its port"_s},
    };
    const QString program = QString::fromUtf8(FAKE_RUNTIME_PROGRAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort();
        // The runtime, started apart from the service, as a run that ended left it.
        QProcess left;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        // Replaces any value inherited from the test's surroundings, so this runtime listens on
        // the port chosen for the round.
        variables.insert(u"OLLAMA_HOST"_s, u"127.0.0.1:"_s + QString::number(port));
        left.setProcessEnvironment(variables);
        left.start(program, {u"serve"_s});
        ASSERT_TRUE(left.waitForStarted(30000));
        // Declared after the QProcess and so destroyed before it: a runtime that was not taken
        // over is killed first, also when a check leaves the round early.
        const TestProcess runtime(pid_t(left.processId()));
        // Waits until the runtime says that it listens, because the takeover compares it with the
        // server on the port. If it stopped instead, the check of its state below reports that.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] {
            return left.readAllStandardError().contains("listening=") || left.state() != QProcess::Running;
        }));
        ASSERT_EQ(left.state(), QProcess::Running);

        // With a second free port the service looks at an address where this runtime does not
        // listen, although the runtime is alive and its record is true.
        const int servicePort = c.onAnotherPort ? freePort() : port;
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:"_s + QString::number(servicePort)),
                               [&](LocalModelService::Environment& environment) {
                                   environment.currentUser = uint(::getuid());
                               });
        LocalModelService& service = *fixture.service;
        const QString recordPath = service.runtimeRecordFilePath();
        // Described in each round, even in the one that writes no record, so a failure to describe
        // the process is seen in all of them.
        std::optional<Record> record = RuntimeProcessRecord::describe(runtime.pid());
        ASSERT_TRUE(record);
        if (c.change)
            c.change(*record);
        if (c.recorded == Recorded::exactly) {
            // write() gives back a failure if there was one, so an empty result means that the
            // record is on disk.
            ASSERT_FALSE(RuntimeProcessRecord::write(recordPath, *record));
        }
        if (c.recorded == Recorded::unreadable)
            fixture.folder.write(u"data/Zaravel/runtime-process.json"_s, "{\"pid\": ");

        // The takeover reports its result as a return value; the lines after it check that the
        // state of the service and the record on disk agree with it.
        EXPECT_EQ(LocalAITest::onWorker([&](std::stop_token stop) { return service.adoptLeftRuntime(stop); }),
                  c.taken);
        EXPECT_EQ(service.hasAdoptedRuntime(), c.taken);
        // A runtime that was taken keeps its record until it is ended, so that a later run could
        // still find it if this one did not get that far.
        EXPECT_EQ(QFile::exists(recordPath), c.taken || c.recordStays);
        EXPECT_EQ(service.serveProcess(), nullptr) << "taken over, not started";
        const QString said = fixture.log.lines().join(u'\n');
        if (c.logged.isEmpty()) {
            EXPECT_FALSE(said.contains(removed)) << said.toStdString();
        } else {
            EXPECT_TRUE(said.contains(c.logged)) << said.toStdString();
        }
        // Four of the cases come here: another start time, another boot, a process that has ended
        // and a record that does not read.
        if (!c.taken && !c.recordStays && c.recorded != Recorded::nothing) {
            EXPECT_TRUE(said.contains(removed)) << "never dropped without a word: " << said.toStdString();
        }

        // Quit: the runtime taken over is ended before it returns; any other one goes on.
        service.stopRuntime(5s);
        // Checks both directions: the one taken over has ended by the time the call returns, and
        // the others are still running.
        EXPECT_EQ(runtime.hasEnded(), c.taken);
        EXPECT_FALSE(service.hasAdoptedRuntime());
        if (c.taken) {
            EXPECT_FALSE(QFile::exists(recordPath));
        }
    }
}

// A disk too full for a new record keeps the one it had, and the writer hears so.
TEST(RuntimeProcessTest, ARecordThatDoesNotFitLeavesTheOneBefore)
{
    using Record = RuntimeProcessRecord::Record;
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(u"Zaravel/runtime-process.json"_s);
    const Record earlier{4242, u"/usr/bin/ollama"_s, 12ull, u"b"_s};
    ASSERT_FALSE(RuntimeProcessRecord::write(path, earlier));
    // The bytes of the earlier record, whose count sets the limit below.
    const QByteArray before = folder.read(u"Zaravel/runtime-process.json"_s);
    {
        // A file may grow to the size of the earlier record and no further. The new record has a
        // longer path, start time and boot, so it does not fit. The limit ends with this block,
        // before the results are read.
        const TestSupport::FileSizeLimit fullDisk(rlim_t(before.size()));
        const std::optional<RuntimeProcessRecord::WriteFailure> failure = RuntimeProcessRecord::write(
            path, Record{4343, u"/home/someone/.local/bin/ollama"_s, 123456789012345ull, u"0c5e-boot"_s});
        ASSERT_TRUE(failure);
        // EFBIG is what the system reports for a write beyond the process's file size limit; the
        // caller gets that very number and can tell the cause by it.
        EXPECT_EQ(failure->errorNumber, EFBIG) << failure->reason.toStdString();
    }
    EXPECT_EQ(RuntimeProcessRecord::read(path), earlier);
    // Hidden files are listed too, so a half-written file left under another name would be
    // noticed.
    EXPECT_EQ(QDir(folder.filePath(u"Zaravel"_s)).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"runtime-process.json"_s});
}

// A runtime this program starts is one it can always find again: when its record cannot be written,
// the runtime is ended before anything relies on it (even one that ignores the terminate request),
// and the setup's sentence says why, naming a full disk as such.
TEST(RuntimeProcessTest, ARuntimeWhoseRecordCannotBeWrittenIsEndedAndTheUserToldWhy)
{
    const TestSupport::TemporaryFolder places;
    // The shell ignores the terminate request and starts its sleep again whenever one ends, so
    // only a kill of the whole group clears both away.
    const QString stubborn = writeExecutable(places.filePath(u"bin/ollama"_s),
                                             "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 600; done\n");
    const struct {
        const char* name;
        bool fullDisk;         // no file may grow past 0 bytes while the runtime starts
        bool folderInTheWay;   // a folder stands where the record goes
        QString said;
    } cases[] = {
        {"a full disk", true, false, u"Lumaret didn't start the local AI runtime because the disk is full"_s},
        {"a folder where the record goes", false, true,
         u"Lumaret didn't start the local AI runtime because it couldn't write "_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
            environment.runtimePlaces = {stubborn};
        });
        LocalModelService& service = *fixture.service;
        const QString recordPath = service.runtimeRecordFilePath();
        if (c.folderInTheWay) {
            // A folder under the record's own name makes the write fail for a reason that has
            // nothing to do with space.
            ASSERT_TRUE(QDir().mkpath(recordPath));
        }
        pid_t pid = 0;
        // The start ends with an error, so the number has to be caught while the process is
        // announced. The later notice with a null process leaves the number as it is.
        QObject::connect(&service, &LocalModelService::serveProcessChanged, &service, [&pid](QProcess* process) {
            if (process)
                pid = pid_t(process->processId());
        });

        std::exception_ptr error;
        {
            // The limit exists only in the first case and only during the start; it is lifted at
            // the end of the block, before the checks, which may need to write output of their
            // own.
            std::optional<TestSupport::FileSizeLimit> fullDisk;
            if (c.fullDisk)
                fullDisk.emplace(0);
            error = errorOf([&](std::stop_token stop) { service.startRuntime(stubborn, stop); });
        }
        ASSERT_TRUE(error) << "the runtime was left running without its record";
        QString sentence;
        // Any other type of error leaves the sentence empty, and the checks of its text then fail.
        try {
            std::rethrow_exception(error);
        } catch (const LocalSetupError& setupError) {
            sentence = setupError.userMessage();
        } catch (...) {
        }
        EXPECT_TRUE(sentence.startsWith(c.said)) << sentence.toStdString();
        EXPECT_TRUE(sentence.contains(recordPath)) << sentence.toStdString();
        EXPECT_TRUE(sentence.endsWith(u", then press Retry."_s)) << sentence.toStdString();

        ASSERT_GT(pid, 0) << "the runtime was started";
        // Events are processed while waiting, since the service may clear its process only once
        // the notice of its end is handled.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return service.serveProcess() == nullptr; }));
        EXPECT_NE(::kill(pid, 0), 0) << "the runtime is gone and reaped";
        // The runtime leads its own group, so its process number is the group's as well.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !groupHasLiveMembers(pid); }))
            << "the sleep the script started went with it";
        // Reading gives nothing in both cases: in the first no record was left, in the second a
        // folder stands there.
        EXPECT_FALSE(RuntimeProcessRecord::read(recordPath));
    }
}

TEST(RuntimeProcessTest, TheRecordReadsBackOnlyAWholeRecordOfAProcess)
{
    using Record = RuntimeProcessRecord::Record;
    // The start time has 15 digits, more than a 32-bit number holds, so a narrower type on the way
    // through the text would change it.
    const Record record{4242, u"/home/u/.local/bin/ollama"_s, 123456789012345ull, u"0c5e-boot"_s};
    EXPECT_EQ(RuntimeProcessRecord::fromJson(RuntimeProcessRecord::toJson(record)), record);

    // From the fourth text on, each breaks one rule of an otherwise whole record: the process
    // number is a positive whole number in range and not text, program and boot are not empty, and
    // the start time is text holding an unsigned 64-bit number. Twenty nines exceed that range,
    // whose largest value is 18446744073709551615.
    const QByteArray refused[] = {
        "",
        "[]",
        "{\"pid\": 4242, \"program\": \"/bin/x\", \"startTime\": \"12\"}",
        "{\"pid\": 0, \"program\": \"/bin/x\", \"startTime\": \"12\", \"boot\": \"b\"}",
        "{\"pid\": -5, \"program\": \"/bin/x\", \"startTime\": \"12\", \"boot\": \"b\"}",
        "{\"pid\": 42.5, \"program\": \"/bin/x\", \"startTime\": \"12\", \"boot\": \"b\"}",
        "{\"pid\": 1e12, \"program\": \"/bin/x\", \"startTime\": \"12\", \"boot\": \"b\"}",
        "{\"pid\": \"42\", \"program\": \"/bin/x\", \"startTime\": \"12\", \"boot\": \"b\"}",
        "{\"pid\": 42, \"program\": \"\", \"startTime\": \"12\", \"boot\": \"b\"}",
        "{\"pid\": 42, \"program\": \"/bin/x\", \"startTime\": 12, \"boot\": \"b\"}",
        "{\"pid\": 42, \"program\": \"/bin/x\", \"startTime\": \"-12\", \"boot\": \"b\"}",
        "{\"pid\": 42, \"program\": \"/bin/x\", \"startTime\": \"99999999999999999999\", \"boot\": \"b\"}",
        "{\"pid\": 42, \"program\": \"/bin/x\", \"startTime\": \"12\", \"boot\": \"\"}",
    };
    for (const QByteArray& text : refused)
        EXPECT_EQ(RuntimeProcessRecord::fromJson(text), std::nullopt) << text.constData();

    // The start time is the 22nd field of a process's stat line, whatever its name holds.
    const QByteArray tail = " S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 9 0 ";
    // The shared tail holds 19 fields, the 3rd (the state, S) to the 21st, so the first value put
    // after it is the 22nd.
    struct StatCase {
        const char* name;
        QByteArray stat;
        std::optional<quint64> startTime;
    };
    // The second name contains closing parentheses and spaces, so counting has to begin after the
    // last parenthesis; counting spaces from the start of the line would land on a wrong field.
    // "98x654" must be refused as a whole and not read as 98.
    const StatCase stats[] = {
        {"a plain name", "4242 (ollama)" + tail + "987654 1234 56\n", 987654ull},
        {"a name with spaces and parentheses", "4242 (a) b (c))" + tail + "987654 1234\n", 987654ull},
        {"cut before the start time", "4242 (ollama)" + tail, std::nullopt},
        {"not a number", "4242 (ollama)" + tail + "98x654 1\n", std::nullopt},
        {"no name", "4242 ollama S 1", std::nullopt},
    };
    for (const StatCase& c : stats)
        EXPECT_EQ(RuntimeProcessRecord::startTimeInStat(c.stat), c.startTime) << c.name;
}

// Follows both stages of the stop: a request that is ignored, then a kill once the grace is over,
// which must reach the shell's child too.
TEST(RuntimeProcessTest, ARuntimeThatIgnoresTheTerminateRequestIsKilledWithItsGroupAfterTheGrace)
{
    const TestSupport::TemporaryFolder places;
    // Ignores SIGTERM (and so does the sleep it starts, which inherits that), says so, and waits.
    const QString stubborn = writeExecutable(places.filePath(u"bin/ollama"_s),
                                             "#!/bin/sh\ntrap '' TERM\necho 'level=WARN ready' >&2\n"
                                             "while :; do sleep 600; done\n");
    ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
        environment.runtimePlaces = {stubborn};
    });
    LocalModelService& service = *fixture.service;
    ASSERT_FALSE(errorOf([&](std::stop_token stop) { service.startRuntime(stubborn, stop); }));
    ASSERT_NE(service.serveProcess(), nullptr);
    // Serves below as the number of the process and, since the runtime leads its own group, as
    // that of the group.
    const pid_t pid = pid_t(service.serveProcess()->processId());
    // The script sets its trap before it writes this line. Stopping it earlier could end a shell
    // that does not yet ignore the request, and the kill would go untested.
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return fixture.breadcrumbs.lines().contains(u"runtime: level=WARN ready"_s); }));

    // The shell outlasts any grace, so a short one is enough to reach the kill and keeps the test
    // quick.
    service.stopRuntime(200ms);

    EXPECT_EQ(service.serveProcess(), nullptr);
    EXPECT_NE(::kill(pid, 0), 0);
    // The sleep is not a child of the test, so the test cannot reap it; it waits until no live
    // member is left and lets zombies pass.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !groupHasLiveMembers(pid); }))
        << "the sleep the script started went with it";
}

}  // namespace
