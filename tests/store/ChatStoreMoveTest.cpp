/*
 * Runs the move of conversations from the shared default store into the application's own store,
 * against real files in a temporary folder. The fixture offers the two ways in: launch, before the
 * own store is open, and unlock, with it open. Most tests fill the source, run an attempt, and
 * then compare its outcome, both stores, the journal file and the user defaults. Interrupted moves
 * are produced by throwing from the step callback, and fingerprints taken before and after show
 * whether the records came through.
 */
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/SettingsRepository.h"
#include "app/TextSealer.h"
#include "store/ChatStoreFingerprint.h"
#include "store/ChatStoreFixture.h"
#include "store/ChatStoreLocation.h"
#include "store/ChatStoreMove.h"
#include "store/ChatStoreRowCopy.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "store/SqliteRecordStore.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ChatStoreLocation::Fingerprint;
using ChatStoreLocation::MoveEnvironment;
using ChatStoreLocation::MoveJournal;
using ChatStoreLocation::MoveKind;
using ChatStoreLocation::MoveStep;
using ChatStoreLocation::Outcome;
using TestSupport::LockHolder;
using TestSupport::TemporaryFolder;

namespace ChatStoreLocation {
// Lets GoogleTest print an Outcome in a failure message. It is found by argument-dependent lookup,
// so it has to stay in the namespace of Outcome.
void PrintTo(const Outcome& outcome, std::ostream* os)
{
    // Indexed by the numeric value of Outcome::Kind, so the names must keep the order of that
    // enumeration.
    static const char* const names[] = {
        "moved", "keptBoth", "failed", "nothingToMove", "anotherLaunchIsMoving", "waitingForUnlock",
    };
    *os << names[int(outcome.kind)] << '(' << outcome.conversations << ", " << outcome.messages << ", "
        << outcome.documents << ", \"" << outcome.oldStore.toStdString() << "\", \"" << outcome.reason.toStdString()
        << "\")";
}
}  // namespace ChatStoreLocation

namespace {

// Eleven months after the start time of the standard store, so records made with it are newer than
// the ones being moved.
const QDateTime kStart(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);
const QString didMove = QString::fromUtf16(ChatStoreLocation::didMoveKey);
const QString leftOldFileAt = QString::fromUtf16(ChatStoreLocation::leftOldFileAtKey);

// Stands in for a process that stops dead at a step. Not a std::exception, so no step of the move
// catches it on the way out.
struct SimulatedCrash {};

// Builds a callback for MoveEnvironment::reached. Steps other than the chosen one pass through it
// unnoticed, so the move runs normally up to that point.
std::function<void(MoveStep)> crashAt(MoveStep at)
{
    return [at](MoveStep step) {
        if (step == at)
            throw SimulatedCrash{};
    };
}

// Gives 0 for a file that is missing, so a check for 0600 or 0700 also fails when the file was not
// created.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A file that cannot be opened reads as empty. Comparisons of before and after still notice a
// deletion, because the files compared had content to begin with.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The persistence log lines written while it exists.
class PersistenceLog {
public:
    // Takes over Qt's message handler for the whole process. Only one instance may exist at a
    // time, since the handler finds its target through a single shared pointer. That pointer is
    // set first, so the handler has a target from its first message.
    PersistenceLog()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&PersistenceLog::handle);
    }
    // Undone in the opposite order: the earlier handler comes back before the pointer is cleared.
    ~PersistenceLog()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    // Returns a copy made under the mutex, so the caller can walk through it while further
    // messages arrive.
    QStringList lines() const
    {
        std::scoped_lock lock(m_mutex);
        return m_lines;
    }

private:
    // Qt's handler is a plain function without a user argument, so the active log has to be
    // reachable from static storage.
    static PersistenceLog*& current()
    {
        static PersistenceLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        PersistenceLog* log = current();
        // The category can be null and is replaced by an empty text before the comparison.
        // Messages of other categories are dropped, not passed on to the previous handler.
        if (log && QByteArrayView(context.category ? context.category : "").endsWith("persistence")) {
            std::scoped_lock lock(log->m_mutex);
            log->m_lines.append(text);
        }
    }
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Seals every text with one character more than it was given, so no copy made with it verifies.
class LengtheningSealer final : public TextSealer {
public:
    // The result is properly sealed with the real key, so it opens without error and only its
    // length gives it away: an empty text comes back as "!", one character instead of none.
    std::optional<QString> seal(const QString& plain) const override
    {
        return LocalDataVault::textSealer().seal(plain + u'!');
    }
    // Opening is left unchanged, so the source store can still be read through this sealer.
    QString open(const QString& stored) const override { return LocalDataVault::textSealer().open(stored); }
};

// Every test works in a data folder of its own, with the real vault over the test host's keychain,
// a manual clock for the lock's waits and user defaults in memory.
class ChatStoreMoveTest : public ::testing::Test {
protected:
    // Keychain and lock state are shared by the whole process. Resetting them on both sides gives
    // each test a new data key and keeps a test that locks the data from affecting the next one.
    void SetUp() override { TestSupport::resetLocalDataVault(); }
    void TearDown() override { TestSupport::resetLocalDataVault(); }

