#include "store/ChatStoreMove.h"

#include "app/ModelContext.h"
#include "app/SettingsRepository.h"
#include "store/ChatStoreFingerprint.h"
#include "store/ChatStoreMigrationLock.h"
#include "store/ChatStoreRowCopy.h"
#include "store/FileWriteError.h"
#include "store/LocalDataVault.h"
#include "store/SqliteRecordStore.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace ChatStoreLocation {

Outcome Outcome::moved(qint64 conversations, qint64 messages, qint64 documents)
{
    return {Kind::moved, conversations, messages, documents, {}, {}};
}

Outcome Outcome::keptBoth(const QString& oldStore, qint64 conversations, qint64 messages)
{
    return {Kind::keptBoth, conversations, messages, 0, oldStore, {}};
}

Outcome Outcome::failed(const QString& reason) { return {Kind::failed, 0, 0, 0, {}, reason}; }
Outcome Outcome::nothingToMove() { return {Kind::nothingToMove, 0, 0, 0, {}, {}}; }
Outcome Outcome::anotherLaunchIsMoving() { return {Kind::anotherLaunchIsMoving, 0, 0, 0, {}, {}}; }
Outcome Outcome::waitingForUnlock() { return {Kind::waitingForUnlock, 0, 0, 0, {}, {}}; }

