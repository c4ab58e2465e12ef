#pragma once

#include "store/ChatStoreLocation.h"
#include "store/PersistenceController.h"

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

class Clock;
class SettingsRepository;
class TextSealer;

// The one-time move of conversations out of the shared default store ("default.store" in the data
// folder) that older builds kept them in, into the application's own store. It runs at launch,
// before the own store opens, by copying into a new own store file; or, when the local data was
// locked at launch, after the first unlock, by copying into the open own store. Every attempt holds
// the cross-process lock, writes a journal before it copies so that an attempt cut short is
// finished or taken back by the next one, verifies the copy against a fingerprint of the source,
// and deletes the shared default store only after the copy verified. Main thread only.
namespace ChatStoreLocation {

// User defaults: true once a move finished or found nothing to move; then no attempt is made again.
inline constexpr char16_t didMoveKey[] = u"didMoveChatStoreOutOfDefaultStore.v1";
// User defaults: the path of the shared default store that was kept beside the own store.
inline constexpr char16_t leftOldFileAtKey[] = u"chatStoreLeftOldFileAt.v1";
// How long an attempt waits for another process's move.
inline constexpr std::chrono::seconds lockTimeout{10};

// How an attempt ended.
struct Outcome {
    enum class Kind {
        moved,                  // the copy verified and the shared default store was deleted
        keptBoth,               // the own store already holds messages or documents; nothing changed
        failed,                 // the attempt stopped; `reason` says why
        nothingToMove,          // no shared default store, one without messages and documents, or not ours
        anotherLaunchIsMoving,  // the lock stayed held elsewhere for the whole wait
        waitingForUnlock,       // the local data is locked
    };

    Kind kind = Kind::nothingToMove;
    // moved: the source's records of each class; keptBoth: the source's conversations and messages.
    qint64 conversations = 0;
    qint64 messages = 0;
    qint64 documents = 0;
    QString oldStore;  // keptBoth: the shared default store's path
    QString reason;    // failed

    static Outcome moved(qint64 conversations, qint64 messages, qint64 documents);
    static Outcome keptBoth(const QString& oldStore, qint64 conversations, qint64 messages);
    static Outcome failed(const QString& reason);
    static Outcome nothingToMove();
    static Outcome anotherLaunchIsMoving();
    static Outcome waitingForUnlock();

    bool operator==(const Outcome&) const = default;
};

// The points between the steps of a copy, where a move can be cut short.
enum class MoveStep {
    journalWritten,  // the journal is written; nothing copied yet
    storeCreated,    // a fresh copy's store file is created, still empty
    copySaved,       // the copy is saved and not yet verified
    copyVerified,    // the copy verified; the source is still there
    sourceDeleted,   // the source's files are gone; the journal is still there
    copyUndone,      // an unsettled copy was taken back; the journal is still there
};

// What an attempt works with. The application passes the defaults.
struct MoveEnvironment {
    // The folder that holds the shared default store.
    QString applicationSupport = applicationSupportFolder();
    // Opens and seals the records' words; the local data vault's when null.
    const TextSealer* sealer = nullptr;
    // Waits for the lock; the system clock when null.
    Clock* clock = nullptr;
    // Called as a copy passes each step; a test throws from it to cut the move short there.
    std::function<void(MoveStep)> reached;
};

// The launch attempt, run before the own store at `storeFile` opens: does nothing once the move is
// done; otherwise takes the lock, moves into a new own store file and reports the outcome, which it
// also returns. Never throws; the caller opens the own store whatever the outcome.
std::optional<Outcome> moveOutOfDefaultStoreIfNeeded(SettingsRepository& defaults, const QString& storeFile,
                                                     const MoveEnvironment& environment = {});

// The launch attempt as PersistenceController's step before the on-disk store opens.
PersistenceController::BeforeOpen launchMoveStep(SettingsRepository& defaults, MoveEnvironment environment = {});

// The attempt after a successful unlock, into the open on-disk store of `container` (an in-memory
// container is left alone). Does nothing once the move is done; otherwise takes the lock, copies
// into the open store through a context of its own and reports the outcome, which it also returns.
// The container's main context is not told of records the move adds or takes back.
std::optional<Outcome> moveIntoLiveStoreIfNeeded(PersistenceController& container, SettingsRepository& defaults,
                                                 const MoveEnvironment& environment = {});

// The file of the store `container` has open; storeURL() when it has none.
QString liveStoreURL(const PersistenceController& container);

// Applies an outcome to the user defaults and logs it.
void report(const Outcome& outcome, SettingsRepository& defaults);

}  // namespace ChatStoreLocation
