/*
 * Drives the store of custom instructions through its paths between memory, a sealed file in the
 * fixture's folder and two older settings keys. Opening a store both loads the file and moves the
 * old keys, so each test arranges files, settings and the lock before it calls openStore(). Edits
 * stay in memory until save(), and the tests then read the file back independently of the store to
 * see what reached the disk. Folder, settings, keychain and log belong to the fixture, so loops
 * over cases put back the parts they disturb before the next pass.
 */
#include "SealedFolderFixture.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/FileSizeLimit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>

#include <gmock/gmock.h>

using namespace Qt::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const QString instructionsFile = u"instructions.txt"_s;
const QString promptKey = u"customSystemPrompt"_s;
const QString personasKey = u"characterPersonas"_s;

// The values go into the JSON text without escaping, so a quote or backslash in either argument
// would break the document.
QByteArray personas(const QString& id, const QString& personality)
{
    return u"{\"%1\": {\"name\": \"Pip\", \"personality\": \"%2\"}}"_s.arg(id, personality).toUtf8();
}

class SystemPromptStoreTest : public TestSupport::SealedFolderFixture {
public:
    // Every call gives a new store over the same settings and folder, so a second store shows what
    // the first one really persisted.
    std::unique_ptr<SystemPromptStore> openStore()
    {
        return std::make_unique<SystemPromptStore>(settings, folder.path());
    }
    // True while either key is left, so a false result proves that both are gone.
    bool legacyKeysPresent() const { return defaults->contains(promptKey) || defaults->contains(personasKey); }
};

TEST_F(SystemPromptStoreTest, TheEffectivePromptIsTheTrimmedInstructionsOrTheBuiltInOne)
{
    // Trimming removes Unicode blanks such as the line separator and the no-break space, so a
    // prompt made only of them counts as not custom. Blank lines inside the text are kept.
    const struct {
        QString prompt;
        QString effective;
        bool custom;
    } cases[] = {
        {QString(), Constants::defaultSystemPrompt(), false},
        {u" \n\t\r\n \u2028\u00a0"_s, Constants::defaultSystemPrompt(), false},
        {u"\n  Answer briefly. \t\n"_s, u"Answer briefly."_s, true},
        {u"Line one\n\nLine two"_s, u"Line one\n\nLine two"_s, true},
    };
    // One store serves all cases, and nothing is saved: the effective prompt has to follow each
    // setPrompt() at once, including the change from a built-in result to a custom one.
    auto store = openStore();
    for (const auto& c : cases) {
        store->setPrompt(c.prompt);
        EXPECT_EQ(store->effectivePrompt(), c.effective) << c.prompt.toStdString();
        EXPECT_EQ(store->hasCustomPrompt(), c.custom) << c.prompt.toStdString();
    }
}

// The file keeps the text untrimmed; only effectivePrompt() trims. "  Answer briefly.\n" therefore
// comes back with both spaces and the newline, and blank or empty instructions still produce a
// sealed file instead of removing it.
TEST_F(SystemPromptStoreTest, TheFileHoldsTheInstructionsExactlySealedWithTheDataKey)
{
    for (const QString& prompt : {u"  Answer briefly.\n"_s, u" \n "_s, QString()}) {
        SCOPED_TRACE(prompt.toStdString());
        auto store = openStore();
        store->setPrompt(prompt);
        store->save();
        EXPECT_TRUE(fileBytes(instructionsFile).startsWith("ZRE1"));
        EXPECT_EQ(openedFile(instructionsFile), prompt);
        // Only the owner may read and write the file.
        EXPECT_EQ(modeOf(instructionsFile), 0600u);

        auto reopened = openStore();
        EXPECT_EQ(reopened->prompt(), prompt);
        EXPECT_FALSE(reopened->loadFailed());
    }
    // The file left by the last pass still has bytes, so the failure to open it below comes from
    // the replaced key and not from a missing file.
    EXPECT_FALSE(fileBytes(instructionsFile).isEmpty());
    replaceDataKey();
    EXPECT_EQ(openedFile(instructionsFile), std::nullopt);
}