namespace {

QString key(const char16_t* name) { return QString::fromUtf16(name); }

const TextSealer& sealerOf(const MoveEnvironment& environment)
{
    return environment.sealer ? *environment.sealer : LocalDataVault::textSealer();
}

void reach(const MoveEnvironment& environment, MoveStep step)
{
    if (environment.reached)
        environment.reached(step);
}

QString describe(const std::exception& error)
{
    if (const auto* write = dynamic_cast<const FileWriteError*>(&error))
        return write->description();
    return QString::fromUtf8(error.what());
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

bool holdsWords(const Fingerprint& print) { return !print.messages.isEmpty() || !print.documents.isEmpty(); }

std::unique_ptr<ModelContext> openContext(const QString& storeFile, const TextSealer& sealer, bool create = false)
{
    return std::make_unique<ModelContext>(sealer, openWritableContainer(storeFile, create));
}

// The shared default store while an attempt reads it.
struct Source {
    QString path;
    std::unique_ptr<ModelContext> context;
    Fingerprint print;

    Outcome moved() const
    {
        return Outcome::moved(print.conversations.size(), print.messages.size(), print.documents.size());
    }
    Outcome keptBoth() const { return Outcome::keptBoth(path, print.conversations.size(), print.messages.size()); }
};

// Opens and fingerprints the shared default store. An outcome when the attempt ends there: the file
// is not a store of this application, cannot be read, holds no messages and no documents (then the
// journal beside `storeFile` goes), or holds sealed words that will not open.
std::optional<Outcome> readSource(Source& source, const QString& storeFile, bool logNotOurs, const TextSealer& sealer)
{
    std::unique_ptr<SqliteRecordStore> container;
    try {
        container = openContainer(source.path);
    } catch (const std::exception&) {
        if (logNotOurs)
            Log::persistence().info(u"The shared default store is not readable as Zaravel's; leaving it in place");
        return Outcome::nothingToMove();
    }
    try {
        source.context = std::make_unique<ModelContext>(sealer, std::move(container));
        source.print = fingerprint(*source.context);
    } catch (const std::exception& error) {
        return Outcome::failed(describe(error));
    }
    if (!holdsWords(source.print)) {
        removeMoveJournal(storeFile);
        return Outcome::nothingToMove();
    }
    if (source.print.unreadable != 0) {
        return Outcome::failed(QString::number(source.print.unreadable) +
                               u" sealed fields in the older store will not open with this computer's key"_s);
    }
    return std::nullopt;
}

// The copy in `storeFile` verified: secure it, delete the source, settle the journal.
void finishMove(Source& source, const QString& storeFile, const MoveEnvironment& environment)
{
    secureStoreFiles(storeFile);
    reach(environment, MoveStep::copyVerified);
    source.context.reset();  // the connection closes before its files go
    deleteStoreFiles(source.path);
    reach(environment, MoveStep::sourceDeleted);
    removeMoveJournal(storeFile);
}

Outcome abandonFreshCopy(const QString& message, const QString& destination)
{
    deleteStoreFiles(destination);
    removeMoveJournal(destination);
    return Outcome::failed(message);
}

// Settles a journal the launch attempt found beside `destination`: finishes a copy that covers the
// source, or takes it back. Nothing when the attempt is to go on.
std::optional<Outcome> resolveInterruptedMove(const MoveJournal& journal, Source& source, const QString& destination,
                                              const MoveEnvironment& environment)
{
    if (!QFileInfo::exists(destination) || journal.source != source.path) {
        removeMoveJournal(destination);
        return std::nullopt;
    }
    const TextSealer& sealer = sealerOf(environment);
    Fingerprint copied;
    try {
        copied = fingerprintOfStore(destination, sealer);
    } catch (const std::exception&) {
        return Outcome::failed(u"the store at "_s + fileName(destination) + u" could not be opened"_s);
    }
    if (copied.covers(source.print)) {
        finishMove(source, destination, environment);
        return source.moved();
    }

    // Take the copy back. The own store may have been open and in use since the copy (a launch with
    // the data locked opens it as it is), so records the user changed stay, of either kind of copy;
    // a fresh copy's files go only when nothing else is left in them.
    try {
        bool isEmpty = false;
        {
            const std::unique_ptr<ModelContext> store = openContext(destination, sealer);
            deleteCopiedRows(source.print, *store, source.context.get());
            isEmpty = store->conversations().isEmpty() && store->allMessages().isEmpty() &&
                      store->documents().isEmpty();
        }
        if (journal.kind == MoveKind::freshFile && isEmpty)
            deleteStoreFiles(destination);
    } catch (const std::exception&) {
        return Outcome::failed(u"a part-finished move into "_s + fileName(destination) + u" could not be undone"_s);
    }
    reach(environment, MoveStep::copyUndone);
    removeMoveJournal(destination);
    return std::nullopt;
}

Outcome moveFreshFile(const QString& sourcePath, const QString& destination, const MoveEnvironment& environment)
{
    if (!QFileInfo::exists(sourcePath)) {
        removeMoveJournal(destination);
        return Outcome::nothingToMove();
    }
    if (LocalDataVault::isDataLocked())
        return Outcome::waitingForUnlock();

    const TextSealer& sealer = sealerOf(environment);
    Source source{sourcePath, nullptr, {}};
    if (std::optional<Outcome> stop = readSource(source, destination, true, sealer))
        return *stop;

    if (const std::optional<MoveJournal> journal = readMoveJournal(destination)) {
        if (std::optional<Outcome> settled = resolveInterruptedMove(*journal, source, destination, environment))
            return *settled;
    }

    if (QFileInfo::exists(destination)) {
        Fingerprint existing;
        try {
            existing = fingerprintOfStore(destination, sealer);
        } catch (const std::exception&) {
            return Outcome::failed(u"the store at "_s + fileName(destination) + u" could not be opened"_s);
        }
        if (holdsWords(existing))
            return source.keptBoth();
        deleteStoreFiles(destination);  // at most conversations without messages
    }

    if (const int error = OwnerOnlyFolder::make(QFileInfo(destination).absolutePath()); error != 0)
        return abandonFreshCopy(
            u"The folder for the conversation store could not be created: %1."_s.arg(SystemError::text(error)),
            destination);
    try {
        writeMoveJournal(MoveKind::freshFile, sourcePath, destination);
    } catch (const std::exception& error) {
        return abandonFreshCopy(describe(error), destination);
    }
    reach(environment, MoveStep::journalWritten);

    try {
        const std::unique_ptr<ModelContext> copy = openContext(destination, sealer, true);
        // Private before any of the user's words are written into it.
        secureStoreFiles(destination);
        reach(environment, MoveStep::storeCreated);
        copyRows(*source.context, *copy);
        copy->save();
    } catch (const std::exception& error) {
        return abandonFreshCopy(describe(error), destination);
    }
    reach(environment, MoveStep::copySaved);

    // Verified as read back from the file, not from the records just written.
    Fingerprint copied;
    try {
        copied = fingerprintOfStore(destination, sealer);
    } catch (const std::exception& error) {
        return abandonFreshCopy(describe(error), destination);
    }
    if (!copied.covers(source.print))
        return abandonFreshCopy(verificationFailure(source.print, copied), destination);
    finishMove(source, destination, environment);
    return source.moved();
}

Outcome moveIntoLiveStore(const QString& sourcePath, PersistenceController& container,
                          const MoveEnvironment& environment)
{
    const QString live = liveStoreURL(container);
    if (!QFileInfo::exists(sourcePath)) {
        removeMoveJournal(live);
        return Outcome::nothingToMove();
    }
    if (LocalDataVault::isDataLocked())
        return Outcome::waitingForUnlock();

    const TextSealer& sealer = sealerOf(environment);
    Source source{sourcePath, nullptr, {}};
    if (std::optional<Outcome> stop = readSource(source, live, false, sealer))
        return *stop;

    // Through a connection and context of the move's own, never the application's main context.
    Fingerprint livePrint;
    try {
        livePrint = fingerprintOfStore(live, sealer);
    } catch (const std::exception& error) {
        return Outcome::failed(describe(error));
    }

    // A journal that names another source is not acted on.
    if (const std::optional<MoveJournal> journal = readMoveJournal(live); journal && journal->source == sourcePath) {
        if (livePrint.covers(source.print)) {
            finishMove(source, live, environment);
            return source.moved();
        }
        try {
            {
                const std::unique_ptr<ModelContext> store = openContext(live, sealer);
                deleteCopiedRows(source.print, *store, source.context.get());
            }
            livePrint = fingerprintOfStore(live, sealer);
        } catch (const std::exception& error) {
            return Outcome::failed(describe(error));
        }
        reach(environment, MoveStep::copyUndone);
        removeMoveJournal(live);
    }

    if (holdsWords(livePrint))
        return source.keptBoth();

    // From here on a copy may land in the store: the journal stays until it is settled.
    try {
        writeMoveJournal(MoveKind::liveStore, sourcePath, live);
    } catch (const std::exception& error) {
        return Outcome::failed(describe(error));
    }
    reach(environment, MoveStep::journalWritten);
    try {
        const std::unique_ptr<ModelContext> store = openContext(live, sealer);
        copyRows(*source.context, *store);
        store->save();
    } catch (const std::exception& error) {
        return Outcome::failed(describe(error));
    }
    reach(environment, MoveStep::copySaved);
    try {
        livePrint = fingerprintOfStore(live, sealer);
    } catch (const std::exception& error) {
        return Outcome::failed(describe(error));
    }
    if (livePrint.covers(source.print)) {
        finishMove(source, live, environment);
        return source.moved();
    }

    // Take back exactly what the copy wrote. The conversations the store held before the copy are
    // not the move's to delete (the one on screen may be among them). Nobody could change the
    // copy in between, so nothing of it is kept. When this fails the journal stays, and the next
    // attempt settles the copy.
    const QString failure = verificationFailure(source.print, livePrint);
    try {
        const std::unique_ptr<ModelContext> store = openContext(live, sealer);
        deleteCopiedRows(source.print, *store);
    } catch (const std::exception&) {
        return Outcome::failed(failure);
    }
    removeMoveJournal(live);
    return Outcome::failed(failure);
}

Clock& clockOf(const MoveEnvironment& environment)
{
    return environment.clock ? *environment.clock : Clock::system();
}

// Runs one attempt under the lock on `lockFile`, unless the move is done.
template <typename Move>
std::optional<Outcome> attempt(SettingsRepository& defaults, const QString& lockFile,
                               const MoveEnvironment& environment, Move move)
{
    if (defaults.boolValue(key(didMoveKey), false))
        return std::nullopt;
    const std::unique_ptr<ChatStoreMigrationLock> lock = ChatStoreMigrationLock::acquire(
        lockFile, std::chrono::duration_cast<Clock::Duration>(lockTimeout), clockOf(environment));
    if (!lock) {
        report(Outcome::anotherLaunchIsMoving(), defaults);
        return Outcome::anotherLaunchIsMoving();
    }
    // Another process may have finished the move while this one waited.
    if (defaults.boolValue(key(didMoveKey), false))
        return std::nullopt;
    Outcome outcome = Outcome::nothingToMove();
    try {
        outcome = move();
    } catch (const std::exception& error) {
        // No step of the move fails its caller.
        outcome = Outcome::failed(describe(error));
    }
    // Reported before the lock goes, so the next process reads the flag already written.
    report(outcome, defaults);
    return outcome;
}

}  // namespace

std::optional<Outcome> moveOutOfDefaultStoreIfNeeded(SettingsRepository& defaults, const QString& storeFile,
                                                     const MoveEnvironment& environment)
{
    const QString source = defaultStoreURL(environment.applicationSupport);
    return attempt(defaults, lockFileURL(storeFile), environment,
                   [&] { return moveFreshFile(source, storeFile, environment); });
}

PersistenceController::BeforeOpen launchMoveStep(SettingsRepository& defaults, MoveEnvironment environment)
{
    return [&defaults, environment = std::move(environment)](const QString& storeFile) {
        moveOutOfDefaultStoreIfNeeded(defaults, storeFile, environment);
    };
}

std::optional<Outcome> moveIntoLiveStoreIfNeeded(PersistenceController& container, SettingsRepository& defaults,
                                                 const MoveEnvironment& environment)
{
    if (container.isInMemory())
        return std::nullopt;
    const QString source = defaultStoreURL(environment.applicationSupport);
    return attempt(defaults, lockFileURL(liveStoreURL(container)), environment,
                   [&] { return moveIntoLiveStore(source, container, environment); });
}

QString liveStoreURL(const PersistenceController& container)
{
    return container.storeFile().isEmpty() ? storeURL() : container.storeFile();
}

void report(const Outcome& outcome, SettingsRepository& defaults)
{
    const Log::Logger& log = Log::persistence();
    switch (outcome.kind) {
    case Outcome::Kind::moved:
        defaults.setBool(true, key(didMoveKey));
        defaults.setString(std::nullopt, key(leftOldFileAtKey));
        log.info(u"Moved %1 conversations, %2 messages and %3 document records into the app's own encrypted store",
                 outcome.conversations, outcome.messages, outcome.documents);
        break;
    case Outcome::Kind::keptBoth:
        defaults.setString(outcome.oldStore, key(leftOldFileAtKey));
        log.error(u"Both chat stores hold conversations; left %1 in the older file untouched", outcome.conversations);
        break;
    case Outcome::Kind::failed:
        log.error(u"Could not move the conversation store: %1", Log::pub(outcome.reason));
        break;
    case Outcome::Kind::nothingToMove:
        defaults.setBool(true, key(didMoveKey));
        defaults.setString(std::nullopt, key(leftOldFileAtKey));
        break;
    case Outcome::Kind::anotherLaunchIsMoving:
        log.info(u"Another launch is moving the conversation store; leaving it to that one");
        break;
    case Outcome::Kind::waitingForUnlock:
        log.info(u"The conversation store move is waiting for the app to be unlocked");
        break;
    }
}

}  // namespace ChatStoreLocation
