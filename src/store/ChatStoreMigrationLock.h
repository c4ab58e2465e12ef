#pragma once

#include "support/Clock.h"

#include <QtCore/QString>

#include <memory>

// The cross-process lock of the store move: an exclusive advisory lock (flock) on a lock file that
// every running copy of the application takes before it moves conversations. An instance exists
// only while this process holds the lock; destroying it unlocks and closes the file. A process that
// ends while it holds the lock releases it with its descriptors. The lock file is never deleted.
class ChatStoreMigrationLock final {
public:
    // The pause between two tries while the lock is held elsewhere.
    static constexpr Clock::Duration retryInterval{50};

    // Opens (creating it with mode 0600, and its folder, when missing) the lock file and takes the
    // lock, trying again every retryInterval on `clock` until `timeout` has passed. Nothing when the
    // file cannot be opened, the lock stays held elsewhere for the whole wait, or locking fails for
    // another reason. Blocks the calling thread while it waits.
    static std::unique_ptr<ChatStoreMigrationLock> acquire(const QString& lockFile, Clock::Duration timeout,
                                                           Clock& clock);

    ~ChatStoreMigrationLock();
    ChatStoreMigrationLock(const ChatStoreMigrationLock&) = delete;
    ChatStoreMigrationLock& operator=(const ChatStoreMigrationLock&) = delete;

    // The open descriptor of the lock file, on which the lock is held.
    int descriptor() const { return m_descriptor; }

private:
    explicit ChatStoreMigrationLock(int descriptor) : m_descriptor(descriptor) {}

    int m_descriptor;
};