TEST_F(SystemPromptStoreTest, APlainFileOfAnOlderBuildLoadsAndTheNextSaveSealsIt)
{
    // Written without a seal. The accented letters take two bytes each in UTF-8, so decoding with
    // another charset would change the text and fail the comparison.
    writeFile(instructionsFile, u"Réponds en français."_s.toUtf8());
    auto store = openStore();
    EXPECT_EQ(store->prompt(), u"Réponds en français."_s);
    store->save();
    EXPECT_EQ(openedFile(instructionsFile), u"Réponds en français."_s);
}

// A file that cannot be read may still hold the user's only copy, so opening and saving must leave
// its bytes alone. Only clear(), an explicit choice, gives it up and makes saving possible again.
TEST_F(SystemPromptStoreTest, AFileThatDoesNotOpenIsKeptUntilTheUserClears)
{
    const struct {
        const char* name;
        std::function<void(SystemPromptStoreTest&)> spoil;
        // Error lines expected from opening the store. It is 0 where the bytes can be had but are
        // not valid UTF-8, and 1 where they cannot be had at all.
        int errors;
    } cases[] = {
        {"sealed with a key that is gone",
         [](SystemPromptStoreTest& t) {
             // The order matters: the text is sealed with the current key, and only then is that
             // key replaced.
             t.writeFile(instructionsFile, t.sealed(u"Answer briefly."_s));
             t.replaceDataKey();
         },
         1},
        {"not UTF-8", [](SystemPromptStoreTest& t) { t.writeFile(instructionsFile, "caf\xe9"); }, 0},
        {"not UTF-8 inside the seal",
         [](SystemPromptStoreTest& t) {
             // Sealed through the vault directly, because the bytes are not valid text: 0xE9
             // starts a three-byte sequence in UTF-8 and nothing follows it. The seal opens here,
             // and only the decoding fails.
             t.writeFile(instructionsFile, LocalDataVault::sealFile("caf\xe9", LocalDataVault::keychain(),
                                                                    QString::fromUtf16(LocalDataVault::keyAccount)));
         },
         0},
        {"a folder in its place", [](SystemPromptStoreTest& t) { QDir(t.folder.path()).mkdir(instructionsFile); }, 1},
        {"larger than any instructions file",
         [](SystemPromptStoreTest& t) {
             // One byte over the limit, the smallest size that must be refused.
             QFile file(t.folder.filePath(instructionsFile));
             if (file.open(QIODevice::WriteOnly))
                 file.resize(MemoryStore::maxFileBytes + 1);  // sparse: no data is written
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        // An earlier case replaces the data key, so both the stored keys and the cached copy are
        // dropped; a cached key would outlive the reset of the keychain.
        keychainStore().reset();
        LocalDataVault::keychain().clearCache();
        c.spoil(*this);
        const QByteArray before = fileBytes(instructionsFile);
        // Gives the move of old settings something to do, so the later check can show that it was
        // held back.
        defaults->setString(u"Be kind"_s, promptKey);
        log.clear();

        auto store = openStore();
        EXPECT_TRUE(store->loadFailed());
        EXPECT_EQ(store->prompt(), QString());
        EXPECT_EQ(log.errors().size(), c.errors);
        EXPECT_TRUE(legacyKeysPresent()) << "the move of the old settings waits for a readable file";

        // The edit is accepted in memory, but save() neither writes it nor logs a further error,
        // so the count stays at the one from opening.
        store->setPrompt(u"Edited"_s);
        store->save();
        EXPECT_EQ(fileBytes(instructionsFile), before);
        EXPECT_EQ(log.errors().size(), c.errors);

        store->clear();
        EXPECT_FALSE(store->loadFailed());
        EXPECT_EQ(store->prompt(), QString());
        // Where a directory still stands at the path after clear(), no file can be written there,
        // so the rest is checked for the other cases only.
        if (!QFileInfo(folder.filePath(instructionsFile)).isDir()) {
            EXPECT_FALSE(QFileInfo::exists(folder.filePath(instructionsFile)));
            store->setPrompt(u"Edited"_s);
            store->save();
            EXPECT_EQ(openedFile(instructionsFile), u"Edited"_s);
        }
        defaults->setString(std::nullopt, promptKey);
    }
}

TEST_F(SystemPromptStoreTest, NothingIsWrittenWhileLockedOrWhenSealingFails)
{
    // Each way of preventing the seal is tried with and without an existing file: a failed save
    // must neither change an old file nor leave a new one behind.
    for (const SealingPrevention& prevention : sealingPreventions()) {
        SCOPED_TRACE(prevention.name);
        for (const bool fileExisted : {false, true}) {
            emptyFolder();
            resetVault();
            if (fileExisted)
                writeFile(instructionsFile, "Answer briefly.");
            // Opened before the prevention is applied, so loading succeeds and the save is the
            // only step that can fail.
            auto store = openStore();
            const QByteArray before = fileBytes(instructionsFile);

            prevention.apply();
            log.clear();
            store->setPrompt(u"my private instructions"_s);
            store->save();
            EXPECT_EQ(fileBytes(instructionsFile), before);
            EXPECT_EQ(QFileInfo::exists(folder.filePath(instructionsFile)), fileExisted);
            // Other code may log its own errors during the failure, so only the lines with this
            // prefix are counted.
            const QStringList ours = log.errors().filter(QRegularExpression(u"^Instructions: "_s));
            // Stops the test here if the list is empty, since constFirst() below needs an element.
            ASSERT_EQ(ours.size(), 1);
            EXPECT_TRUE(ours.constFirst().startsWith(u"Instructions: could not write file: "_s));
            EXPECT_EQ(store->prompt(), u"my private instructions"_s);
            EXPECT_TRUE(store->saveFailure().has_value());
            // Lifts the prevention before the next pass, and also after the last one.
            resetVault();
        }
    }
}

// A full disk keeps the file as it was and the typed instructions in memory; the store says so
// until a later save writes them.
TEST_F(SystemPromptStoreTest, InstructionsTheDiskHasNoRoomForAreSaidUntilALaterSaveWritesThem)
{
    auto store = openStore();
    store->setPrompt(u"Answer briefly."_s);
    store->save();
    ASSERT_EQ(openedFile(instructionsFile), u"Answer briefly."_s);
    EXPECT_FALSE(store->saveFailure().has_value());
    // Attached after the first good save, so it counts just the two later changes: 1 when the
    // failure appears and 2 when a save clears it.
    QSignalSpy changed(store.get(), &SystemPromptStore::saveFailureChanged);
    {
        // The limit lasts until the end of this block, so the later save runs without it.
        const TestSupport::FileSizeLimit fullDisk(0);
        store->setPrompt(u"Answer briefly, in French."_s);
        store->save();
    }
    ASSERT_TRUE(store->saveFailure().has_value());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(openedFile(instructionsFile), u"Answer briefly."_s);

    store->setPrompt(u"Answer briefly, in French and English."_s);
    store->save();
    EXPECT_FALSE(store->saveFailure().has_value());
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(openedFile(instructionsFile), u"Answer briefly, in French and English."_s);
}

// Both old values are trimmed and joined with a blank line: "  Be brief. " and " Cheerful\n"
// become "Be brief.", an empty line and "Your personality: Cheerful". Without a prompt the
// built-in one takes the first place, so that adding a personality does not lose it. Instructions
// already in the file win over both.
TEST_F(SystemPromptStoreTest, TheOldSettingsMoveIntoTheFileOnce)
{
    const QString fallback = Constants::defaultSystemPrompt();
    const struct {
        const char* name;
        std::optional<QString> legacyPrompt;
        std::optional<QByteArray> legacyPersonas;
        std::optional<QString> file;  // what the instructions file holds before
        QString prompt;               // the instructions afterwards, in memory and in the file
        bool moved;                   // the information line is logged
        // Keys also go when there was nothing worth moving, as with blanks or a file that already
        // has instructions. They stay when the personas do not decode, because removing them would
        // lose data that was never read.
        bool keysRemoved;
    } cases[] = {
        {"a prompt and a personality", u"  Be brief. "_s, personas(u"companion"_s, u" Cheerful\n"_s), std::nullopt,
         u"Be brief.\n\nYour personality: Cheerful"_s, true, true},
        {"only a personality", u""_s, personas(u"companion"_s, u"Cheerful"_s), std::nullopt,
         fallback + u"\n\nYour personality: Cheerful"_s, true, true},
        {"only a prompt", u"Be brief."_s, std::nullopt, std::nullopt, u"Be brief."_s, true, true},
        {"the file already holds instructions", u"Be brief."_s, personas(u"companion"_s, u"Cheerful"_s),
         u"Answer in French."_s, u"Answer in French."_s, false, true},
        {"only blanks", u" \n "_s, personas(u"companion"_s, u"\t"_s), std::nullopt, QString(), false, true},
        {"personas that do not decode", std::nullopt, QByteArray("[1, 2]"), std::nullopt, QString(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        // Clears keys that an earlier case left behind, such as the personas that did not decode.
        defaults->removeAll();
        if (c.legacyPrompt)
            defaults->setString(*c.legacyPrompt, promptKey);
        if (c.legacyPersonas)
            defaults->setData(*c.legacyPersonas, personasKey);
        if (c.file)
            writeFile(instructionsFile, sealed(*c.file));
        log.clear();

        auto store = openStore();
        EXPECT_EQ(store->prompt(), c.prompt);
        EXPECT_EQ(legacyKeysPresent(), !c.keysRemoved);
        // With nothing to move and no file before, opening the store must not create one.
        if (c.moved || c.file)
            EXPECT_EQ(openedFile(instructionsFile), c.prompt);
        else
            EXPECT_FALSE(QFileInfo::exists(folder.filePath(instructionsFile)));
        EXPECT_EQ(log.infos().contains(u"Instructions: moved the custom prompt out of defaults into the sealed file"_s),
                  c.moved);
    }
}

TEST_F(SystemPromptStoreTest, TheOldSettingsStayUntilTheirMoveIsWritten)
{
    const struct {
        const char* name;
        std::optional<QByteArray> plainFile;  // a file an older build left
    } cases[] = {
        {"no file", std::nullopt},
        // A file exists but the new text never reached it: the old settings are the only copy.
        {"a file of blanks", QByteArray(" \n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        LocalDataVault::setDataLocked(false);
        defaults->setString(u"Be brief."_s, promptKey);
        if (c.plainFile)
            writeFile(instructionsFile, *c.plainFile);
        // Locked only after the file is written and before the store opens. A plain file needs no
        // key to be read, so what fails is sealing the moved text.
        LocalDataVault::setDataLocked(true);
        log.clear();

        auto store = openStore();
        // After the failed move the prompt is empty in both cases, even where the file holds
        // blanks, and the old key remains for another try.
        EXPECT_EQ(store->prompt(), QString());
        EXPECT_TRUE(legacyKeysPresent());
        EXPECT_THAT(log.errors(), ElementsAre(u"Instructions: could not write file: <private>"_s));

        // What an unlock does.
        LocalDataVault::setDataLocked(false);
        store->setLoadFailed(false);
        store->setPrompt(QString());
        store->load();
        // Runs after load(), because the move depends on whether the file already holds
        // instructions.
        store->migrateFromDefaults();
        EXPECT_EQ(store->prompt(), u"Be brief."_s);
        EXPECT_EQ(openedFile(instructionsFile), u"Be brief."_s);
        EXPECT_FALSE(legacyKeysPresent());
    }
}

// A sealed file cannot be judged while the vault is locked, so the old key must wait. After the
// unlock the file's text wins over "Be brief." and the key is dropped.
TEST_F(SystemPromptStoreTest, ASealedFileAtALockedStartWaitsForTheUnlock)
{
    writeFile(instructionsFile, sealed(u"Answer briefly."_s));
    defaults->setString(u"Be brief."_s, promptKey);
    LocalDataVault::setDataLocked(true);

    auto store = openStore();
    EXPECT_TRUE(store->loadFailed());
    EXPECT_TRUE(legacyKeysPresent());

    LocalDataVault::setDataLocked(false);
    QSignalSpy failedChanged(store.get(), &SystemPromptStore::loadFailedChanged);
    store->setLoadFailed(false);
    // Repeating the same value must not signal again, hence the count of 1 for two calls.
    store->setLoadFailed(false);
    EXPECT_EQ(failedChanged.count(), 1);
    store->load();
    store->migrateFromDefaults();
    EXPECT_EQ(store->prompt(), u"Answer briefly."_s);
    EXPECT_FALSE(legacyKeysPresent());
}

}  // namespace
