/*
 * Checks how the lock of the store move is waited for, held and given up. A forked LockHolder
 * plays the other process, and SleepCountingClock turns the wait into numbers, so a ten-second
 * timeout is checked without real waiting. The cases cover a free lock, one held too long, one
 * freed midway, a second attempt within the same process and a lock file that cannot be made.
 */
#include "store/ChatStoreFixture.h"
#include "store/ChatStoreMigrationLock.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::LockHolder;
using TestSupport::SleepCountingClock;
using TestSupport::TemporaryFolder;

namespace {

// Returns the permission bits alone, without the file type. A file that cannot be examined gives
// 0, which does not match the expected 0600.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Waiting for the lock, against a second process that really holds it.
TEST(ChatStoreMigrationLockTest, WaitsInShortSleepsUntilTheLockIsFreeOrTheTimeIsUp)
{
    enum class Holder { none, throughout, releasesAfterFiveSleeps };
    const struct {
        const char* name;
        Holder holder;
        bool obtained;
        int sleeps;
    } cases[] = {
        {"free", Holder::none, true, 0},
        {"held for the whole wait", Holder::throughout, false, 200},  // tries at 0, 0.05, ... 10 s
        {"released during the wait", Holder::releasesAfterFiveSleeps, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const QString lockFile = folder.filePath(u"Zaravel/.chat-store-move.lock"_s);
        std::unique_ptr<LockHolder> holder;
        if (c.holder != Holder::none)
            holder = std::make_unique<LockHolder>(lockFile);
        SleepCountingClock clock;
        if (c.holder == Holder::releasesAfterFiveSleeps) {
            // The fifth sleep ends at 0.25 s. release returns only after the child is gone, so the
            // try that follows finds the lock free and the count stays at 5.
            clock.onSleep = [&](int sleeps) {
                if (sleeps == 5)
                    holder->release();
            };
        }

        const auto lock = ChatStoreMigrationLock::acquire(lockFile, 10s, clock);
        EXPECT_EQ(lock != nullptr, c.obtained);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        // For the full wait this is 200 * 50 ms = 10 s, exactly the timeout passed in.
        EXPECT_EQ(clock.slept, c.sleeps * 50ms);
        if (c.sleeps > 0) {
            EXPECT_EQ(clock.sleepLengths, std::set<Clock::Duration::rep>{50});
        }
        if (lock) {
            EXPECT_GE(lock->descriptor(), 0);
            EXPECT_EQ(modeOf(lockFile), mode_t(0600));
        }
    }
}

TEST(ChatStoreMigrationLockTest, IsExclusiveWhileHeldAndFreeOnceDestroyedAndTheFileStays)
{
    TemporaryFolder folder;
    const QString lockFile = folder.filePath(u"store/.chat-store-move.lock"_s);
    SleepCountingClock clock;
    auto first = ChatStoreMigrationLock::acquire(lockFile, 1s, clock);
    ASSERT_NE(first, nullptr);
    // A second open of the file, even in this process, does not get the lock.
    EXPECT_EQ(ChatStoreMigrationLock::acquire(lockFile, 1s, clock), nullptr);
    // The failed attempt used up its whole second. The first one added nothing, as the lock was
    // free.
    EXPECT_EQ(clock.slept, 1s);

    first.reset();
    EXPECT_TRUE(QFileInfo::exists(lockFile));
    // The returned lock is a temporary and is given up again at the end of this statement.
    EXPECT_NE(ChatStoreMigrationLock::acquire(lockFile, 1s, clock), nullptr);
}

TEST(ChatStoreMigrationLockTest, ALockFileThatCannotBeOpenedGivesNoLockAtOnce)
{
    TemporaryFolder folder;
    // The lock's folder cannot be made: a file is in its place.
    folder.write(u"Zaravel"_s, "not a folder");
    SleepCountingClock clock;
    const QString lockFile = folder.filePath(u"Zaravel/.chat-store-move.lock"_s);
    EXPECT_EQ(ChatStoreMigrationLock::acquire(lockFile, 10s, clock), nullptr);
    // No sleep at all tells this failure apart from a lock that is merely held, which would be
    // retried until the timeout.
    EXPECT_EQ(clock.sleeps, 0);
}

}  // namespace
