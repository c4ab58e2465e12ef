/*
 * Runs the one-time migrations against a temporary folder, in-memory settings and two keychains,
 * then checks what arrived, what stayed behind and what a repeated start does. The fixture builds
 * an Environment that leads back to its own members, so a test first sets up the former state,
 * calls one step and then reads both the old and the new place. Nothing is migrated until a test
 * calls a step. The steps differ in who wins a conflict: current settings and files are kept,
 * while a former keychain secret replaces the current one.
 */
#include "store/LegacyMigrations.h"

#include "app/KeychainError.h"
#include "app/SettingsRepository.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/InMemoryKeychainService.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace {

using TestSupport::TemporaryFolder;

const QString kFormer = QStringLiteral("com.example.former");
const QString kFormer2 = QStringLiteral("com.example.former2");

// Holds both sides of a migration: defaults, keychain and the folder are where data should end up,
// while legacyDomains, legacyKeychain and the former folders inside the same temporary folder are
// where it comes from.
class LegacyMigrationsTest : public ::testing::Test {
protected:
    LegacyMigrationsTest()
    {
        environment.applicationSupport = folder.path();
        // The order counts: when both former identifiers hold the same setting, the value of the
        // earlier one is taken.
        environment.formerBundleIdentifiers = {kFormer, kFormer2};
        environment.formerApplicationFolder = QStringLiteral("OldProduct");
        // Looks the domain up when it is called, not when the fixture is built, so tests can fill
        // legacyDomains afterwards. An identifier that was never inserted gives nullopt, which is
        // distinct from a domain that exists but is empty.
        environment.legacySettings = [this](const QString& identifier) -> std::optional<QVariantMap> {
            if (!legacyDomains.contains(identifier))
                return std::nullopt;
            return legacyDomains.value(identifier);
        };
        // The environment shares this backend with the fixture, so a test sees directly which
        // items a migration took out of it.
        environment.legacyKeychain = legacyKeychain;
    }

    QString path(const QString& relative) const { return folder.filePath(relative); }

    TemporaryFolder folder;
    InMemorySettingsRepository defaults;
    InMemoryKeychainService keychain;
    std::shared_ptr<FakeKeychainBackend> legacyKeychain = std::make_shared<FakeKeychainBackend>();
    QHash<QString, QVariantMap> legacyDomains;
    LegacyMigrations::Environment environment;
};

TEST_F(LegacyMigrationsTest, SettingsCarryOverWithoutReplacingCurrentValues)
{
    // The setters take the value first and the key second: this stores "current" under "model".
    // Swapping the two would compile just as well.
    defaults.setString(QStringLiteral("current"), QStringLiteral("model"));
    legacyDomains.insert(kFormer, QVariantMap{{QStringLiteral("model"), QStringLiteral("former")},
                                              {QStringLiteral("temperature"), 0.3},
                                              {QStringLiteral("onboardingComplete"), true}});
    // Both former domains carry "temperature", 0.3 in the first and 0.9 in the second, so the
    // value read back tells which one was used.
    legacyDomains.insert(kFormer2, QVariantMap{{QStringLiteral("temperature"), 0.9}});

    LegacyMigrations::carryOverLegacySettings(defaults, environment);
    EXPECT_EQ(defaults.string(QStringLiteral("model")), std::optional<QString>(QStringLiteral("current")));
    EXPECT_DOUBLE_EQ(defaults.doubleValue(QStringLiteral("temperature"), 0), 0.3) << "the first identifier wins";
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("onboardingComplete"), false));
    EXPECT_EQ(legacyDomains.value(kFormer).size(), 3) << "the former domain is left as it was";
}

TEST_F(LegacyMigrationsTest, FolderContentsMoveExceptWhatTheNewFolderHasAlready)
{
    TemporaryFolder& f = folder;
    // Two folders are moved in one call: OldProduct into Zaravel, and the one named after a former
    // identifier into app.zaravel.Lumaret. No folder exists for kFormer, so a missing source must
    // not stop the others.
    f.write(QStringLiteral("OldProduct/notes.json"), "old notes");
    // A plain directory listing leaves out dot files, so this entry shows that the move asks for
    // hidden ones too.
    f.write(QStringLiteral("OldProduct/.hidden"), "hidden");
    f.write(QStringLiteral("OldProduct/shared.txt"), "former");
    f.write(QStringLiteral("Zaravel/shared.txt"), "current");
    f.write(QStringLiteral("com.example.former2/memory.md"), "notes");

    LegacyMigrations::moveLegacyAppSupportFolders(environment);
    EXPECT_EQ(f.read(QStringLiteral("Zaravel/notes.json")), QByteArray("old notes"));
    EXPECT_EQ(f.read(QStringLiteral("Zaravel/.hidden")), QByteArray("hidden"));
    EXPECT_EQ(f.read(QStringLiteral("Zaravel/shared.txt")), QByteArray("current"));
    // On a name conflict neither copy is lost: the current file stays in use and the former one
    // stays where it was, which is also why OldProduct is not empty afterwards.
    EXPECT_EQ(f.read(QStringLiteral("OldProduct/shared.txt")), QByteArray("former"));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("OldProduct")))) << "a folder that is not empty stays";
    EXPECT_EQ(f.read(QStringLiteral("app.zaravel.Lumaret/memory.md")), QByteArray("notes"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("com.example.former2")))) << "an emptied folder goes";
}