    QString source() const { return ChatStoreLocation::defaultStoreURL(folder().path()); }
    QString own() const { return ChatStoreLocation::storeURL(folder().path()); }
    QString journal() const { return ChatStoreLocation::moveJournalURL(own()); }

    // Points an attempt at this test's folder, clock and sealer. The callback defaults to empty,
    // and a null sealer stands for the vault's own.
    MoveEnvironment environment(std::function<void(MoveStep)> reached = {}, const TextSealer* with = nullptr)
    {
        MoveEnvironment e;
        e.applicationSupport = folder().path();
        e.sealer = with ? with : &sealer;
        e.clock = &clock;
        e.reached = std::move(reached);
        return e;
    }

    // The launch attempt, before the own store opens.
    std::optional<Outcome> launch(std::function<void(MoveStep)> reached = {}, const TextSealer* with = nullptr)
    {
        return ChatStoreLocation::moveOutOfDefaultStoreIfNeeded(defaults, own(), environment(std::move(reached), with));
    }
    // The attempt after an unlock, with the own store open.
    std::optional<Outcome> unlock(std::function<void(MoveStep)> reached = {}, const TextSealer* with = nullptr)
    {
        // The container opens the own store on every call, creating it when there is none, and
        // closes it on return, so the checks afterwards work on a store that nobody has open.
        PersistenceController container(false, sealer, folder().path());
        return ChatStoreLocation::moveIntoLiveStoreIfNeeded(container, defaults,
                                                            environment(std::move(reached), with));
    }

    // The shared default store with 3 conversations, 10 messages and 1 document.
    Fingerprint makeSource()
    {
        // The context is a temporary that ends with this statement, so the store is closed before
        // its fingerprint is taken.
        TestSupport::fillStandardStore(*TestSupport::createStore(source(), sealer));
        return ChatStoreLocation::fingerprintOfStore(source(), sealer);
    }
    // An own store holding one conversation without messages.
    QUuid makeOwnStoreWithAnEmptyConversation()
    {
        // Closed when the function returns. The id is read before that, while the conversation is
        // still in its context.
        const std::unique_ptr<ModelContext> store = TestSupport::createStore(own(), sealer);
        auto* conversation =
            new Conversation(sealer, QUuid::createUuid(), Conversation::newConversationTitle(), kStart);
        store->insert(conversation);
        store->save();
        return conversation->id();
    }

    // Reads with the vault's sealer even after an attempt that used another one, so it shows what
    // the application itself would see.
    Fingerprint ownPrint() const { return ChatStoreLocation::fingerprintOfStore(own(), sealer); }
    // Returns the stored, still sealed form of the titles. A title that was copied a second time
    // would have been sealed anew, so equal lists show that the rows were left as they were.
    // Sorting removes any dependence on the order in which conversations are returned.
    QStringList ownSealedTitles() const
    {
        ModelContext store(sealer, ChatStoreLocation::openContainer(own()));
        QStringList titles;
        for (const Conversation* conversation : store.conversations())
            titles.append(conversation->sealedTitle());
        titles.sort();
        return titles;
    }
    bool moveDone() const { return defaults.boolValue(didMove, false); }
    // Goes through all the files that make up the source store, so a companion file left behind
    // counts as well as the main one.
    bool anySourceFileLeft() const
    {
        for (const QString& file : ChatStoreLocation::storeFileURLs(source())) {
            if (QFileInfo::exists(file))
                return true;
        }
        return false;
    }

    // A new data folder, empty user defaults and a clock that has not slept, for the next case of a
    // table.
    void startOver()
    {
        // Destroys the old folder before making the new one, so every store in it has to be closed
        // by now. The vault is not reset, and the cases of a table share one data key.
        m_folder.emplace();
        defaults.removeAll();
        clock.sleeps = 0;
        clock.slept = {};
        // The callback may refer to local variables of the previous case, which no longer exist.
        clock.onSleep = {};
    }
    const TemporaryFolder& folder() const { return *m_folder; }

    InMemorySettingsRepository defaults;
    TestSupport::SleepCountingClock clock;
    const TextSealer& sealer = LocalDataVault::textSealer();

private:
    // Constructed in place, so the first folder is there before SetUp and a test without a table
    // need not call startOver.
    std::optional<TemporaryFolder> m_folder{std::in_place};
};

// --- The journal file ------------------------------------------------------------------------------

TEST_F(ChatStoreMoveTest, TheJournalIsThreeLinesInAPrivateFile)
{
    // The path is only recorded. No file exists there, and writing or reading the journal does not
    // need one.
    ChatStoreLocation::writeMoveJournal(MoveKind::liveStore, u"/data/default.store"_s, own());
    EXPECT_EQ(bytesOf(journal()), "1\nliveStore\n/data/default.store\n");
    EXPECT_EQ(modeOf(journal()), mode_t(0600));
    EXPECT_EQ(ChatStoreLocation::readMoveJournal(own()), (MoveJournal{MoveKind::liveStore, u"/data/default.store"_s}));
    ChatStoreLocation::removeMoveJournal(own());
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_EQ(ChatStoreLocation::readMoveJournal(own()), std::nullopt);
}

