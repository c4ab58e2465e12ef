/*
 * Tells apart what an ended test program left behind from what is still in use, and proves that a
 * network goes when its program does. The two table tests hand made-up names and pids to the
 * static filters, so they need neither root nor a daemon. The last test starts real child programs
 * through its fixture, learns from their first output line which namespace and folder they made,
 * ends them by signal, by kill or by closing their input, and then looks at /run/netns, the
 * folders and the daemons' pidfds.
 */
#include "PrivateMdnsNetwork.h"

#include "BuildPaths.h"

#include "support/ChildProcess.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

TEST(PrivateMdnsNetworkTest, StaleNamespacesAreOnlyThoseOfProgramsThatEnded)
{
    // The own pid counts as alive too, so its names are decided by ownLive alone: lumaret-zc-500-2
    // is held and stays, while lumaret-zc-500-1 carries the same living pid but is not held, so it
    // is stale.
    const qint64 own = 500;
    const auto alive = [](qint64 pid) { return pid == 400 || pid == 500; };
    const auto ownLive = [](const QString& name) { return name == u"lumaret-zc-500-2"_s; };
    const struct {
        const char* why;
        QString name;
        bool stale;
    } cases[] = {
        {"of a program that ended", u"lumaret-zc-300-1"_s, true},
        {"a later one of a program that ended", u"lumaret-zc-300-12"_s, true},
        {"of a program that runs", u"lumaret-zc-400-1"_s, false},
        {"this program's, made here and held", u"lumaret-zc-500-2"_s, false},
        {"this program's pid, left by an earlier program", u"lumaret-zc-500-1"_s, true},
        {"another prefix", u"lumaret-zz-300-1"_s, false},
        {"a prefix that only begins like ours", u"lumaret-zc-x-300-1"_s, false},
        {"someone else's", u"studio-pc"_s, false},
        {"no counter", u"lumaret-zc-300"_s, false},
        {"no pid", u"lumaret-zc--1"_s, false},
        {"a pid of no program", u"lumaret-zc-0-1"_s, false},
        {"trailing words", u"lumaret-zc-300-1-old"_s, false},
    };
    // Each name is passed alone, so the expected answer is either that one name or nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PrivateMdnsNetwork::staleNamespaces(u"lumaret-zc"_s, {c.name}, own, alive, ownLive),
                  c.stale ? QStringList{c.name} : QStringList{});
    }
}

TEST(PrivateMdnsNetworkTest, StaleFoldersAreOnlyThoseOfProgramsThatEnded)
{
    // Folder names carry no counter, as the networks of one program share a folder. That is why
    // lumaret-zc-300-1, stale as a namespace, is no match here.
    const auto alive = [](qint64 pid) { return pid == 400 || pid == 500; };
    const struct {
        const char* why;
        QString name;
        bool stale;
    } cases[] = {
        {"of a program that ended", u"lumaret-zc-300"_s, true},
        {"of a program that runs", u"lumaret-zc-400"_s, false},
        {"this program's own", u"lumaret-zc-500"_s, false},
        {"another prefix", u"lumaret-zz-300"_s, false},
        {"a prefix that only begins like ours", u"lumaret-zc-x-300"_s, false},
        {"a namespace's name", u"lumaret-zc-300-1"_s, false},
        {"someone else's", u"lumaret-zc-300.d"_s, false},
        {"a pid of no program", u"lumaret-zc-0"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PrivateMdnsNetwork::staleFolders(u"lumaret-zc"_s, {c.name}, 500, alive),
                  c.stale ? QStringList{c.name} : QStringList{});
    }
}

// A program holding a network, started from here.
struct Holder {
    std::unique_ptr<TestSupport::ChildProcess> process = std::make_unique<TestSupport::ChildProcess>();
    QString name;            // its namespace
    QString folder;          // the folder of its network's files
    QList<int> inside;       // pidfds of what runs in its namespace (its daemon)
    // The pidfds belong to this object. The unique_ptr member rules out copies, and the declared
    // destructor means no implicit move, so each descriptor is closed once.
    ~Holder()
    {
        for (int fd : inside)
            ::close(fd);
    }
};

// The ip tool keeps an entry here for each named namespace, so a look at the path tells whether
// the namespace still exists.
QString namespacePath(const QString& name) { return u"/run/netns/"_s + name; }

// Names what is left in a folder, for failure messages. The System filter is needed because Qt
// lists sockets, such as the bus socket, only with it.
QString contents(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ');
}

// Waits until every process of `pidFds` has ended; false when one still runs after `limitMs`.
bool allEnd(const QList<int>& pidFds, int limitMs)
{
    // A pidfd becomes readable when its process ends. The limit applies to each descriptor in
    // turn, so two of them may take twice limitMs. A timeout (0) and an error (-1) both count as
    // not ended, and an empty list succeeds at once.
    for (int fd : pidFds) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, limitMs) != 1)
            return false;
    }
    return true;
}

class PrivateMdnsNetworkEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        // The sbin folders are searched first because they are often not in a user's PATH; the
        // second call searches PATH itself.
        if (QStandardPaths::findExecutable(u"avahi-daemon"_s, {u"/usr/sbin"_s, u"/sbin"_s}).isEmpty()
            && QStandardPaths::findExecutable(u"avahi-daemon"_s).isEmpty())
            GTEST_SKIP() << "avahi-daemon is not installed";
    }

    // Starts a holder and waits until its network runs.
    void start(Holder& holder)
    {
        // A failed ASSERT leaves only this method, not the test that called it, so callers must
        // check HasFatalFailure() before they use the holder.
        ASSERT_TRUE(holder.process->start(QStringLiteral(MDNS_NETWORK_CHILD), {})) << holder.process->errorString().toStdString();
        ASSERT_TRUE(holder.process->waitForReadyRead(30000));
        // The first output may be only part of a line, so reading waits until the line is
        // complete.
        while (!holder.process->canReadLine())
            ASSERT_TRUE(holder.process->waitForReadyRead(30000));
        const QString line = QString::fromLocal8Bit(holder.process->readLine().trimmed());
        const QStringList words = line.split(u' ');
        ASSERT_GE(words.size(), 3) << line.toStdString();
        ASSERT_EQ(words[0], u"ready"_s);
        holder.name = words[1];
        // Everything after the second space is the folder, so a path with spaces survives: "ready
        // lumaret-zc-812-1 /tmp/my files/x" has four words but gives "/tmp/my files/x".
        holder.folder = line.section(u' ', 2);
        // The name must carry the child's own pid and the counter 1, the first network of that
        // program.
        ASSERT_TRUE(holder.name.endsWith(u"-%1-1"_s.arg(holder.process->processId()))) << line.toStdString();
        ASSERT_TRUE(QFile::exists(namespacePath(holder.name)));
        // Its bus socket and configuration files.
        ASSERT_FALSE(QDir(holder.folder).isEmpty()) << holder.folder.toStdString();
        TestSupport::ChildProcess pids;
        ASSERT_TRUE(pids.start(u"ip"_s, {u"netns"_s, u"pids"_s, holder.name}));
        ASSERT_TRUE(pids.waitForFinished(10000));
        for (const QByteArray& entry : pids.readAllStandardOutput().split('\n')) {
            bool number = false;
            const int pid = entry.trimmed().toInt(&number);
            // The output ends with a newline, so the split gives an empty last entry, which is no
            // number.
            if (!number)
                continue;
            // Taken while the process runs, a pidfd keeps meaning that process even if its pid is
            // used again later. A process that has already gone gives a negative result and is
            // left out.
            const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
            if (fd >= 0)
                holder.inside.append(fd);
        }
        // With nothing to watch, allEnd() would succeed without having checked a daemon.
        ASSERT_FALSE(holder.inside.isEmpty()) << "no daemon runs in " << holder.name.toStdString();
    }
};

// A test program ended by a signal leaves nothing running and, when it could act on the signal
// (SIGTERM, as ctest and a user's Ctrl+C end it, or SIGPIPE once ctest is gone), no namespace and
// none of its files; one killed outright leaves its namespace and its files, which the next network
// made on the machine removes, while a program that still runs keeps its own.
TEST_F(PrivateMdnsNetworkEndTest, ANetworkGoesWithItsProgramHoweverTheProgramEnds)
{
    // SIGTERM as ctest or a user ends a program, SIGPIPE as its next output does once ctest ended.
    for (const int signalNumber : {SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(signalNumber);
        Holder ended;
        start(ended);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ended.process->signal(signalNumber));
        ASSERT_TRUE(ended.process->waitForFinished(30000));
        // QProcess reports CrashExit for a program that died of a signal and NormalExit for one
        // that exited by itself, so the cleanup must still let the signal end the program.
        EXPECT_EQ(ended.process->exitStatus(), QProcess::CrashExit) << "ended by its signal, as without the cleanup";
        EXPECT_TRUE(allEnd(ended.inside, 30000)) << "its daemon outlived it";
        EXPECT_FALSE(QFile::exists(namespacePath(ended.name)));
        EXPECT_FALSE(QFileInfo::exists(ended.folder)) << contents(ended.folder).toStdString();
    }

    // Both programs must have their networks before the first is killed. A network made by the
    // second one afterwards would itself clear away the leftovers, and the check on the next
    // network would show nothing.
    Holder killed;
    Holder running;
    start(killed);
    if (HasFatalFailure())
        return;
    start(running);
    if (HasFatalFailure())
        return;
    killed.process->kill();
    // Leftovers are judged by whether their pid is alive, so the program must be gone before the
    // next network is made.
    ASSERT_TRUE(killed.process->waitForFinished(30000));
    EXPECT_TRUE(allEnd(killed.inside, 30000)) << "its daemon outlived it";

    {
        PrivateMdnsNetwork next;
        // Making the namespace is enough to clear the leftovers; no bus or daemon is started for
        // this one.
        ASSERT_EQ(next.startNamespace(), QString());
        EXPECT_FALSE(QFile::exists(namespacePath(killed.name)));
        EXPECT_FALSE(QFileInfo::exists(killed.folder));
        EXPECT_TRUE(QFile::exists(namespacePath(running.name)));
        EXPECT_FALSE(QDir(running.folder).isEmpty());
    }
    // The end of its input makes the holder finish in the ordinary way, with exit code 0 and its
    // own cleanup, after it has kept its network through the clearing above.
    running.process->closeWriteChannel();
    ASSERT_TRUE(running.process->waitForFinished(30000));
    EXPECT_EQ(running.process->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(namespacePath(running.name)));
    EXPECT_FALSE(QFileInfo::exists(running.folder));
}

}  // namespace
