// The runtime's end as the next start and the log see it: a runtime started through a script that
// hands over to it, left running by a Lumaret that was killed, is found again and ended at quit;
// and what the log says of a runtime being ended is what happened to it.

#include "LocalAITestSupport.h"
#include "RuntimeProcessFixtures.h"
#include "ServiceFixture.h"

#include "BuildPaths.h"

#include "localai/RuntimeListener.h"
#include "localai/RuntimeProcessRecord.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <atomic>
#include <csignal>
#include <exception>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using namespace LocalAIProcessTest;

// A named pipe in the test's folder that a script reads one line from: it waits there until the
// test opens it.
class Gate {
public:
    explicit Gate(QString path) : m_path(std::move(path))
    {
        if (::mkfifo(QFile::encodeName(m_path).constData(), 0600) != 0)
            throw std::runtime_error("the test could not make its gate");
    }
    const QString& path() const { return m_path; }
    // Lets the script that waits at the gate go on (blocks until it reads).
    void open() const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("the test could not open its gate");
        (void)!::write(fd, "go\n", 3);
        ::close(fd);
    }

private:
    QString m_path;
};

QByteArray quoted(const QString& path)
{
    return "'" + QFile::encodeName(path) + "'";
}

// Starts `program` as the service's runtime child and waits until it says it is ready.
void startUntilReady(ServiceFixture& fixture, const QString& program)
{
    LocalModelService& service = *fixture.service;
    ASSERT_FALSE(errorOf([&](std::stop_token stop) { service.startRuntime(program, stop); }));
    ASSERT_NE(service.serveProcess(), nullptr);
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return fixture.breadcrumbs.lines().contains(u"runtime: level=WARN ready"_s); }));
}

// A runtime started through a script that hands over to it with exec (as a script that sets the
// runtime's environment does) is named in the record by the script's interpreter, the program that
// started. The Lumaret that started it is killed and the runtime outlives it; the next Lumaret finds
// it again by its process number, start time and boot, and ends it at quit.
TEST(RuntimeEndTest, ARuntimeStartedThroughAScriptIsFoundAgainAfterAKillAndEndedAtQuit)
{
    const TestSupport::TemporaryFolder folder;
    const Gate gate(folder.filePath(u"gate"_s));
    const QString fake = QString::fromUtf8(FAKE_RUNTIME_PROGRAM);
    // It ignores the terminate request the kill of its starter brings while it waits at the gate,
    // which lets it outlive that kill; then it hands over to the runtime, whose output goes to a
    // file (the pipes to the program that was killed are gone).
    const QString atTheGate = folder.filePath(u"at-the-gate"_s);
    const QString script = writeExecutable(
        folder.filePath(u"bin/ollama"_s),
        "#!/bin/sh\ntrap '' TERM\n: > " + quoted(atTheGate) + "\nread go < " + quoted(gate.path())
            + "\ntrap - TERM\nexec " + quoted(fake) + " \"$@\" > " + quoted(folder.filePath(u"runtime.out"_s))
            + " 2>&1\n");
    const int port = freePort();
    QProcess starter;
    starter.setWorkingDirectory(folder.path());
    starter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    starter.start(QString::fromUtf8(RUNTIME_PARENT_PROGRAM), {script, QString::number(port), folder.path()});
    ASSERT_TRUE(starter.waitForStarted(30000));

    // The record names the script's interpreter: the runtime has not taken its place yet.
    const QString recordPath = folder.filePath(u"data/Zaravel/runtime-process.json"_s);
    std::optional<RuntimeProcessRecord::Record> recorded;
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        recorded = RuntimeProcessRecord::read(recordPath);
        return recorded.has_value() || starter.state() != QProcess::Running;
    }));
    ASSERT_TRUE(recorded) << "the runtime was not started";
    const TestProcess runtime(pid_t(recorded->pid));
    ASSERT_TRUE(runtime.isValid());
    const QString fakeProgram = QFileInfo(fake).canonicalFilePath();
    EXPECT_NE(QFileInfo(recorded->program).canonicalFilePath(), fakeProgram);

    // Lumaret's side is killed once the script ignores what that kill brings; the runtime goes on,
    // hands over and listens.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return QFile::exists(atTheGate) || runtime.hasEnded(); }));
    ASSERT_FALSE(runtime.hasEnded());
    ASSERT_EQ(::kill(pid_t(starter.processId()), SIGKILL), 0);
    ASSERT_TRUE(starter.waitForFinished(30000));
    gate.open();
    const quint16 listening = quint16(port);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return runtime.hasEnded()
            || RuntimeProcessRecord::holdsSocket(runtime.pid(), RuntimeListener::listenerInodes(listening));
    }));
    ASSERT_FALSE(runtime.hasEnded());
    const std::optional<RuntimeProcessRecord::Record> now = RuntimeProcessRecord::describe(runtime.pid());
    ASSERT_TRUE(now);
    EXPECT_EQ(QFileInfo(now->program).canonicalFilePath(), fakeProgram) << "the script handed over";

    // The next start takes it as its own, and its quit ends it.
    ServiceFixture next(QUrl(u"http://127.0.0.1:"_s + QString::number(port)),
                        [&](LocalModelService::Environment& environment) {
                            environment.dataFolder = folder.filePath(u"data"_s);
                            environment.currentUser = uint(::getuid());
                        });
    EXPECT_TRUE(LocalAITest::onWorker([&](std::stop_token stop) { return next.service->adoptLeftRuntime(stop); }))
        << next.log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(recordPath));
    next.service->stopRuntime(5s);
    EXPECT_TRUE(runtime.waitForEnd(20s)) << "the runtime was left running";
    EXPECT_FALSE(QFile::exists(recordPath));
}