TEST_F(ChatStoreMoveTest, AJournalThatIsNotValidIsRemovedAndIgnored)
{
    // Three lines are needed: the format number, the move kind in its exact spelling, and a source
    // that is not empty. Further lines are ignored, and the last line break may be missing, so
    // "1\nfreshFile\n/d/default.store" is accepted while "1\nliveStore" is one line short.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<MoveJournal> read;
    } cases[] = {
        {"valid, with a further line", "1\nfreshFile\n/d/default.store\nmore\n",
         MoveJournal{MoveKind::freshFile, u"/d/default.store"_s}},
        {"valid, without the last line break", "1\nfreshFile\n/d/default.store",
         MoveJournal{MoveKind::freshFile, u"/d/default.store"_s}},
        {"another format", "2\nfreshFile\n/d/default.store\n", std::nullopt},
        {"no move kind", "1\nFreshFile\n/d/default.store\n", std::nullopt},
        {"an empty source", "1\nliveStore\n\n", std::nullopt},
        {"two lines", "1\nliveStore", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "1\nfreshFile\n/d/\xff\xfe.store\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because reading an invalid journal deletes it and a valid
        // one stays from the case before.
        folder().write(u"Zaravel/Zaravel.store.moving"_s, c.bytes);
        EXPECT_EQ(ChatStoreLocation::readMoveJournal(own()), c.read);
        EXPECT_EQ(QFileInfo::exists(journal()), c.read.has_value());
    }
}

// --- Outcomes of an attempt ------------------------------------------------------------------------

TEST_F(ChatStoreMoveTest, WithoutASharedDefaultStoreThereIsNothingToMoveAndNoLaterAttempt)
{
    // Traces of an earlier attempt: a note of an old file left behind and a journal. With the
    // source gone neither means anything, and the attempt has to clear both.
    defaults.setString(u"/old/default.store"_s, leftOldFileAt);
    ChatStoreLocation::writeMoveJournal(MoveKind::freshFile, source(), own());

    EXPECT_EQ(launch(), Outcome::nothingToMove());
    EXPECT_TRUE(moveDone());
    EXPECT_EQ(defaults.string(leftOldFileAt), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(journal()));
    // The launch attempt must not create the own store when it has nothing to put into it.
    EXPECT_FALSE(QFileInfo::exists(own()));

    // Once done, no attempt takes the lock, so another process holding it keeps no one waiting.
    LockHolder holder(ChatStoreLocation::lockFileURL(own()));
    // An empty result means that no attempt was made, unlike nothingToMove, which reports one that
    // ran and found no work.
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_EQ(unlock(), std::nullopt);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(ChatStoreMoveTest, ASharedStoreWithoutWordsOrOfAnotherApplicationIsLeftInPlace)
{
    const QString notOurs = u"The shared default store is not readable as Zaravel's; leaving it in place"_s;
    const auto anotherApplications = [](const QString& path) {
        // The database is a temporary too and is closed at the end of the statement, before the
        // attempt opens the file.
        SqliteDatabase::open(path).execute("CREATE TABLE bookmarks (url TEXT); INSERT INTO bookmarks VALUES ('x');");
    };
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        bool atLaunch;
        bool logsNotOurs;
        bool journalStays;  // only a shared store that was read settles the journal
    } cases[] = {
        {"conversations without messages",
         [&](const QString& path) {
             // Saved and closed when the lambda returns, so the bytes read afterwards are those of
             // a finished file.
             const std::unique_ptr<ModelContext> store = TestSupport::createStore(path, sealer);
             store->insert(new Conversation(sealer, QUuid::createUuid(), u"Empty"_s, kStart));
             store->save();
         },
         true, false, false},
        {"another application's database, at launch", anotherApplications, true, true, true},
        {"another application's database, after an unlock", anotherApplications, false, false, true},
        {"not a database",
         [](const QString& path) {
             QFile file(path);
             // ASSERT_TRUE returns from the enclosing function, which is allowed here because the
             // lambda returns nothing.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(2048, 'q'));
         },
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        c.make(source());
        const QByteArray before = bytesOf(source());
        // Names a source that is not the one under test, so the attempt has no copy to settle.
        // What is checked is only whether the journal is cleared away.
        ChatStoreLocation::writeMoveJournal(MoveKind::freshFile, u"/elsewhere/default.store"_s, own());

        PersistenceLog log;
        EXPECT_EQ(c.atLaunch ? launch() : unlock(), Outcome::nothingToMove());
        EXPECT_TRUE(moveDone());
        EXPECT_EQ(bytesOf(source()), before);
        // The message is expected only from a launch that could not read the file. The same
        // foreign database after an unlock must not log it.
        EXPECT_EQ(log.lines().contains(notOurs), c.logsNotOurs);
        EXPECT_EQ(QFileInfo::exists(journal()), c.journalStays);
    }
}

TEST_F(ChatStoreMoveTest, SealedWordsThatWillNotOpenStopTheMoveBeforeAnythingIsWritten)
{
    makeSource();
    {
        // One title sealed with a data key other than this install's.
        SqliteDatabase db = SqliteDatabase::open(source());
        // Written with plain SQL so that the foreign text goes into the row unchanged. Exactly one
        // field is affected, which gives the count of 1 in the expected reason.
        SqliteStatement update = db.prepare("UPDATE conversation SET sealedTitle = ?1 WHERE rowid = 1");
        update.bind(1, TestSupport::sealedWithAnotherKey(u"lost title"_s)).run();
    }
    // Read after the block above has closed the database, so the change is already in the file.
    const QByteArray before = bytesOf(source());
    const Outcome expected = Outcome::failed(u"1 sealed fields in the older store will not open with this computer's key"_s);

    PersistenceLog log;
    EXPECT_EQ(launch(), expected);
    EXPECT_TRUE(log.lines().contains(u"Could not move the conversation store: "_s + expected.reason));
    EXPECT_EQ(bytesOf(source()), before);
    EXPECT_FALSE(QFileInfo::exists(own()));
    // The refusal comes before the journal is written, so there is nothing for a later attempt to
    // settle.
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_FALSE(moveDone());
    EXPECT_EQ(launch(), expected) << "the next launch tries again";
}

TEST_F(ChatStoreMoveTest, ASharedStoreThatCannotBeReadFailsTheAttemptAndStays)
{
    makeSource();
    // A store that opens but whose messages cannot be read.
    SqliteDatabase::open(source()).execute("ALTER TABLE chatMessage DROP COLUMN placeRaw");
    const QByteArray before = bytesOf(source());

    const std::optional<Outcome> outcome = launch();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Outcome::Kind::failed);
    // The text of the SQLite error is passed on. Only the column name is checked, since the rest
    // of the wording belongs to the library.
    EXPECT_TRUE(outcome->reason.contains(u"placeRaw"_s)) << outcome->reason.toStdString();
    EXPECT_EQ(bytesOf(source()), before);
    EXPECT_FALSE(QFileInfo::exists(own()));
    EXPECT_FALSE(moveDone());
}