TEST_F(LegacyMigrationsTest, AFormerFolderThatIsAFileIsLeftAlone)
{
    folder.write(QStringLiteral("OldProduct"), "a file");
    LegacyMigrations::moveLegacyAppSupportFolders(environment);
    EXPECT_EQ(folder.read(QStringLiteral("OldProduct")), QByteArray("a file"));
    // The new folder must not be created either when there is nothing to move into it.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Zaravel"))));
}

TEST_F(LegacyMigrationsTest, KeychainItemsMoveUnlessEmptyOrTheSaveFails)
{
    // The fake backend takes identifier, account and item, while save on the service below takes
    // the value and then the account.
    legacyKeychain->put(kFormer, QStringLiteral("ai-provider-api-key"), {QByteArray("sk-former"), {}});
    legacyKeychain->put(kFormer, QStringLiteral("empty"), {QByteArray(), {}});
    legacyKeychain->put(kFormer2, QStringLiteral("brave-search-api-key"), {QByteArray("brave"), {}});
    keychain.save(QStringLiteral("sk-current"), QStringLiteral("ai-provider-api-key"));

    // Without a list of accounts, the items of both former identifiers are considered. Of the
    // three stored, two move and the empty one stays, which leaves one under kFormer.
    LegacyMigrations::moveLegacyKeychainItems(std::nullopt, keychain, environment);
    EXPECT_EQ(keychain.read(QStringLiteral("ai-provider-api-key")), std::optional<QString>(QStringLiteral("sk-former")))
        << "the former value replaces the current one";
    EXPECT_EQ(keychain.read(QStringLiteral("brave-search-api-key")), std::optional<QString>(QStringLiteral("brave")));
    EXPECT_EQ(legacyKeychain->itemCount(kFormer), 1) << "only the empty item is left";
    EXPECT_FALSE(keychain.read(QStringLiteral("empty")));

    legacyKeychain->put(kFormer, QStringLiteral("kept"), {QByteArray("value"), {}});
    // The save into the new keychain now fails. The call below has to absorb that and return, and
    // it may delete the former item only after a successful save, or the secret would be gone from
    // both places.
    keychain.setFailure(KeychainError::saveFailed(-1));
    LegacyMigrations::moveLegacyKeychainItems(QStringList{QStringLiteral("kept")}, keychain, environment);
    keychain.setFailure(std::nullopt);
    EXPECT_EQ(legacyKeychain->find(kFormer, QStringLiteral("kept")).status, KeychainStatus::success)
        << "a secret that could not be saved stays where it was";
}

