#pragma once

#include "support/Clock.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <set>

#include <sys/types.h>

class ModelContext;
class TextSealer;

// Fixtures of the store-move tests: store files built by the test, the vault's keychain, a second
// process that holds the move's lock, and a clock that counts the lock's waits.
namespace TestSupport {

// A fresh data key in the vault's keychain (the test host's in-memory one), the local data unlocked.
void resetLocalDataVault();

// A sealed string made with a data key other than this install's.
QString sealedWithAnotherKey(const QString& text);

// A context on a new store file at `path` (folders created), for building a fixture store.
std::unique_ptr<ModelContext> createStore(const QString& path, const TextSealer& sealer);

// Fills and saves a store with 3 conversations, 10 messages (one of them in no conversation) and
// 1 document. Every sealed field, present and absent, and every plain field is used somewhere.
void fillStandardStore(ModelContext& context);

// A child process that holds the exclusive advisory lock on a file until it is released or the
// holder is destroyed. The constructor returns once the child holds the lock.
class LockHolder {
public:
    explicit LockHolder(const QString& lockFile);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Ends the child; its lock goes with it.
    void release();

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// A manual clock that counts the sleeps of a waiting loop and can act on each one. Sleeping moves
// its time forward at once.
class SleepCountingClock final : public Clock {
public:
    QDateTime now() const override { return m_manual.now(); }
    Instant monotonicNow() const override { return m_manual.monotonicNow(); }
    bool sleepFor(Duration duration, std::stop_token token = {}) override;
    std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating = false) override
    {
        return m_manual.startTimer(after, std::move(fire), repeating);
    }

    int sleeps = 0;
    Duration slept{0};
    std::set<Duration::rep> sleepLengths;  // the distinct lengths asked for, in milliseconds
    // Called after each sleep with the number of sleeps so far.
    std::function<void(int)> onSleep;

private:
    ManualClock m_manual;
};

}  // namespace TestSupport