TEST_F(ChatStoreMoveTest, ACleanMoveCarriesEveryRecordAndDeletesTheSharedStore)
{
    const Fingerprint original = makeSource();
    // Companion files beside the store, which the move has to delete together with the main file.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        QFile file(source() + QString::fromLatin1(companion));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // empty: SQLite ignores it
    }
    // A note from an earlier attempt that kept both stores. A successful move has to remove it.
    defaults.setString(u"/old/default.store"_s, leftOldFileAt);

    PersistenceLog log;
    // As the application runs it: the step before the on-disk store opens.
    PersistenceController container(false, sealer, folder().path(),
                                    ChatStoreLocation::launchMoveStep(defaults, environment()));

    EXPECT_TRUE(log.lines().contains(
        u"Moved 3 conversations, 10 messages and 1 document records into the app's own encrypted store"_s));
    // Equality and not just coverage: there was no own store before, so nothing besides the copied
    // records may be in it.
    EXPECT_EQ(ownPrint(), original);
    // The same controller that ran the move step sees the records, so the store was opened after
    // the copy was in place.
    EXPECT_EQ(container.mainContext().conversations().size(), 3);
    EXPECT_FALSE(anySourceFileLeft());
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_TRUE(moveDone());
    EXPECT_EQ(defaults.string(leftOldFileAt), std::nullopt);
    EXPECT_EQ(modeOf(QFileInfo(own()).absolutePath()), mode_t(0700));
    EXPECT_EQ(modeOf(own()), mode_t(0600));
    EXPECT_EQ(modeOf(ChatStoreLocation::lockFileURL(own())), mode_t(0600)) << "the lock file stays";
}

TEST_F(ChatStoreMoveTest, AnOwnStoreThatHoldsAMessageKeepsBothStoresUntouched)
{
    makeSource();
    {
        // A single message is enough for the own store to count as in use, so it may be neither
        // replaced nor added to.
        const std::unique_ptr<ModelContext> store = TestSupport::createStore(own(), sealer);
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Mine"_s, kStart);
        store->insert(conversation);
        auto* message = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"hi"_s, kStart,
                                        MessageStatus::delivered);
        conversation->addMessage(message);
        store->insert(message);
        store->save();
    }
    const QByteArray sourceBefore = bytesOf(source());
    const QByteArray ownBefore = bytesOf(own());

    PersistenceLog log;
    // Keeping both stores does not mark the move as done, so the next launch tries again. It has
    // to reach the same result without changing either file.
    for (int launchNumber = 1; launchNumber <= 2; ++launchNumber) {
        SCOPED_TRACE(launchNumber);
        // The counts are those of the older store, 3 conversations and 10 messages, not of the own
        // store with its one message.
        EXPECT_EQ(launch(), Outcome::keptBoth(source(), 3, 10));
        EXPECT_EQ(bytesOf(source()), sourceBefore);
        EXPECT_EQ(bytesOf(own()), ownBefore);
        EXPECT_EQ(defaults.string(leftOldFileAt), source());
        EXPECT_FALSE(moveDone());
    }
    EXPECT_TRUE(log.lines().contains(u"Both chat stores hold conversations; left 3 in the older file untouched"_s));
}

TEST_F(ChatStoreMoveTest, AnOwnStoreWithOnlyAConversationWithoutMessagesIsReplacedAtLaunch)
{
    const Fingerprint original = makeSource();
    const QUuid empty = makeOwnStoreWithAnEmptyConversation();
    EXPECT_EQ(launch(), Outcome::moved(3, 10, 1));
    // The old own store was replaced as a whole, so the result equals the source exactly and the
    // empty conversation is gone.
    EXPECT_EQ(ownPrint(), original);
    EXPECT_FALSE(ownPrint().conversations.contains(empty));
}

