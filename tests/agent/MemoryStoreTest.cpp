/*
 * Runs a notes store against a real temporary folder and checks what it holds in memory, what
 * reaches the disk, what it logs and which signals it sends. A typical test writes a notes file,
 * sealed or plain, opens a store on it, changes notes, and then compares the store's list with the
 * file read back separately. Opening a store merges the partition files and loads the notes, so
 * files, the clock and the lock have to be set up before that call. The tests share the fixture's
 * folder, keychain, settings and log, and loops over cases reset what they need between rounds.
 */
#include "SealedFolderFixture.h"

#include "agent/MemoryStore.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/LocalDataVault.h"
#include "support/FileSizeLimit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QSignalSpy>

#include <gmock/gmock.h>

using namespace Qt::StringLiterals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The header as users' files hold it, written out here on its own.
const QString header =
    u"# What Zaravel remembers\n"
    u"\n"
    u"These are Zaravel's notes about you from your chats. Add, edit and delete them in Settings; the app "
    u"reads them fresh on every launch. The file itself is encrypted on this computer, so a text editor shows only "
    u"ciphertext.\n"
    u"\n"_s;

const QString notesFile = u"memory.md"_s;
const QString openingSentence = u"What you remember about this person from earlier conversations:\n"_s;
// Starts with two line feeds because the note lines before it are joined without one after the
// last line. The expected block is the opening sentence, the joined lines and this text, compared
// character for character.
const QString closingSentence =
    u"\n\nUse these naturally when they're relevant. Don't recite them back or mention that you have notes "
    u"unless asked."_s;

// Ends each note with a line feed, the last one included, as a saved file does. An empty list
// gives an empty string, so a file written from it is the bare header, one character shorter than
// the file that clearing leaves.
QString noteLines(const QStringList& notes)
{
    QString text;
    for (const QString& note : notes)
        text += u"- "_s + note + u'\n';
    return text;
}

// Both ends are included: 21 to 100 gives 80 notes. An expected list can thus be stated by its
// first and last number.
QStringList numbered(const QString& prefix, int first, int last)
{
    QStringList notes;
    for (int i = first; i <= last; ++i)
        notes.append(prefix + QString::number(i));
    return notes;
}

QStringList textsOf(const QList<MemoryStore::Fact>& facts)
{
    QStringList texts;
    for (const MemoryStore::Fact& fact : facts)
        texts.append(fact.text);
    return texts;
}

// Gives each text a fresh id and the current time and leaves the text itself as it is. Handing
// such facts to setFacts goes round the trimming and cutting that remember does, which is how
// tests get notes longer than 240 characters or with line breaks in them.
QList<MemoryStore::Fact> factsWithTexts(const QStringList& texts)
{
    QList<MemoryStore::Fact> facts;
    for (const QString& text : texts)
        facts.append({QUuid::createUuid(), text, QDateTime::currentDateTimeUtc()});
    return facts;
}

class MemoryStoreTest : public TestSupport::SealedFolderFixture {
public:
    // Each call builds a new store on the same folder, so a second call stands for a restart of
    // the app: it sees just what was written to disk, not what an earlier store still holds in
    // memory.
    std::unique_ptr<MemoryStore> openStore()
    {
        return std::make_unique<MemoryStore>(settings, folder.path(), clock);
    }
    // Seals with the data key of the moment. Calling replaceDataKey afterwards therefore leaves a
    // file that can no longer be opened, while calling it before would not.
    void writeSealedNotes(const QStringList& notes, const QString& name = notesFile)
    {
        writeFile(name, sealed(header + noteLines(notes)));
    }
    void writePlainNotes(const QStringList& notes, const QString& name = notesFile)
    {
        writeFile(name, (header + noteLines(notes)).toUtf8());
    }
    // The notes the file holds, read by a store of its own.
    QStringList notesOnDisk()
    {
        // A file that is missing or does not open gives a marker text instead of an empty list.
        // Otherwise a test that expects no notes would also pass on a file that nobody can read.
        const std::optional<QString> text = openedFile(notesFile);
        return text ? MemoryStore::parseNotes(*text) : QStringList{u"<not a sealed notes file>"_s};
    }
    void expectUnreadableFileSurvives();
};

// ---------------------------------------------------------------------------------------------
// The file

TEST_F(MemoryStoreTest, TheFileWrittenIsTheHeaderAndOneLinePerNoteSealedWithTheDataKey)
{
    // Pins the length of the header copy in this file. The test of clearing counts on it: 248
    // characters and one line feed make 249.
    ASSERT_EQ(header.size(), 248);
    auto store = openStore();
    store->remember(u"Likes green tea"_s);
    store->remember(u"Works at Acme"_s);

    const QByteArray bytes = fileBytes(notesFile);
    // A sealed file is recognised by these four leading bytes; a plain one begins with the
    // header's own text. The next check makes sure the words of a note do not appear in the bytes.
    EXPECT_TRUE(bytes.startsWith("ZRE1"));
    EXPECT_FALSE(bytes.contains("green tea"));
    EXPECT_EQ(openedFile(notesFile), header + u"- Likes green tea\n- Works at Acme\n"_s);
    EXPECT_EQ(modeOf(notesFile), 0600u);

    // The bytes on disk stay the same and just the key changes, so the failure to open them shows
    // that they were sealed with the data key.
    replaceDataKey();
    EXPECT_EQ(openedFile(notesFile), std::nullopt);
}

TEST_F(MemoryStoreTest, ClearingWritesTheHeaderAndOneLineFeed)
{
    writeSealedNotes({u"likes tea"_s});
    auto store = openStore();
    store->clear();
    const std::optional<QString> plain = openedFile(notesFile);
    ASSERT_TRUE(plain);
    // Clearing keeps the file and writes an empty body into it: the 248 characters of the header
    // plus one line feed.
    EXPECT_EQ(plain->size(), 249);
    EXPECT_EQ(*plain, header + u"\n"_s);
    EXPECT_THAT(log.infos(), ElementsAre(u"Memory: cleared at user request"_s));
}