TEST_F(LegacyMigrationsTest, EachStepRunsOnceAndOnlyTheCleanupsRunAgainAfterAReset)
{
    // One entry is a file and the other a folder with contents, so the cleanup has to remove both
    // kinds.
    environment.codingEngineEntries = {QStringLiteral("scan.json"), QStringLiteral("engines")};
    environment.codingEngineKeys = {QStringLiteral("codingEngine.default")};
    environment.departedStoreFiles = {QStringLiteral("pages.store"), QStringLiteral("pages.store")};
    environment.departedFolder = QStringLiteral("PagesData");
    environment.departedFilePrefixes = {QStringLiteral("pages.damaged-")};
    environment.departedKeys = {QStringLiteral("pages.lastOpened")};
    environment.departedKeyPrefixes = {QStringLiteral("pages.")};
    // The key "a" exists only in the former domain, which makes it the sign of whether settings
    // were carried over in a given start.
    legacyDomains.insert(kFormer, QVariantMap{{QStringLiteral("a"), 1}});

    // Puts back everything the two cleanups should remove, plus Zaravel.store, which matches none
    // of the configured names and has to survive. "pages.showTips" is not in departedKeys, so only
    // the prefix "pages." can catch it.
    const auto writeLeftovers = [this] {
        folder.write(QStringLiteral("Zaravel/scan.json"), "{}");
        folder.write(QStringLiteral("Zaravel/engines/x"), "x");
        folder.write(QStringLiteral("Zaravel/pages.store"), "s");
        folder.write(QStringLiteral("Zaravel/pages.damaged-1"), "d");
        folder.write(QStringLiteral("Zaravel/PagesData/y"), "y");
        folder.write(QStringLiteral("Zaravel/Zaravel.store"), "keep");
        defaults.setString(QStringLiteral("x"), QStringLiteral("codingEngine.default"));
        defaults.setBool(true, QStringLiteral("pages.showTips"));
    };
    // Stands for one start of the app: the migration first, then the two cleanups, each guarded by
    // a flag of its own in defaults.
    const auto runStart = [this] {
        LegacyMigrations::migrateFromLegacyBundleIdentifiers(defaults, keychain, environment);
        LegacyMigrations::removeExternalCodingEngineData(std::nullopt, defaults, environment);
        LegacyMigrations::removeDepartedModuleData(std::nullopt, defaults, environment);
    };

    writeLeftovers();
    runStart();
    const QDir own(path(QStringLiteral("Zaravel")));
    // Six entries were written at the top of the folder; five are removed, including both
    // subfolders with their contents.
    EXPECT_EQ(own.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Zaravel.store")});
    EXPECT_FALSE(defaults.contains(QStringLiteral("codingEngine.default")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("pages.showTips")));
    EXPECT_EQ(defaults.integer(QStringLiteral("a"), 0), 1);
    for (const char16_t* flag : {LegacyMigrations::migratedFlag, LegacyMigrations::codingEngineFlag,
                                 LegacyMigrations::departedModuleFlag})
        EXPECT_TRUE(defaults.boolValue(QString::fromUtf16(flag), false));

    // A second start does nothing.
    writeLeftovers();
    // The former domain still holds "a", so a migration that ran again would bring it back.
    defaults.remove(QStringLiteral("a"));
    runStart();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Zaravel/scan.json"))));
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));

    // Deleting all local data keeps only the migration flag: the two cleanups run once more.
    const bool migrated = defaults.boolValue(QString::fromUtf16(LegacyMigrations::migratedFlag), false);
    defaults.removeAll();
    // The flag is read before removeAll and written back after it; otherwise the next start would
    // count as the first and carry the old settings over again.
    defaults.setBool(migrated, QString::fromUtf16(LegacyMigrations::migratedFlag));
    // The files from the second writeLeftovers are still there, so this run has something to
    // remove.
    runStart();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Zaravel/scan.json"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Zaravel/pages.damaged-1"))));
    EXPECT_FALSE(defaults.contains(QStringLiteral("a"))) << "settings are not carried over twice";
}

TEST_F(LegacyMigrationsTest, NamesThatWouldLeaveTheFolderAreIgnored)
{
    // Seen from the Zaravel folder, "../outside.txt" is the file next to it and ".." is the whole
    // temporary folder. Following either would delete data that the cleanup does not own.
    environment.codingEngineEntries = {QStringLiteral("../outside.txt"), QStringLiteral("..")};
    environment.departedStoreFiles = {QStringLiteral("../outside.txt")};
    folder.write(QStringLiteral("outside.txt"), "keep");
    folder.write(QStringLiteral("Zaravel/Zaravel.store"), "keep");
    LegacyMigrations::removeExternalCodingEngineData(std::nullopt, defaults, environment);
    LegacyMigrations::removeDepartedModuleData(std::nullopt, defaults, environment);
    EXPECT_EQ(folder.read(QStringLiteral("outside.txt")), QByteArray("keep"));
    EXPECT_EQ(folder.read(QStringLiteral("Zaravel/Zaravel.store")), QByteArray("keep"));
}

TEST(LegacyMigrationsStandardTest, ThisPlatformHasNoFormerNames)
{
    // Uses the real defaults instead of the fixture's environment. With these lists empty there is
    // no former name to look for and no leftover to remove.
    const auto environment = LegacyMigrations::Environment::standard();
    EXPECT_TRUE(environment.formerBundleIdentifiers.isEmpty());
    EXPECT_TRUE(environment.formerApplicationFolder.isEmpty());
    EXPECT_TRUE(environment.codingEngineEntries.isEmpty());
    EXPECT_TRUE(environment.departedStoreFiles.isEmpty());
    EXPECT_TRUE(environment.departedKeyPrefixes.isEmpty());
}

}  // namespace