// The log says a kill only when one was sent. A runtime that ends from the terminate request just
// as the wait for its end runs out, before its end has reached the main thread, is not killed, and
// the log says it ended when asked; one that ignores the request is killed, and the log says so.
TEST(RuntimeEndTest, TheLogSaysTheRuntimeWasKilledOnlyWhenAKillWasSent)
{
    const TestSupport::TemporaryFolder places;
    const Gate gate(places.filePath(u"gate"_s));
    const struct {
        const char* name;
        QByteArray script;
        bool endsWhenAsked;
        QString said;    // a line of the log says this
        QString ended;   // and the line of its end this
    } cases[] = {
        // Asked to end, it says so and waits at the gate, then ends from the terminate request.
        {"ends when asked, as the wait runs out",
         "#!/bin/sh\nstop() { echo 'level=WARN stopping' >&2; read go < " + quoted(gate.path())
             + "; trap - TERM; kill -TERM $$; }\ntrap stop TERM\necho 'level=WARN ready' >&2\n"
               "while :; do sleep 600 & wait $!; done\n",
         true, u"The local AI runtime ended when asked, as the wait for its end ran out"_s,
         u"The local AI runtime ended (signal 15)"_s},
        {"ignores the request", "#!/bin/sh\ntrap '' TERM\necho 'level=WARN ready' >&2\nwhile :; do sleep 600; done\n",
         false, u"The local AI runtime did not end when asked; killing it"_s,
         u"The local AI runtime ended (signal 9)"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = writeExecutable(places.filePath(u"bin/ollama"_s), c.script);
        LocalAITest::WatchedClock clock;
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
            environment.runtimePlaces = {program};
            environment.clock = &clock;
        });
        LocalModelService& service = *fixture.service;
        ASSERT_NO_FATAL_FAILURE(startUntilReady(fixture, program));
        const TestProcess runtime(pid_t(service.serveProcess()->processId()));

        // The wait for its end is held until the runtime has done what it does when asked.
        clock.hold();
        std::exception_ptr error;
        std::atomic<bool> done = false;
        std::thread ending([&] {
            try {
                service.endRuntime({}, 3s);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
        ASSERT_TRUE(TestSupport::processEventsUntil([&] {
            return clock.waiting() == 1
                && (!c.endsWhenAsked || fixture.breadcrumbs.lines().contains(u"runtime: level=WARN stopping"_s));
        }));
        if (c.endsWhenAsked) {
            // It ends; the main thread, which runs no events now, has not seen it yet.
            gate.open();
            EXPECT_TRUE(runtime.waitForEnd(20s));
        }
        clock.open();
        EXPECT_TRUE(fixture.log.waitForLine(
            [](const QString& line) {
                return line.contains(u"when asked"_s) && line.startsWith(u"The local AI runtime "_s);
            },
            20s));
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return done.load(); }));
        ending.join();
        EXPECT_FALSE(error);
        EXPECT_EQ(service.serveProcess(), nullptr);

        const QStringList lines = fixture.log.lines();
        const QString said = lines.join(u'\n');
        EXPECT_TRUE(lines.contains(c.said)) << said.toStdString();
        EXPECT_TRUE(lines.contains(c.ended)) << said.toStdString();
        if (c.endsWhenAsked) {
            EXPECT_FALSE(said.contains(u"kill"_s)) << said.toStdString();
        }
    }
}

// At quit the runtime is ended on the main thread, and there too the log says a kill only when one
// was sent: a runtime that ends when asked is not killed, one that ignores the request is, and the
// log says so before its end.
TEST(RuntimeEndTest, AtQuitTheLogSaysTheRuntimeWasKilledOnlyWhenAKillWasSent)
{
    const TestSupport::TemporaryFolder places;
    const struct {
        const char* name;
        QByteArray script;
        std::chrono::milliseconds grace;
        bool killed;
        QString ended;  // the line of its end
    } cases[] = {
        {"ends when asked", "#!/bin/sh\necho 'level=WARN ready' >&2\nwhile :; do sleep 600; done\n", 60s, false,
         u"The local AI runtime ended (signal 15)"_s},
        {"ignores the request", "#!/bin/sh\ntrap '' TERM\necho 'level=WARN ready' >&2\nwhile :; do sleep 600; done\n",
         200ms, true, u"The local AI runtime ended (signal 9)"_s},
    };
    const QString killing = u"The local AI runtime did not end when asked; killing it"_s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = writeExecutable(places.filePath(u"bin/ollama"_s), c.script);
        ServiceFixture fixture(QUrl(u"http://127.0.0.1:9"_s), [&](LocalModelService::Environment& environment) {
            environment.runtimePlaces = {program};
        });
        LocalModelService& service = *fixture.service;
        ASSERT_NO_FATAL_FAILURE(startUntilReady(fixture, program));
        const TestProcess runtime(pid_t(service.serveProcess()->processId()));

        service.stopRuntime(c.grace);
        EXPECT_TRUE(runtime.hasEnded());
        EXPECT_EQ(service.serveProcess(), nullptr);
        const QStringList lines = fixture.log.lines();
        const QString said = lines.join(u'\n');
        EXPECT_EQ(lines.contains(killing), c.killed) << said.toStdString();
        ASSERT_TRUE(lines.contains(c.ended)) << said.toStdString();
        if (c.killed) {
            EXPECT_LT(lines.indexOf(killing), lines.indexOf(c.ended)) << said.toStdString();
        }
        EXPECT_FALSE(said.contains(u"as the wait for its end ran out"_s)) << said.toStdString();
    }
}

}  // namespace