TEST_F(MemoryStoreTest, NoteLinesAreReadFromTheirDashAndSpace)
{
    // A note needs a dash and a space, followed by some text. Blanks around the line are dropped,
    // wide and non-breaking ones too, and just one marker is taken off, so "- - nested" gives the
    // note "- nested". The last line counts even without a line feed, as "- second" shows.
    const struct {
        QString text;
        QStringList notes;
    } cases[] = {
        {u"-word\n"_s, {}},
        {u"- \n"_s, {}},
        {u"-\t\n"_s, {}},
        {u"  \t- likes tea \t \n"_s, {u"likes tea"_s}},
        {u"\u00a0-  spaced\u2003\n"_s, {u"spaced"_s}},
        {u"# What Zaravel remembers\n\nprose - not a note\n- first\n\n\n- second"_s, {u"first"_s, u"second"_s}},
        {u"-- double dash\n"_s, {}},
        {u"- - nested\n"_s, {u"- nested"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryStore::parseNotes(c.text), c.notes) << c.text.toStdString();
}

TEST_F(MemoryStoreTest, NotesOfTheSameKeyAreTheSameNote)
{
    // The key is lower case, with each run of punctuation, symbols and blanks turned into one
    // space and the ends trimmed: "  Room 42b\t(3rd floor) " becomes "room 42b 3rd floor". A text
    // of punctuation alone has an empty key. Accents are composed, but styled mathematical letters
    // and digits stay as they are instead of becoming plain ones.
    const struct {
        QString text;
        QString key;
    } cases[] = {
        {u"I like Tea!"_s, u"i like tea"_s},
        {u"i like, tea"_s, u"i like tea"_s},
        {u"e-mail"_s, u"e mail"_s},
        {u"?!"_s, QString()},
        {u"  Room 42b\t(3rd floor) "_s, u"room 42b 3rd floor"_s},
        {u"Tea ☕ time"_s, u"tea time"_s},
        {u"ÉCOLE"_s, u"école"_s},
        // Canonically equivalent spellings: a combining accent and the precomposed letter.
        {u"Cafe\u0301"_s, u"caf\u00e9"_s},
        {u"𝐀lpha·𝟙"_s, u"𝐀lpha 𝟙"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryStore::normalize(c.text), c.key) << c.text.toStdString();
}

TEST_F(MemoryStoreTest, AFolderWithoutTheFileStartsEmptyAndTheFirstChangeWritesIt)
{
    auto store = openStore();
    EXPECT_THAT(store->facts(), IsEmpty());
    EXPECT_FALSE(store->loadFailed());
    // Opening a store on an empty folder must not create the file; the first remembered note does.
    EXPECT_FALSE(fileExists(notesFile));

    store->remember(u"likes tea"_s);
    EXPECT_EQ(notesOnDisk(), QStringList{u"likes tea"_s});
}

TEST_F(MemoryStoreTest, AFileOfMoreThan80NotesLoadsAsTheNewest80StampedWithTheTimeOfLoading)
{
    writeSealedNotes(numbered(u"note "_s, 1, 100));
    // Has to come before the store is opened, because loading stamps the notes with the clock's
    // time. The file holds texts alone, so the time a note was first recorded does not survive a
    // restart.
    clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC));
    auto store = openStore();

    // The file lists the oldest note first. Of 100 notes the first 20 are dropped, which leaves 21
    // to 100.
    EXPECT_EQ(textsOf(store->facts()), numbered(u"note "_s, 21, 100));
    QSet<QUuid> ids;
    for (const MemoryStore::Fact& fact : store->facts()) {
        EXPECT_EQ(fact.recordedAt, clock.now());
        EXPECT_FALSE(fact.id.isNull());
        ids.insert(fact.id);
    }
    // A set holds an id once, so 80 entries for 80 notes mean that no two loaded notes share one.
    EXPECT_EQ(ids.size(), 80);
}

TEST_F(MemoryStoreTest, APlainFileOfAnOlderBuildLoadsAndTheNextSaveSealsIt)
{
    writePlainNotes({u"likes tea"_s, u"has a dog"_s});
    auto store = openStore();
    EXPECT_EQ(textsOf(store->facts()), (QStringList{u"likes tea"_s, u"has a dog"_s}));
    EXPECT_FALSE(store->loadFailed());

    store->remember(u"walks at noon"_s);
    // The save rewrites the whole file, so the two notes that were plain end up sealed along with
    // the new one.
    EXPECT_TRUE(fileBytes(notesFile).startsWith("ZRE1"));
    EXPECT_EQ(notesOnDisk(), (QStringList{u"likes tea"_s, u"has a dog"_s, u"walks at noon"_s}));
}

TEST_F(MemoryStoreTest, AFileThatDoesNotOpenIsKeptUntilTheUserClears)
{
    const struct {
        const char* name;
        std::function<void(MemoryStoreTest&)> spoil;
        std::optional<QString> logged;
    } cases[] = {
        {"sealed with a key that is gone",
         [](MemoryStoreTest& t) {
             t.writeSealedNotes({u"likes tea"_s});
             t.replaceDataKey();
         },
         u"Memory: the notes file is sealed with a key this computer no longer has"_s},
        {"not UTF-8", [](MemoryStoreTest& t) {
             // The byte e9 before a line feed is not valid UTF-8. This file is sealed with the
             // right key and opens, but its content cannot be read as text. The load fails here
             // without an error line, unlike the case above.
             t.writeFile(notesFile, LocalDataVault::sealFile(header.toUtf8() + "- caf\xe9\n", LocalDataVault::keychain(),
                                                             QString::fromUtf16(LocalDataVault::keyAccount)));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        // The first case replaces the data key, so the stored keys and the cached copy are both
        // dropped before the next file is written. The log is cleared after the spoiling, so that
        // it holds what opening the store logs and nothing earlier.
        keychainStore().reset();
        LocalDataVault::keychain().clearCache();
        c.spoil(*this);
        const QByteArray before = fileBytes(notesFile);
        log.clear();

        auto store = openStore();
        EXPECT_THAT(store->facts(), IsEmpty());
        EXPECT_TRUE(store->loadFailed());
        EXPECT_EQ(log.errors(), c.logged ? QStringList{*c.logged} : QStringList{});

        log.clear();
        // After a failed load the store still works in memory: notes can be added, receipts are
        // given and forgetting works. The file keeps its bytes, and no error is logged because no
        // write is attempted.
        ASSERT_TRUE(store->remember(u"walks at noon"_s));
        store->forget(u"walks"_s);
        store->remember(u"has a dog"_s);
        EXPECT_EQ(textsOf(store->facts()), QStringList{u"has a dog"_s});
        EXPECT_EQ(fileBytes(notesFile), before);
        EXPECT_THAT(log.errors(), IsEmpty());

        // Clearing is the user's explicit wish to drop the old notes, so it may replace the file
        // that could not be opened. It also ends the failed state, after which saves reach the
        // disk again.
        store->clear();
        EXPECT_FALSE(store->loadFailed());
        EXPECT_EQ(openedFile(notesFile), header + u"\n"_s);
    }
}

// A notes file that exists but cannot be read is not an empty one: a later save must not replace it.
void MemoryStoreTest::expectUnreadableFileSurvives()
{
    // The caller puts the unreadable file in place first, with nothing in the error log, and
    // checks afterwards that it is unchanged. This helper looks at the store and the log alone.
    auto store = openStore();
    EXPECT_TRUE(store->loadFailed());
    EXPECT_EQ(log.errors().size(), 1);

    store->remember(u"walks at noon"_s);
    EXPECT_EQ(log.errors().size(), 1) << "nothing should have tried to write the file";
    EXPECT_EQ(textsOf(store->facts()), QStringList{u"walks at noon"_s});
}

TEST_F(MemoryStoreTest, AFolderInTheFilesPlaceIsNotAnEmptyFile)
{
    // A folder at this path exists but cannot be read as a file, which tells "cannot be read"
    // apart from "is not there". A store that mixed up the two would start empty and try to save
    // over it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(notesFile));
    expectUnreadableFileSurvives();
    EXPECT_TRUE(QFileInfo(folder.filePath(notesFile)).isDir());
}

TEST_F(MemoryStoreTest, AFileWithoutReadPermissionSurvivesASave)
{
    writeSealedNotes({u"likes tea"_s});
    const QByteArray before = fileBytes(notesFile);
    QFile::setPermissions(folder.filePath(notesFile), QFileDevice::WriteOwner);
    // A superuser can read the file whatever its permissions say, and the store would then load it
    // normally. The probe finds that out by opening the file and skips the test in that case.
    QFile probe(folder.filePath(notesFile));
    if (probe.open(QIODevice::ReadOnly)) {
        QFile::setPermissions(folder.filePath(notesFile), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        GTEST_SKIP() << "this process reads files without read permission (superuser)";
    }
    expectUnreadableFileSurvives();
    // Read permission has to come back before the comparison, because fileBytes reads the file as
    // this same process.
    QFile::setPermissions(folder.filePath(notesFile), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(fileBytes(notesFile), before);
}

TEST_F(MemoryStoreTest, AFileLargerThanAnyNotesFileIsNotReadNorReplaced)
{
    QFile file(folder.filePath(notesFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that is refused. The size is compared
    // afterwards instead of the content, since a save would have left a far smaller file.
    ASSERT_TRUE(file.resize(MemoryStore::maxFileBytes + 1));  // sparse: no data is written
    file.close();
    expectUnreadableFileSurvives();
    EXPECT_EQ(QFileInfo(folder.filePath(notesFile)).size(), MemoryStore::maxFileBytes + 1);
}

// Started locked, a sealed notes file cannot be opened until the unlock; a missing or plain one can.
TEST_F(MemoryStoreTest, AtALockedStartOnlyASealedFileWaitsForTheUnlock)
{
    const struct {
        const char* name;
        std::function<void(MemoryStoreTest&)> write;
        bool failsWhileLocked;
        QStringList notes;  // after the unlock's reload
    } cases[] = {
        {"no file", [](MemoryStoreTest&) {}, false, {}},
        {"a plain file", [](MemoryStoreTest& t) { t.writePlainNotes({u"likes tea"_s}); }, false, {u"likes tea"_s}},
        {"a sealed file", [](MemoryStoreTest& t) { t.writeSealedNotes({u"likes tea"_s}); }, true, {u"likes tea"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        resetVault();
        c.write(*this);
        const QByteArray before = fileBytes(notesFile);
        // The lock is set after the file is written, because sealing needs the key. A plain file
        // loads without one, which is why just the sealed case fails here.
        LocalDataVault::setDataLocked(true);
        log.clear();

        auto store = openStore();
        EXPECT_EQ(store->loadFailed(), c.failsWhileLocked);
        EXPECT_EQ(textsOf(store->facts()), c.failsWhileLocked ? QStringList{} : c.notes);
        EXPECT_EQ(log.errors(), c.failsWhileLocked
                                    ? QStringList{u"Memory: the notes file is sealed with a key this computer no longer has"_s}
                                    : QStringList{});
        // Even where loading worked, a save needs the key to seal the file. The note stays in
        // memory, and a plain file is not rewritten as plain text.
        store->remember(u"walks at noon"_s);
        EXPECT_EQ(fileBytes(notesFile), before);

        // What an unlock does.
        LocalDataVault::setDataLocked(false);
        // The order matters: the failed state and the old list go first, then the merge writes the
        // notes file, then the load reads it. The note remembered while locked was never written,
        // so it is gone from the list afterwards.
        store->setLoadFailed(false);
        store->setFacts({});
        store->mergePartitionFiles();
        store->load();
        EXPECT_FALSE(store->loadFailed());
        EXPECT_EQ(textsOf(store->facts()), c.notes);
    }
}

TEST_F(MemoryStoreTest, NothingIsWrittenWhileLockedOrWhenSealingFails)
{
    for (const SealingPrevention& prevention : sealingPreventions()) {
        SCOPED_TRACE(prevention.name);
        for (const bool fileExisted : {false, true}) {
            emptyFolder();
            resetVault();
            if (fileExisted)
                writePlainNotes({u"likes tea"_s});
            auto store = openStore();
            const QByteArray before = fileBytes(notesFile);

            // Applied after the store is open, so the load succeeds and just the save meets the
            // obstacle. Both rounds are needed: a failed save must neither change an existing file
            // nor leave a new one behind.
            prevention.apply();
            log.clear();
            store->remember(u"my secret words"_s);
            EXPECT_EQ(fileBytes(notesFile), before);
            EXPECT_EQ(fileExists(notesFile), fileExisted);
            // Other code may log its own errors when sealing fails, so just the lines with the
            // store's prefix are counted. One failed save gives one line.
            const QStringList ours = log.errors().filter(QRegularExpression(u"^Memory: "_s));
            ASSERT_EQ(ours.size(), 1);
            EXPECT_TRUE(ours.constFirst().startsWith(u"Memory: could not write the notes file: "_s));
            // The failed save does not take the note back: it stays last in the list, and
            // saveFailure tells that it is not on disk yet.
            EXPECT_TRUE(store->facts().constLast().text == u"my secret words"_s);
            EXPECT_TRUE(store->saveFailure().has_value());
            resetVault();
        }
    }
}

// A full disk keeps the notes file as it was and the new note in memory; the store says so until a
// later save writes every note.
TEST_F(MemoryStoreTest, ANoteTheDiskHasNoRoomForIsSaidUntilALaterSaveWritesIt)
{
    auto store = openStore();
    store->remember(u"likes tea"_s);
    ASSERT_EQ(notesOnDisk(), QStringList{u"likes tea"_s});
    EXPECT_FALSE(store->saveFailure().has_value());
    QSignalSpy changed(store.get(), &MemoryStore::saveFailureChanged);
    {
        // With a limit of zero bytes no file can take any data. The limit ends with this block, so
        // the save further down can succeed.
        const TestSupport::FileSizeLimit fullDisk(0);
        store->remember(u"my dog is called Rex"_s);
        store->record(u"works nights"_s);
    }
    ASSERT_TRUE(store->saveFailure().has_value());
    EXPECT_FALSE(store->saveFailure()->isEmpty());
    // Two saves failed but the signal came once, since the second failure changed nothing about
    // the state. The successful save below clears the failure and makes it two.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(notesOnDisk(), QStringList{u"likes tea"_s});
    EXPECT_EQ(textsOf(store->facts()), (QStringList{u"likes tea"_s, u"my dog is called Rex"_s, u"works nights"_s}));

    // A save writes the whole list and not just the newest note, so this one call also brings the
    // two notes that had no room to the disk.
    store->record(u"prefers short answers"_s);
    EXPECT_FALSE(store->saveFailure().has_value());
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(notesOnDisk(), (QStringList{u"likes tea"_s, u"my dog is called Rex"_s, u"works nights"_s,
                                          u"prefers short answers"_s}));
}

// ---------------------------------------------------------------------------------------------
// Recall and the prompt block

TEST_F(MemoryStoreTest, RecallFindsTheNotesAQueryNames)
{
    // Query and note are compared by their keys, and a hit may lie inside a word: "Tea" finds
    // "Steak". Words may stand in another order, as for "my dog Rex", but each has to be there.
    // The two-letter words of "my ox" match as a phrase and not when scattered. A query with an
    // empty key finds nothing, not even a note whose key is empty too.
    const struct {
        QString query;
        QString note;
        bool matches;
    } cases[] = {
        {u"!!!"_s, u"I like tea"_s, false},
        {u"!!!"_s, u"???"_s, false},
        {u"Tea"_s, u"I like tea"_s, true},
        {u"Tea"_s, u"Green TEA daily"_s, true},
        {u"Tea"_s, u"Steak on Fridays"_s, true},
        {u"my dog Rex"_s, u"Rex is the name of my dog"_s, true},
        {u"my dog Rex"_s, u"My dog"_s, false},
        {u"my ox"_s, u"Feeds my ox at noon"_s, true},
        {u"my ox"_s, u"Owns an ox; my farm"_s, false},
        {u"e-mail"_s, u"Prefers E mail over calls"_s, true},
        {u"café"_s, u"Cafe\u0301 au lait"_s, true},
    };
    auto store = openStore();
    for (const auto& c : cases) {
        store->setFacts(factsWithTexts({c.note}));
        EXPECT_EQ(store->matching(c.query).size(), c.matches ? 1 : 0)
            << c.query.toStdString() << " / " << c.note.toStdString();
    }
}

TEST_F(MemoryStoreTest, RecallGivesEveryMatchInStoredOrder)
{
    auto store = openStore();
    store->setFacts(factsWithTexts({u"tea at five"_s, u"coffee"_s, u"Green tea"_s, u"Steak"_s}));
    // The order is that of the list, not of how well a note fits: "Steak" contains the query just
    // inside a word and still comes in its own place.
    EXPECT_EQ(textsOf(store->matching(u"tea"_s)), (QStringList{u"tea at five"_s, u"Green tea"_s, u"Steak"_s}));
}

TEST_F(MemoryStoreTest, ThePromptBlockTakesTheNewestNotesThatFitTheBudget)
{
    // The budget is 4000 characters, counting a line feed per line but not the sentences around
    // the notes. A note of 240 takes 2 + 240 + 1 = 243; sixteen take 3888, and a seventeenth would
    // make 4131. The walk goes from the newest note back and stops there, so "short" is left out
    // although its 8 characters would fit. A single line of 3999 with its line feed fills the
    // budget exactly.
    const QString long240(240, u'x');
    const QString thumb = u"👍🏽"_s;  // one character of four code units
    const struct {
        const char* name;
        QStringList notes;
        QStringList lines;  // the lines expected in the block; none: an empty block
    } cases[] = {
        {"three short notes", {u"a"_s, u"b"_s, u"c"_s}, {u"- a"_s, u"- b"_s, u"- c"_s}},
        {"sixteen of 243 fit, and the walk stops at the first that does not",
         QStringList{u"short"_s} + QList<QString>(17, long240),
         QList<QString>(16, u"- "_s + long240)},
        {"a line of exactly 3999 characters", {QString(3997, u'y')}, {u"- "_s + QString(3997, u'y')}},
        {"a line of 4000 characters", {QString(3998, u'y')}, {}},
        {"characters, not code units", {thumb.repeated(3997)}, {u"- "_s + thumb.repeated(3997)}},
        {"no notes", {}, {}},
    };
    auto store = openStore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->setFacts(factsWithTexts(c.notes));
        // Without a line that fits, the block is an empty string; the opening and closing
        // sentences do not appear on their own.
        const QString expected = c.lines.isEmpty() ? QString() : openingSentence + c.lines.join(u'\n') + closingSentence;
        EXPECT_EQ(store->promptBlock(), expected);
    }
}

TEST_F(MemoryStoreTest, SwitchingMemoryOffEmptiesTheBlockButNotRecall)
{
    auto store = openStore();
    store->setFacts(factsWithTexts({u"likes tea"_s}));
    QSignalSpy changed(store.get(), &MemoryStore::isEnabledChanged);

    store->setEnabled(false);
    EXPECT_EQ(store->promptBlock(), QString());
    EXPECT_EQ(store->matching(u"tea"_s).size(), 1);
    EXPECT_FALSE(settings.memoryEnabled());
    EXPECT_EQ(changed.count(), 1);

    // Removing the stored value lets the next call show two things: setting the same value again
    // still writes it, and it sends no second signal.
    defaults->remove(u"memoryEnabled"_s);
    store->setEnabled(false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(defaults->contains(u"memoryEnabled"_s)) << "the setting is written on every set";

    // Changed through the settings and not through the store, which has to follow it all the same.
    settings.setMemoryEnabled(true);
    EXPECT_TRUE(store->isEnabled());
    EXPECT_NE(store->promptBlock(), QString());
}

// ---------------------------------------------------------------------------------------------
// Remember, forget, undo

TEST_F(MemoryStoreTest, RememberSavesTheCleanedText)
{
    // With 239 letters in front, the 240th character is the one each cut case is about. Trimming
    // comes before the cut, so a space in that place stays. The letter e with its combining accent
    // counts as one character, so the text keeps both parts and is 241 code units long. A carriage
    // return with its line feed becomes a single space.
    const QString a239(239, u'a');
    const struct {
        const char* name;
        QString input;
        std::optional<QString> saved;
    } cases[] = {
        {"only blanks and line breaks", u" \n\t\u2028 \r\n"_s, std::nullopt},
        {"trimmed at both ends", u"\n  likes tea \t\n"_s, u"likes tea"_s},
        {"cut to 240 characters", QString(300, u'z'), QString(240, u'z')},
        {"a cut right after a space keeps the space", a239 + u" bbb"_s, a239 + u" "_s},
        {"a cut never splits a character", a239 + u"e\u0301xyz"_s, a239 + u"e\u0301"_s},
        {"line breaks become spaces", u"likes tea\nand\r\ncoffee\u2028daily"_s, u"likes tea and coffee daily"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        auto store = openStore();
        const std::optional<MemoryStore::Receipt> receipt = store->remember(c.input);
        ASSERT_EQ(receipt.has_value(), c.saved.has_value());
        if (!c.saved) {
            EXPECT_THAT(store->facts(), IsEmpty());
            EXPECT_FALSE(fileExists(notesFile));
            continue;
        }
        EXPECT_EQ(receipt->text, *c.saved);
        EXPECT_EQ(textsOf(store->facts()), QStringList{*c.saved});
    }
}

TEST_F(MemoryStoreTest, ANoteWithLineBreaksReadsBackWhole)
{
    auto store = openStore();
    // Written as it is, the second line would begin with a dash and a space and come back as a
    // note of its own after a restart.
    store->remember(u"likes tea\n- and coffee"_s);
    EXPECT_EQ(textsOf(openStore()->facts()), QStringList{u"likes tea - and coffee"_s});

    emptyFolder();
    // setFacts skips the cleaning that remember does, so this checks that saving joins the lines
    // by itself.
    store->setFacts(factsWithTexts({u"first\n- forged note"_s}));
    store->save();
    EXPECT_EQ(notesOnDisk(), QStringList{u"first - forged note"_s});
}

TEST_F(MemoryStoreTest, RememberingTheSameKeyUpdatesTheNoteInPlaceAndUndoPutsItBack)
{
    auto store = openStore();
    store->remember(u"I like tea"_s);
    store->remember(u"has a dog"_s);
    // A copy, taken before the update, because the note in the list is about to get a new text.
    // Both spellings have the key "i like tea", so the second one changes this note instead of
    // adding one.
    const MemoryStore::Fact original = store->facts().constFirst();

    const std::optional<MemoryStore::Receipt> update = store->remember(u"i LIKE, tea!"_s);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->factID, original.id);
    EXPECT_EQ(update->previousText, u"I like tea"_s);
    ASSERT_EQ(store->facts().size(), 2);
    EXPECT_EQ(store->facts()[0].id, original.id);
    EXPECT_EQ(store->facts()[0].recordedAt, original.recordedAt);
    EXPECT_EQ(store->facts()[0].text, u"i LIKE, tea!"_s);
    EXPECT_EQ(notesOnDisk(), (QStringList{u"i LIKE, tea!"_s, u"has a dog"_s}));

    store->remember(u"I like tea a lot"_s);  // a new note, not a change of this one
    log.clear();
    // Undo finds the note by the id in the receipt and puts the previous text back in its place.
    // The note added in between has another key and stays.
    EXPECT_TRUE(store->undo(*update));
    EXPECT_EQ(textsOf(store->facts()), (QStringList{u"I like tea"_s, u"has a dog"_s, u"I like tea a lot"_s}));
    EXPECT_EQ(notesOnDisk(), textsOf(store->facts()));
    EXPECT_THAT(log.infos(), ElementsAre(u"Memory: a save was undone"_s));
    EXPECT_FALSE(store->receipts().contains(*update));
}

TEST_F(MemoryStoreTest, UndoingANewNoteRemovesItEvenAfterItChanged)
{
    auto store = openStore();
    store->remember(u"has a dog"_s);
    const std::optional<MemoryStore::Receipt> added = store->remember(u"likes tea"_s);
    ASSERT_TRUE(added);
    // No previous text means the note was new, so undoing removes it instead of restoring a text.
    // The later "LIKES TEA." has the same key and keeps the id, which is why the older receipt
    // still finds the note.
    EXPECT_EQ(added->previousText, std::nullopt);
    EXPECT_EQ(added->factID, store->facts().constLast().id);
    store->remember(u"LIKES TEA."_s);

    EXPECT_TRUE(store->undo(*added));
    EXPECT_EQ(textsOf(store->facts()), QStringList{u"has a dog"_s});
    EXPECT_EQ(notesOnDisk(), QStringList{u"has a dog"_s});
}

TEST_F(MemoryStoreTest, OnlyTheThreeNewestReceiptsAreKept)
{
    auto store = openStore();
    QList<MemoryStore::Receipt> receipts;
    for (const QString& text : {u"one"_s, u"two"_s, u"three"_s, u"four"_s})
        receipts.append(*store->remember(text));
    EXPECT_EQ(store->receipts(), receipts.mid(1));
}

TEST_F(MemoryStoreTest, TheNoteAfterTheEightiethPushesOutTheOldestAndItsReceiptNoLongerUndoes)
{
    auto store = openStore();
    const std::optional<MemoryStore::Receipt> oldest = store->remember(u"note 0"_s);
    for (const QString& text : numbered(u"note "_s, 1, 79))
        store->remember(text);
    // Just the three newest receipts are kept, so that of "note 0" went long before the list was
    // full. It is put back by hand to test a receipt that outlives its note.
    store->setReceipts({*oldest});
    ASSERT_EQ(store->facts().size(), 80);

    store->remember(u"note 80"_s);
    EXPECT_EQ(textsOf(store->facts()), numbered(u"note "_s, 1, 80));
    EXPECT_EQ(notesOnDisk(), numbered(u"note "_s, 1, 80));
    EXPECT_TRUE(store->receipts().contains(*oldest));

    const QByteArray before = fileBytes(notesFile);
    log.clear();
    // The note is already gone, so there is nothing to undo: the call returns false and drops the
    // receipt, but writes and logs nothing.
    EXPECT_FALSE(store->undo(*oldest));
    EXPECT_FALSE(store->receipts().contains(*oldest));
    EXPECT_EQ(fileBytes(notesFile), before);
    EXPECT_THAT(log.lines, IsEmpty());
}

TEST_F(MemoryStoreTest, ForgetRemovesTheMatchingNotesAndTheirReceipts)
{
    auto store = openStore();
    const auto tea = store->remember(u"likes green tea"_s);
    const auto dog = store->remember(u"has a dog"_s);
    const auto steak = store->remember(u"steak on Fridays"_s);
    ASSERT_TRUE(tea && dog && steak);

    const QByteArray before = fileBytes(notesFile);
    log.clear();
    EXPECT_THAT(store->forget(u"coffee"_s), IsEmpty());
    EXPECT_EQ(fileBytes(notesFile), before) << "a forget that matches nothing writes nothing";
    EXPECT_THAT(log.lines, IsEmpty());

    // "tea" also matches inside "steak", so two of the three notes go. Their texts are returned in
    // stored order, and just the receipt of the note that stays is left.
    EXPECT_EQ(store->forget(u"tea"_s), (QStringList{u"likes green tea"_s, u"steak on Fridays"_s}));
    EXPECT_EQ(textsOf(store->facts()), QStringList{u"has a dog"_s});
    EXPECT_EQ(store->receipts(), QList<MemoryStore::Receipt>{*dog});
    EXPECT_EQ(notesOnDisk(), QStringList{u"has a dog"_s});
    EXPECT_THAT(log.infos(), ElementsAre(u"Memory: forgot 2 fact(s)"_s));
}

TEST_F(MemoryStoreTest, DeletingOrDismissing)
{
    auto store = openStore();
    const auto tea = store->remember(u"likes tea"_s);
    const auto dog = store->remember(u"has a dog"_s);
    ASSERT_TRUE(tea && dog);

    // Dismissing takes the receipt away and leaves the note. Deleting, further down, takes both.
    store->dismiss(*dog);
    EXPECT_EQ(store->receipts(), QList<MemoryStore::Receipt>{*tea});
    EXPECT_EQ(textsOf(store->facts()), (QStringList{u"likes tea"_s, u"has a dog"_s}));

    store->deleteFact(tea->factID);
    EXPECT_THAT(store->receipts(), IsEmpty());
    EXPECT_EQ(notesOnDisk(), QStringList{u"has a dog"_s});
}

// A deletion the disk has no room for deletes nothing: every note stays listed, on disk and in the
// prompt, with its receipt, and the store says it was not deleted and why, each time it fails. With
// room again the same deletion is written, and the failure is no longer said.
TEST_F(MemoryStoreTest, ADeletionTheDiskHasNoRoomForDeletesNothingAndSaysWhy)
{
    const struct {
        const char* name;
        std::function<void(MemoryStore&, const MemoryStore::Receipt& dog)> remove;
        QString notDeleted;
        QStringList left;
    } cases[] = {
        {"forget", [](MemoryStore& m, const MemoryStore::Receipt&) { m.forget(u"dog"_s); },
         u"The note was not deleted"_s, {u"likes tea"_s}},
        {"delete one note", [](MemoryStore& m, const MemoryStore::Receipt& dog) { m.deleteFact(dog.factID); },
         u"The note was not deleted"_s, {u"likes tea"_s}},
        {"undo a new note", [](MemoryStore& m, const MemoryStore::Receipt& dog) { m.undo(dog); },
         u"The note was not deleted"_s, {u"likes tea"_s}},
        {"forget everything", [](MemoryStore& m, const MemoryStore::Receipt&) { m.clear(); },
         u"Your notes were not deleted"_s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        auto store = openStore();
        store->remember(u"likes tea"_s);
        const std::optional<MemoryStore::Receipt> dog = store->remember(u"has a dog"_s);
        ASSERT_TRUE(dog);
        const QStringList both{u"likes tea"_s, u"has a dog"_s};
        // Compared again after each failed attempt. The receipt of the dog note has to survive, or
        // the undo case could not be tried a second time.
        const QList<MemoryStore::Receipt> receipts = store->receipts();
        QSignalSpy said(store.get(), &MemoryStore::deletionFailureChanged);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            {
                const TestSupport::FileSizeLimit fullDisk(0);
                c.remove(*store, *dog);
            }
            EXPECT_EQ(textsOf(store->facts()), both);
            EXPECT_EQ(store->receipts(), receipts);
            EXPECT_EQ(notesOnDisk(), both);
            ASSERT_TRUE(store->deletionFailure());
            const QString reason = store->deletionFailure()->reason();
            EXPECT_FALSE(reason.isEmpty());
            EXPECT_EQ(store->deletionFailure()->message(), c.notDeleted + u": "_s + reason + u"."_s);
            EXPECT_FALSE(store->saveFailure()) << "nothing is waiting to be saved: nothing changed";
            // Unlike saveFailureChanged, which stays silent when the state is the same, this
            // signal comes with each failed attempt, so a user who tries again gets an answer.
            EXPECT_EQ(said.size(), attempt) << "each failed deletion is told";
        }

        c.remove(*store, *dog);
        EXPECT_EQ(textsOf(store->facts()), c.left);
        EXPECT_EQ(notesOnDisk(), c.left);
        EXPECT_FALSE(store->deletionFailure());
        // Two failures and the success that clears them make three signals.
        EXPECT_EQ(said.size(), 3);
    }
}

// An edit changes one note in place and never takes a note away: a text that would empty the note
// or make it the same as another note is refused and changes neither the list nor the file.
TEST_F(MemoryStoreTest, EditingChangesOneNoteInPlaceOrNothingAtAll)
{
    const auto store = openStore();
    const auto tea = store->remember(u"likes tea"_s);
    // record saves a note as remember does but leaves no receipt. The single receipt here is the
    // one of the tea note, and the check for an empty list below depends on that.
    store->record(u"has a dog"_s);
    store->record(u"works at Acme"_s);
    ASSERT_TRUE(tea);
    const MemoryStore::Fact dog = store->facts()[1];

    // The new text is cleaned as a remembered one is: trimmed, with the line break turned into a
    // space. The id, the time and the place in the list stay.
    EXPECT_EQ(store->editFact(dog.id, u"  has a dog\ncalled Rex  "_s), MemoryStore::EditOutcome::edited);
    ASSERT_EQ(store->facts().size(), 3);
    EXPECT_EQ(store->facts()[1].id, dog.id);
    EXPECT_EQ(store->facts()[1].recordedAt, dog.recordedAt);
    EXPECT_EQ(store->facts()[1].text, u"has a dog called Rex"_s);
    EXPECT_EQ(notesOnDisk(), (QStringList{u"likes tea"_s, u"has a dog called Rex"_s, u"works at Acme"_s}));

    // Editing the note a receipt points to drops the receipt: its undo would bring back the old text.
    EXPECT_EQ(store->editFact(tea->factID, u"Likes green tea"_s), MemoryStore::EditOutcome::edited);
    EXPECT_THAT(store->receipts(), IsEmpty());
    // A change of case or punctuation of the same note is an edit of that note.
    EXPECT_EQ(store->editFact(tea->factID, u"likes GREEN tea!"_s), MemoryStore::EditOutcome::edited);
    EXPECT_EQ(store->facts()[0].text, u"likes GREEN tea!"_s);

    const QByteArray before = fileBytes(notesFile);
    const struct {
        const char* name;
        QUuid id;
        QString text;
        MemoryStore::EditOutcome outcome;
    } refusals[] = {
        {"only blanks", dog.id, u" \n\t "_s, MemoryStore::EditOutcome::emptyText},
        {"the words of another note", dog.id, u"Works at ACME."_s, MemoryStore::EditOutcome::sameAsAnotherNote},
        {"a note that went meanwhile", QUuid::createUuid(), u"new words"_s, MemoryStore::EditOutcome::noSuchNote},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->editFact(c.id, c.text), c.outcome);
        EXPECT_EQ(textsOf(store->facts()),
                  (QStringList{u"likes GREEN tea!"_s, u"has a dog called Rex"_s, u"works at Acme"_s}));
        EXPECT_EQ(fileBytes(notesFile), before);
    }

    // The edited text reads back after a restart; a long one is cut as a new note is.
    EXPECT_EQ(store->editFact(dog.id, QString(300, u'x')), MemoryStore::EditOutcome::edited);
    EXPECT_EQ(openStore()->facts()[1].text, QString(MemoryStore::maxNoteCharacters, u'x'));
}

// ---------------------------------------------------------------------------------------------
// The partition files of older builds

TEST_F(MemoryStoreTest, PartitionFilesFoldIntoTheNotesFileInOrderWithoutRepeats)
{
    writeSealedNotes({u"I like tea"_s, u"Dog: Rex"_s});
    writePlainNotes({u"i like TEA!!"_s, u"new one"_s}, u"memory-open.md"_s);
    writeSealedNotes({u"New one."_s, u"?!"_s, u"third"_s}, u"memory-work.md"_s);
    writePlainNotes({u"dog rex"_s, u"fourth"_s}, u"memory-personal.md"_s);

    auto store = openStore();
    const QStringList merged{u"I like tea"_s, u"Dog: Rex"_s, u"new one"_s, u"third"_s, u"fourth"_s};
    EXPECT_EQ(notesOnDisk(), merged);
    EXPECT_EQ(textsOf(store->facts()), merged);
    for (const QString& name : {u"memory-open.md"_s, u"memory-work.md"_s, u"memory-personal.md"_s})
        EXPECT_FALSE(fileExists(name)) << name.toStdString();
    EXPECT_TRUE(log.infos().contains(u"Memory: folded 3 partition file(s) into one"_s));
}

TEST_F(MemoryStoreTest, TheMergeKeepsTheNotesFileFirstUpTo80)
{
    writeSealedNotes(numbered(u"kept "_s, 1, 70));
    writePlainNotes(numbered(u"new "_s, 1, 20), u"memory-open.md"_s);
    auto store = openStore();
    // The 70 notes of the notes file leave room for ten more, so "new 11" to "new 20" are dropped.
    // Loading a file that is too long keeps its end; the merge keeps the beginning.
    EXPECT_EQ(notesOnDisk(), numbered(u"kept "_s, 1, 70) + numbered(u"new "_s, 1, 10));
}

TEST_F(MemoryStoreTest, OnlyAPartitionFileMakesTheNotesFile)
{
    writePlainNotes({u"works at Acme"_s}, u"memory-work.md"_s);
    auto store = openStore();
    EXPECT_EQ(notesOnDisk(), QStringList{u"works at Acme"_s});
    EXPECT_FALSE(fileExists(u"memory-work.md"_s));
    EXPECT_THAT(log.infos(), ElementsAre(u"Memory: folded 1 partition file(s) into one"_s));
}

TEST_F(MemoryStoreTest, WithoutPartitionFilesTheMergeTouchesNothing)
{
    writeSealedNotes({u"likes tea"_s});
    // With the key gone, a merge that looked at the notes file would log that it waits. The empty
    // info log shows that it stops earlier when there are no partition files.
    replaceDataKey();
    const QByteArray before = fileBytes(notesFile);
    auto store = openStore();
    EXPECT_EQ(fileBytes(notesFile), before);
    EXPECT_THAT(log.infos(), IsEmpty());
}

TEST_F(MemoryStoreTest, AMergeThatCannotReadEverySourceWaitsAndChangesNothing)
{
    const struct {
        const char* name;
        std::function<void(MemoryStoreTest&)> spoil;
        QString logged;
        bool loadFailed;  // the load that follows the merge
    } cases[] = {
        {"the notes file is sealed with a key that is gone",
         [](MemoryStoreTest& t) {
             t.writeSealedNotes({u"likes tea"_s});
             t.replaceDataKey();
         },
         u"Memory: memory.md could not be opened; the merge waits"_s, true},
        {"a partition file cannot be read",
         [](MemoryStoreTest& t) {
             t.writeSealedNotes({u"likes tea"_s});
             // A folder in the place of a partition file makes that source unreadable while
             // memory.md still opens. The load after the merge therefore succeeds in this case and
             // fails in the other.
             QDir(t.folder.path()).mkdir(u"memory-personal.md"_s);
         },
         u"Memory: memory-personal.md could not be read; the merge waits"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        keychainStore().reset();
        LocalDataVault::keychain().clearCache();
        c.spoil(*this);
        // A readable source present in both cases. It must not be folded in or deleted while
        // another one cannot be read, because its notes would then be lost or merged out of order.
        writePlainNotes({u"has a dog"_s}, u"memory-open.md"_s);
        const QByteArray before = fileBytes(notesFile);
        log.clear();

        auto store = openStore();
        EXPECT_TRUE(log.infos().contains(c.logged)) << log.infos().join(u" | "_s).toStdString();
        EXPECT_EQ(fileBytes(notesFile), before);
        EXPECT_TRUE(fileExists(u"memory-open.md"_s));
        EXPECT_EQ(store->loadFailed(), c.loadFailed);
    }
}

TEST_F(MemoryStoreTest, AMergeRefusedByTheLockSucceedsAfterUnlock)
{
    writePlainNotes({u"has a dog"_s}, u"memory-open.md"_s);
    writePlainNotes({u"likes tea"_s}, u"memory-personal.md"_s);
    // Both sources are plain and can be read while locked, so the merge gets as far as writing the
    // sealed result and fails there. The sources stay, since they are deleted just after a
    // successful write.
    LocalDataVault::setDataLocked(true);

    auto store = openStore();
    EXPECT_FALSE(fileExists(notesFile));
    EXPECT_TRUE(fileExists(u"memory-open.md"_s));
    // The reason of the failure is masked in the log line.
    EXPECT_THAT(log.errors(), ElementsAre(u"Memory: could not write the merged file: <private>"_s));

    LocalDataVault::setDataLocked(false);
    // The same steps as after an unlock. Nothing of the first attempt is left over, so the merge
    // runs from the start, with the note of memory-open.md before that of memory-personal.md.
    store->setLoadFailed(false);
    store->setFacts({});
    store->mergePartitionFiles();
    store->load();
    EXPECT_EQ(textsOf(store->facts()), (QStringList{u"has a dog"_s, u"likes tea"_s}));
    EXPECT_FALSE(fileExists(u"memory-open.md"_s));
    EXPECT_FALSE(fileExists(u"memory-personal.md"_s));
}

}  // namespace