TEST_F(ChatStoreMoveTest, AnOwnStoreThatDoesNotOpenFailsTheLaunchAttemptAndTouchesNothing)
{
    makeSource();
    // Filled with bytes that are not an SQLite header. The file exists but does not open, which
    // must not be treated like a missing store that can be created.
    const QString damaged = folder().write(u"Zaravel/Zaravel.store"_s, QByteArray(4096, 'x'));
    const QByteArray sourceBefore = bytesOf(source());
    // The reason gives the file's name without its folder.
    EXPECT_EQ(launch(), Outcome::failed(u"the store at Zaravel.store could not be opened"_s));
    EXPECT_EQ(bytesOf(damaged), QByteArray(4096, 'x'));
    EXPECT_EQ(bytesOf(source()), sourceBefore);
    EXPECT_FALSE(moveDone());
}

TEST_F(ChatStoreMoveTest, ALockedLaunchWaitsAndTheUnlockMovesIntoTheOpenStore)
{
    const Fingerprint original = makeSource();
    const QUuid empty = makeOwnStoreWithAnEmptyConversation();
    // Taken after the helper has closed the store, so a later difference can only come from the
    // attempt.
    const QByteArray ownBefore = bytesOf(own());

    PersistenceLog log;
    LocalDataVault::setDataLocked(true);
    EXPECT_EQ(launch(), Outcome::waitingForUnlock());
    EXPECT_TRUE(log.lines().contains(u"The conversation store move is waiting for the app to be unlocked"_s));
    EXPECT_EQ(bytesOf(own()), ownBefore);
    // Waiting is decided before the journal is written, so a locked launch leaves nothing to
    // settle.
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_FALSE(moveDone());
    // The container can be opened while the data is locked, but the move still has to wait.
    EXPECT_EQ(unlock(), Outcome::waitingForUnlock()) << "still locked";

    LocalDataVault::setDataLocked(false);
    EXPECT_EQ(unlock(), Outcome::moved(3, 10, 1));
    const Fingerprint moved = ownPrint();
    // Coverage and not equality, because a move into an open store adds to it: the own store ends
    // up with the 3 moved conversations and its own one.
    EXPECT_TRUE(moved.covers(original));
    EXPECT_TRUE(moved.conversations.contains(empty)) << "the conversation the own store held stays beside them";
    EXPECT_FALSE(anySourceFileLeft());
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_TRUE(moveDone());
}

TEST_F(ChatStoreMoveTest, ACopyThatDoesNotVerifyIsTakenBackAndTheSharedStoreStays)
{
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "after an unlock");
        startOver();
        const Fingerprint original = makeSource();
        const QUuid empty = makeOwnStoreWithAnEmptyConversation();
        const QByteArray sourceBefore = bytesOf(source());
        // A negative length marks an absent field. Zero counts as present, such as the empty
        // rolling summary of the standard store, which comes out with a length of 1 and is among
        // the fields that fail.
        qint64 present = 0;  // every present sealed field comes out one character longer
        for (const qint64 bytes : original.fieldBytes)
            present += bytes >= 0 ? 1 : 0;

        const LengtheningSealer lengthening;
        const Outcome expected = Outcome::failed(
            QString::number(present) + u" sealed fields did not come through the copy at their original length"_s);
        // Only the attempt gets the lengthening sealer. The helpers that fill and read the stores
        // keep using the vault's.
        EXPECT_EQ(atLaunch ? launch({}, &lengthening) : unlock({}, &lengthening), expected);
        EXPECT_EQ(bytesOf(source()), sourceBefore);
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_FALSE(moveDone());
        if (atLaunch) {
            // At launch the copy took the place of the old own store, so discarding it leaves no
            // own store at all, not even the one with the empty conversation.
            EXPECT_FALSE(QFileInfo::exists(own())) << "the discarded copy's files are deleted";
        } else {
            // Only what the copy wrote is taken back; the store's own conversation stays.
            EXPECT_EQ(ownPrint().conversations, QSet<QUuid>{empty});
            EXPECT_TRUE(ownPrint().messages.isEmpty());
        }
    }
}

// --- Another process moving ------------------------------------------------------------------------

