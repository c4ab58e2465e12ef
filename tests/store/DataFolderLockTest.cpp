#include "store/ChatStoreFixture.h"
#include "store/DataFolderLock.h"
#include "store/PersistenceController.h"
#include "support/FakeTextSealer.h"
#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSysInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::LockHolder;
using TestSupport::TemporaryFolder;

namespace {

using Outcome = DataFolderLock::Outcome;

// The process id of a process that has ended (and was reaped).
qint64 endedProcessId()
{
    TestSupport::ChildProcess process;
    if (!process.start(u"true"_s, {}))
        return 0;
    const qint64 id = process.processId();
    process.waitForFinished();
    return id;
}

// A lock file as QLockFile writes it: process id, program and computer, a line each.
QByteArray lockFileNaming(qint64 processId, const QString& program, const QString& host)
{
    return QByteArray::number(processId) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n';
}

QString thisComputer() { return QSysInfo::machineHostName(); }

// What a data folder's lock file may be left with when a copy starts, and what the copy then finds.
TEST(DataFolderLockTest, TakesOverOnlyLocksWhoseProcessIsGone)
{
    struct Left {
        // Made in the lock file's place before the lock is tried; may return something to keep
        // alive while it is tried.
        std::function<std::shared_ptr<void>(const TemporaryFolder&, const QString& lockFile)> leave;
        // How long after the lock file was written the copy starts.
        std::chrono::seconds later = 0s;
    };
    const auto fileWith = [](const QByteArray& bytes) {
        return [bytes](const TemporaryFolder& temp, const QString&) -> std::shared_ptr<void> {
            temp.write(u"data/Zaravel/Zaravel.lock"_s, bytes);
            return nullptr;
        };
    };
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    // A process that runs now under a program name, as a copy's ended process id may be given to
    // another program of the same name (or of another user, whose name cannot be read).
    TestSupport::ChildProcess sleeper;
    ASSERT_TRUE(sleeper.start(u"sleep"_s, {u"600"_s}));
    ASSERT_TRUE(sleeper.waitForStarted());
    const struct {
        const char* name;
        Left left;
        Outcome outcome;
    } cases[] = {
        {"nothing", {[](const TemporaryFolder&, const QString&) { return nullptr; }}, Outcome::acquired},
        {"a copy of this computer that ended", {fileWith(lockFileNaming(ended, u"Lumaret"_s, thisComputer()))},
         Outcome::acquired},
        {"a process id another program uses now",
         {fileWith(lockFileNaming(QCoreApplication::applicationPid(), u"another-program"_s, thisComputer()))},
         Outcome::acquired},
        {"a process id a program of the lock's name uses now, without the lock",
         {fileWith(lockFileNaming(sleeper.processId(), u"sleep"_s, thisComputer()))},
         Outcome::acquired},
        {"a copy that runs (this process)",
         {[](const TemporaryFolder& temp, const QString&) -> std::shared_ptr<void> {
             auto running = std::make_shared<DataFolderLock>(temp.filePath(u"data"_s), Clock::system());
             return running->tryLock() == Outcome::acquired ? running : nullptr;
         }},
         Outcome::heldElsewhere},
        {"a copy of another computer", {fileWith(lockFileNaming(ended, u"Lumaret"_s, u"elsewhere.example"_s)), 3600s},
         Outcome::heldElsewhere},
        {"an empty file a power cut left", {fileWith({}), 60s}, Outcome::acquired},
        {"a file of garbage a power cut left", {fileWith("\0\0\0\0"_ba), 60s}, Outcome::acquired},
        {"an empty file a copy starting now just made", {fileWith({}), 0s}, Outcome::heldElsewhere},
        {"an empty file a running process holds locked",
         {[](const TemporaryFolder&, const QString& lockFile) -> std::shared_ptr<void> {
              return std::make_shared<LockHolder>(lockFile);
          },
          3600s},
         Outcome::heldElsewhere},
        {"a file where the folder should be", {[](const TemporaryFolder& temp, const QString&) -> std::shared_ptr<void> {
             temp.write(u"data/Zaravel"_s, "not a folder");
             return nullptr;
         }},
         Outcome::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const QString lockFile = temp.filePath(u"data/Zaravel/Zaravel.lock"_s);
        const std::shared_ptr<void> keptAlive = c.left.leave(temp, lockFile);
        const QByteArray before = QFile::exists(lockFile) ? temp.read(u"data/Zaravel/Zaravel.lock"_s) : QByteArray();
        ManualClock clock(QDateTime::currentDateTimeUtc().addSecs(c.left.later.count()));

        DataFolderLock lock(temp.filePath(u"data"_s), clock);
        EXPECT_EQ(lock.filePath(), lockFile);
        EXPECT_EQ(lock.tryLock(), c.outcome);
        EXPECT_EQ(lock.isLocked(), c.outcome == Outcome::acquired);
        if (c.outcome == Outcome::acquired) {
            ASSERT_TRUE(lock.holder().has_value());
            EXPECT_EQ(lock.holder()->processId, QCoreApplication::applicationPid()) << "the file names this process";
            EXPECT_TRUE(lock.holder()->onThisComputer);
        } else if (QFile::exists(lockFile)) {
            EXPECT_EQ(temp.read(u"data/Zaravel/Zaravel.lock"_s), before) << "another's lock file is left as it was";
        }
    }
}

TEST(DataFolderLockTest, NamesTheHolderAndReleasesWhenDestroyed)
{
    TemporaryFolder temp;
    const QString lockFile = temp.write(u"data/Zaravel/Zaravel.lock"_s,
                                        lockFileNaming(endedProcessId(), u"Lumaret"_s, u"elsewhere.example"_s));
    DataFolderLock refused(temp.filePath(u"data"_s), Clock::system());
    ASSERT_EQ(refused.tryLock(), Outcome::heldElsewhere);
    ASSERT_TRUE(refused.holder().has_value());
    EXPECT_EQ(refused.holder()->hostName, u"elsewhere.example"_s);
    EXPECT_FALSE(refused.holder()->onThisComputer);

    QFile::remove(lockFile);
    {
        DataFolderLock first(temp.filePath(u"data"_s), Clock::system());
        ASSERT_EQ(first.tryLock(), Outcome::acquired);
        EXPECT_EQ(first.tryLock(), Outcome::acquired) << "holding it already";
        DataFolderLock second(temp.filePath(u"data"_s), Clock::system());
        EXPECT_EQ(second.tryLock(), Outcome::heldElsewhere);
    }
    EXPECT_FALSE(QFile::exists(lockFile));
    DataFolderLock next(temp.filePath(u"data"_s), Clock::system());
    EXPECT_EQ(next.tryLock(), Outcome::acquired);
}

// A lock file that cannot be made is logged with the system's reason, which names no path and
// holds nothing of the user's, so it is written in the clear.
TEST(DataFolderLockTest, ALockFileThatCannotBeMadeIsLoggedWithTheSystemsReason)
{
    TemporaryFolder temp;
    // The store's folder cannot be made where a file stands.
    temp.write(u"data/Zaravel"_s, "a file");
    LogCapture log(QByteArrayLiteral("app"));
    DataFolderLock lock(temp.filePath(u"data"_s), Clock::system());
    ASSERT_EQ(lock.tryLock(), Outcome::unavailable);
    EXPECT_EQ(lock.failure(), u"the folder could not be made: Not a directory"_s);
    EXPECT_EQ(log.lines(), QStringList{u"The data folder's lock file could not be made: "_s + lock.failure()});
}

}  // namespace

namespace {

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The store's folder is the user's alone under the usual umask (022): made so by the lock and by
// the store, and narrowed when an earlier build left it open to others.
TEST(DataFolderLockTest, TheStoresFolderIsTheOwnersAloneUnderTheUsualUmask)
{
    const mode_t before = ::umask(022);
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const struct {
        const char* name;
        bool existsOpen;  // the folder is there already, with mode 0755
        std::function<void(const QString& data)> open;
    } cases[] = {
        {"the lock makes it", false, [](const QString& data) {
             DataFolderLock lock(data, Clock::system());
             EXPECT_EQ(lock.tryLock(), Outcome::acquired);
         }},
        {"the lock narrows it", true, [](const QString& data) {
             DataFolderLock lock(data, Clock::system());
             EXPECT_EQ(lock.tryLock(), Outcome::acquired);
         }},
        {"the store makes it", false, [](const QString& data) {
             TestSupport::FakeTextSealer sealer;
             PersistenceController store(false, sealer, data);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const QString data = temp.filePath(u"data"_s);
        const QString folder = temp.filePath(u"data/Zaravel"_s);
        if (c.existsOpen) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::setPermissions(folder, ownerOnly | QFile::ReadGroup | QFile::ExeGroup |
                                                          QFile::ReadOther | QFile::ExeOther));
        }
        c.open(data);
        EXPECT_EQ(modeOf(folder), 0700);
    }
    ::umask(before);
}

}  // namespace