TEST_F(ChatStoreMoveTest, AnAttemptWaitsForAnotherProcessThatHoldsTheLock)
{
    const struct {
        const char* name;
        bool atLaunch;
        bool otherFinishes;
    } cases[] = {
        {"launch, the other holds it for ten seconds", true, false},
        {"unlock, the other holds it for ten seconds", false, false},
        {"launch, the other finishes its move meanwhile", true, true},
        {"unlock, the other finishes its move meanwhile", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        makeSource();
        const QByteArray sourceBefore = bytesOf(source());

        // The child creates the lock file and its folder, but not the own store, so the check at
        // the end of the loop can expect that file to be missing.
        LockHolder other(ChatStoreLocation::lockFileURL(own()));
        if (c.otherFinishes) {
            clock.onSleep = [&](int sleeps) {
                if (sleeps == 3) {
                    // Set before the lock is released, so the attempt finds the move done as soon
                    // as it gets the lock. It has to look at the setting again at that point,
                    // since it was still unset when the wait began.
                    defaults.setBool(true, didMove);  // what the other one's report writes
                    other.release();
                }
            };
        }
        PersistenceLog log;
        const std::optional<Outcome> outcome = c.atLaunch ? launch() : unlock();
        if (c.otherFinishes) {
            EXPECT_EQ(outcome, std::nullopt) << "nothing is reported";
            // Tries at 0, 50 and 100 ms fail, the third sleep ends at 150 ms, and the fourth try
            // gets the lock.
            EXPECT_EQ(clock.sleeps, 3);
            // After an unlock the container's own opening message is in the log as well, so that
            // line is let through and any other one fails the test.
            for (const QString& line : log.lines()) {
                EXPECT_TRUE(line.startsWith(u"Model container opened"_s))
                    << "the move logs nothing: " << line.toStdString();
            }
        } else {
            EXPECT_EQ(outcome, Outcome::anotherLaunchIsMoving());
            EXPECT_EQ(clock.slept, 10s);
            // 200 sleeps of 50 ms make up the ten seconds, the same pace that the lock's own test
            // checks.
            EXPECT_EQ(clock.sleeps, 200);
            EXPECT_TRUE(
                log.lines().contains(u"Another launch is moving the conversation store; leaving it to that one"_s));
            EXPECT_FALSE(moveDone());
        }
        EXPECT_EQ(bytesOf(source()), sourceBefore);
        EXPECT_FALSE(QFileInfo::exists(journal()));
        // Checked at launch only, because the unlock helper opens the own store itself and thereby
        // creates it.
        if (c.atLaunch) {
            EXPECT_FALSE(QFileInfo::exists(own()));
        }
    }
}

// --- Moves cut short, and how the next attempt settles the journal they leave ----------------------

struct CutShort {
    const char* name;
    bool cutAtLaunch;      // the move that is cut short: at launch (fresh file) or after an unlock
    MoveStep step;
    bool nextAtLaunch;     // the attempt that settles it
    Outcome outcome;
    bool copiesAgain;      // the next attempt makes a new copy rather than finishing the old one
    // Whether the empty conversation of the own store is still there at the end. It is false for
    // the fresh cases, which start without one.
    bool ownConversationStays;
};

TEST_F(ChatStoreMoveTest, TheNextAttemptSettlesWhatAMoveCutShortLeft)
{
    const Outcome moved = Outcome::moved(3, 10, 1);
    const Outcome nothing = Outcome::nothingToMove();
    // The step decides what is left to do. Before copySaved there are no copied rows, so the next
    // attempt copies again. From copySaved on the copy is complete and only has to be finished.
    // After sourceDeleted there is no source any more, so the outcome is nothingToMove, yet the
    // records are in the own store. storeCreated appears in the fresh cases only, as a live move
    // finds its store already open.
    const CutShort cases[] = {
        // Cut short at launch: the journal says freshFile.
        {"fresh, journal written / launch", true, MoveStep::journalWritten, true, moved, true, false},
        {"fresh, journal written / unlock", true, MoveStep::journalWritten, false, moved, true, false},
        {"fresh, empty store created / launch", true, MoveStep::storeCreated, true, moved, true, false},
        {"fresh, empty store created / unlock", true, MoveStep::storeCreated, false, moved, true, false},
        {"fresh, copy saved / launch", true, MoveStep::copySaved, true, moved, false, false},
        {"fresh, copy saved / unlock", true, MoveStep::copySaved, false, moved, false, false},
        {"fresh, copy verified / launch", true, MoveStep::copyVerified, true, moved, false, false},
        {"fresh, copy verified / unlock", true, MoveStep::copyVerified, false, moved, false, false},
        {"fresh, source deleted / launch", true, MoveStep::sourceDeleted, true, nothing, false, false},
        {"fresh, source deleted / unlock", true, MoveStep::sourceDeleted, false, nothing, false, false},
        // Cut short after an unlock: the journal says liveStore; the own store held an empty
        // conversation, which a launch that has to copy afresh replaces.
        {"live, journal written / launch", false, MoveStep::journalWritten, true, moved, true, false},
        {"live, journal written / unlock", false, MoveStep::journalWritten, false, moved, true, true},
        {"live, copy saved / launch", false, MoveStep::copySaved, true, moved, false, true},
        {"live, copy saved / unlock", false, MoveStep::copySaved, false, moved, false, true},
        {"live, copy verified / launch", false, MoveStep::copyVerified, true, moved, false, true},
        {"live, copy verified / unlock", false, MoveStep::copyVerified, false, moved, false, true},
        {"live, source deleted / launch", false, MoveStep::sourceDeleted, true, nothing, false, true},
        {"live, source deleted / unlock", false, MoveStep::sourceDeleted, false, nothing, false, true},
    };
    for (const CutShort& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        const Fingerprint original = makeSource();
        // Stays null when the cut comes at launch. The check further down then looks for a null
        // id, which no conversation has, and expects false.
        QUuid ownConversation;
        if (!c.cutAtLaunch)
            ownConversation = makeOwnStoreWithAnEmptyConversation();

        // The exception unwinds the attempt, so its stores are closed and its lock is given up
        // before the next attempt starts in the same process.
        EXPECT_THROW(c.cutAtLaunch ? launch(crashAt(c.step)) : unlock(crashAt(c.step)), SimulatedCrash);
        // The journal is still there after every step of the table, the deletion of the source
        // included. It therefore has to be the last thing removed.
        EXPECT_EQ(ChatStoreLocation::readMoveJournal(own()),
                  (MoveJournal{c.cutAtLaunch ? MoveKind::freshFile : MoveKind::liveStore, source()}));
        EXPECT_FALSE(moveDone());
        // With a cut right after the journal was written at launch there may be no own store yet,
        // so there are no titles to remember.
        const QStringList titlesBefore = QFileInfo::exists(own()) ? ownSealedTitles() : QStringList();

        EXPECT_EQ(c.nextAtLaunch ? launch() : unlock(), c.outcome);
        const Fingerprint settled = ownPrint();
        // Checked against the fingerprint taken before the first attempt, since by now the source
        // may have been deleted.
        EXPECT_TRUE(settled.covers(original));
        EXPECT_EQ(settled.messages, original.messages) << "every message once, nothing else";
        EXPECT_EQ(settled.conversations.contains(ownConversation), c.ownConversationStays);
        // In the cases that copy again the titles are sealed anew and differ, so the comparison
        // would mean nothing there.
        if (!c.copiesAgain) {
            EXPECT_EQ(ownSealedTitles(), titlesBefore) << "the copy already made is kept, not made again";
        }
        EXPECT_FALSE(anySourceFileLeft());
        EXPECT_FALSE(QFileInfo::exists(journal()));
        EXPECT_TRUE(moveDone());
    }
}

// Cut short again while taking back an unfinished copy: the journal is still there, and the attempt
// after settles it.
TEST_F(ChatStoreMoveTest, AnUndoCutShortIsSettledByTheAttemptAfter)
{
    for (const bool undoAtLaunch : {true, false}) {
        SCOPED_TRACE(undoAtLaunch ? "undo cut short at launch" : "undo cut short after an unlock");
        startOver();
        const Fingerprint original = makeSource();
        // Leaves an empty own store and a freshFile journal, which is an unfinished copy that the
        // following attempt has to take back.
        EXPECT_THROW(launch(crashAt(MoveStep::storeCreated)), SimulatedCrash);
        EXPECT_THROW(undoAtLaunch ? launch(crashAt(MoveStep::copyUndone)) : unlock(crashAt(MoveStep::copyUndone)),
                     SimulatedCrash);
        // The undo must not drop the journal before it has been reported as complete. Otherwise
        // the third attempt would not know that the own store comes from a move.
        EXPECT_EQ(ChatStoreLocation::readMoveJournal(own()), (MoveJournal{MoveKind::freshFile, source()}));

        EXPECT_EQ(launch(), Outcome::moved(3, 10, 1));
        EXPECT_EQ(ownPrint(), original);
        EXPECT_FALSE(anySourceFileLeft());
        EXPECT_FALSE(QFileInfo::exists(journal()));
    }
}

// An unsettled copy into the open store that the user went on using: the next attempt takes back
// only what is still as the copy left it.
TEST_F(ChatStoreMoveTest, TakingBackAPartCopyKeepsWhatTheUserWroteSince)
{
    // The journal is written by hand with the kind given here, so the same incomplete copy can be
    // presented as either sort of move.
    const struct {
        const char* name;
        MoveKind kind;
        bool userWrote;
        bool atLaunch;
    } cases[] = {
        {"live copy, user wrote, settled at launch", MoveKind::liveStore, true, true},
        {"live copy, user wrote, settled after an unlock", MoveKind::liveStore, true, false},
        {"live copy, untouched, settled at launch", MoveKind::liveStore, false, true},
        {"live copy, untouched, settled after an unlock", MoveKind::liveStore, false, false},
        // A fresh copy's store is open as it is when the launch after it finds the data locked.
        {"fresh copy, user wrote, settled at launch", MoveKind::freshFile, true, true},
        {"fresh copy, untouched, settled at launch", MoveKind::freshFile, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        const Fingerprint original = makeSource();
        const QByteArray sourceBefore = bytesOf(source());

        // The copy came through without one message, and its journal was left.
        QUuid trip;
        QSet<QUuid> tripMessages;
        const QUuid newer = QUuid::createUuid();
        {
            // Both contexts live only in this block. They have to be closed before the attempt,
            // which opens the two files itself.
            ModelContext from(sealer, ChatStoreLocation::openContainer(source()));
            const std::unique_ptr<ModelContext> store = TestSupport::createStore(own(), sealer);
            // Rows keep their ids in the copy, so ids collected from the new store can be compared
            // with the fingerprint of the old one.
            ChatStoreLocation::copyRows(from, *store);
            for (Conversation* conversation : store->conversations()) {
                if (conversation->title() == u"Trip to Lisbon"_s) {
                    trip = conversation->id();
                    for (const ChatMessage* message : conversation->messages())
                        tripMessages.insert(message->id());
                } else if (conversation->title() == Conversation::newConversationTitle()) {
                    // One message fewer, 9 instead of 10, makes the copy incomplete. The next
                    // attempt can then not just finish it and has to take it back.
                    store->remove(conversation->messages().first());
                }
            }
            store->save();
            ChatStoreLocation::writeMoveJournal(c.kind, source(), own());
            if (c.userWrote) {
                // The user carried on with a copied conversation.
                auto* message = new ChatMessage(sealer, newer, MessageRole::user, u"Add a day in Sintra"_s,
                                                kStart.addDays(400), MessageStatus::delivered);
                store->conversation(trip)->addMessage(message);
                store->insert(message);
                // Adding the message is not the only trace of use: the conversation's own row also
                // differs now from what the copy wrote.
                store->conversation(trip)->setUpdatedAt(kStart.addDays(400));
                store->save();
            }
        }

        // Settling the journal and moving happen in one attempt. The partial copy is taken back
        // first, and what then remains in the own store decides whether the move goes ahead.
        const std::optional<Outcome> outcome = c.atLaunch ? launch() : unlock();
        EXPECT_FALSE(QFileInfo::exists(journal()));
        const Fingerprint left = ownPrint();
        if (c.userWrote) {
            // The user's message keeps the own store in use, so the source is left where it is,
            // with its 3 conversations and 10 messages.
            EXPECT_EQ(outcome, Outcome::keptBoth(source(), 3, 10));
            // The two conversations that the user did not touch are taken back, and so is the
            // message that belonged to none.
            EXPECT_EQ(left.conversations, QSet<QUuid>{trip});
            // The kept conversation stays whole: its four copied messages and the new one, five in
            // all.
            EXPECT_EQ(left.messages, tripMessages + QSet<QUuid>{newer});
            EXPECT_EQ(left.documents, original.documents) << "a kept message refers to it";
            EXPECT_EQ(bytesOf(source()), sourceBefore);
            EXPECT_EQ(defaults.string(leftOldFileAt), source());
            EXPECT_FALSE(moveDone());
        } else {
            EXPECT_EQ(outcome, Outcome::moved(3, 10, 1));
            // With nothing written since, the whole partial copy goes and a new one is made, so
            // the missing message is back as well.
            EXPECT_EQ(left, original);
            EXPECT_FALSE(anySourceFileLeft());
            EXPECT_TRUE(moveDone());
        }
    }
}

TEST_F(ChatStoreMoveTest, ACopyThatCannotBeTakenBackLeavesItsJournal)
{
    // Both ways in must leave the journal and the source as they are when the undo fails. They
    // differ only in the reason they report.
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "after an unlock");
        startOver();
        makeSource();
        const QByteArray sourceBefore = bytesOf(source());
        {
            // A copy that lacks its documents, in a store that refuses deletions.
            ModelContext from(sealer, ChatStoreLocation::openContainer(source()));
            const std::unique_ptr<ModelContext> store = TestSupport::createStore(own(), sealer);
            ChatStoreLocation::copyRows(from, *store);
            // Without its one document the copy is incomplete, which forces the attempt to take it
            // back and so to delete conversations.
            store->remove(store->documents().first());
            store->save();
        }
        // The trigger goes into the own store only, after the block above has closed it. It makes
        // SQLite abort any deletion of a conversation row with this message.
        SqliteDatabase::open(own()).execute(
            "CREATE TRIGGER refuse BEFORE DELETE ON conversation BEGIN SELECT RAISE(ABORT, 'deletions refused'); END;");
        ChatStoreLocation::writeMoveJournal(MoveKind::liveStore, source(), own());

        const std::optional<Outcome> outcome = atLaunch ? launch() : unlock();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, Outcome::Kind::failed);
        if (atLaunch) {
            // The launch attempt reports a reason of its own that names the store, while the
            // attempt after an unlock passes on SQLite's message.
            EXPECT_EQ(outcome->reason, u"a part-finished move into Zaravel.store could not be undone"_s);
        } else {
            EXPECT_TRUE(outcome->reason.contains(u"deletions refused"_s)) << outcome->reason.toStdString();
        }
        // Still in place, so a later attempt knows that the own store holds a part copy and can
        // try the undo again.
        EXPECT_EQ(ChatStoreLocation::readMoveJournal(own()), (MoveJournal{MoveKind::liveStore, source()}));
        EXPECT_EQ(bytesOf(source()), sourceBefore);
    }
}

TEST_F(ChatStoreMoveTest, AJournalThatNamesAnotherSourceIsNotActedOn)
{
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "after an unlock");
        startOver();
        const Fingerprint original = makeSource();
        const QUuid empty = makeOwnStoreWithAnEmptyConversation();
        // Says that the own store holds a copy from some other file. Acting on it would mean
        // judging this store's rows against a source they did not come from.
        ChatStoreLocation::writeMoveJournal(MoveKind::liveStore, u"/somewhere/else/default.store"_s, own());

        EXPECT_EQ(atLaunch ? launch() : unlock(), Outcome::moved(3, 10, 1));
        EXPECT_TRUE(ownPrint().covers(original));
        // The attempt goes on as if there had been no journal: a launch replaces the store that
        // holds only an empty conversation, while an unlock copies beside it and keeps it.
        EXPECT_EQ(ownPrint().conversations.contains(empty), !atLaunch);
        // The move wrote its own journal and removed it at the end, so the foreign one does not
        // come back.
        EXPECT_FALSE(QFileInfo::exists(journal()));
    }
}

}  // namespace
