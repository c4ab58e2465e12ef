// The data key when its keyring is away: runs with and without the Secret Service over one data
// folder, each run with the stores the platform would choose for it.

#include "KeychainStoreFixture.h"

#include "app/KeychainError.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/KeychainPlatform.h"
#include "platform/keychain/ProtectedFileKeychainBackend.h"
#include "store/KeychainService.h"
#include "store/LocalDataVault.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using TestSupport::KeychainStoreFixture;
using TestSupport::KeychainStoreKind;
using Operation = FakeKeychainBackend::Operation;

namespace {

const QString keyAccount = QString::fromUtf16(LocalDataVault::keyAccount);

// The KeychainError that `call` throws; fails the test when it throws none.
std::optional<KeychainError> errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KeychainError& error) {
        return error;
    }
    ADD_FAILURE() << "no KeychainError was thrown";
    return std::nullopt;
}

// One run of the application: the stores it chooses and the vault's keychain over them.
struct ApplicationRun {
    ApplicationRun(const QString& service, std::shared_ptr<KeychainBackend> secretService, const QString& fileFolder)
        : stores(KeychainPlatform::storesFor(std::move(secretService), fileFolder)),
          keychain(service, stores.primary, stores.legacy, nullptr, stores.homes)
    {
    }
    KeychainPlatform::Stores stores;
    KeychainService keychain;
};

// A first run without the keyring keeps the key in the protected file; a run with the keyring moves
// it there; a later run without the keyring must then neither use nor replace it, and write nothing
// sealed; once the keyring is back, everything sealed in every run opens.
TEST(DataKeyHomeTest, AKeyKeptInTheKeyringIsNeverReplacedWhileTheKeyringIsAway)
{
    KeychainStoreFixture keyring(KeychainStoreKind::secretService);
    if (!keyring.unavailableReason().isEmpty())
        GTEST_SKIP() << keyring.unavailableReason().toStdString();
    TestSupport::TemporaryFolder data;
    const QString fileFolder = data.filePath(u"keychain"_s);
    const QString service = keyring.service();

    QByteArray sealedWithoutKeyring;
    {
        ApplicationRun run(service, nullptr, fileFolder);
        sealedWithoutKeyring = LocalDataVault::sealFile("first notes", run.keychain, keyAccount);
    }
    QByteArray sealedWithKeyring;
    QByteArray keyInKeyring;
    {
        ApplicationRun run(service, keyring.reopen(), fileFolder);
        EXPECT_EQ(openSealedFileIfSealed(sealedWithoutKeyring, run.keychain, keyAccount), "first notes");
        sealedWithKeyring = LocalDataVault::sealFile("later notes", run.keychain, keyAccount);
        keyInKeyring = keyring.reopen()->find(service, keyAccount).item.value;
        ASSERT_EQ(keyInKeyring.size(), 44);
        EXPECT_EQ(run.stores.legacy->find(service, keyAccount).status, KeychainStatus::itemNotFound);
    }

    {
        ApplicationRun run(service, nullptr, fileFolder);
        EXPECT_TRUE(LocalDataVault::isKeyUnreadable(run.keychain, keyAccount));
        EXPECT_EQ(openSealedFileIfSealed(sealedWithoutKeyring, run.keychain, keyAccount), std::nullopt);
        EXPECT_EQ(openSealedFileIfSealed(sealedWithKeyring, run.keychain, keyAccount), std::nullopt);
        const auto sealing = errorOf([&] { LocalDataVault::sealFile("notes", run.keychain, keyAccount); });
        ASSERT_TRUE(sealing);
        EXPECT_EQ(sealing->kind(), KeychainError::Kind::readFailed);
        EXPECT_EQ(sealing->status(), statusCode(KeychainStatus::notAvailable));
        EXPECT_THROW(run.keychain.deleteItem(keyAccount), KeychainError);
        // No key was made in the store this run uses.
        EXPECT_EQ(run.stores.primary->find(service, keyAccount).status, KeychainStatus::itemNotFound);
    }

    {
        ApplicationRun run(service, keyring.reopen(), fileFolder);
        EXPECT_FALSE(LocalDataVault::isKeyUnreadable(run.keychain, keyAccount));
        EXPECT_EQ(openSealedFileIfSealed(sealedWithoutKeyring, run.keychain, keyAccount), "first notes");
        EXPECT_EQ(openSealedFileIfSealed(sealedWithKeyring, run.keychain, keyAccount), "later notes");
        EXPECT_EQ(keyring.reopen()->find(service, keyAccount).item.value, keyInKeyring);
    }
}

// Where an item was last seen decides whether missing means missing. Each case stores the item in
// one run and reads it in a second run over other stores; the record of homes is the same file.
TEST(DataKeyHomeTest, AnItemMissingFromTheStoresInUseIsUnreadableOnlyWhenItLivesElsewhere)
{
    using Place = KeychainPlace;
    const struct {
        const char* name;
        Place firstStore;
        // The second run's stores; the earlier store is absent when nothing.
        Place secondStore;
        std::optional<Place> secondLegacy;
        // A failure of the second run's earlier store, if any.
        std::optional<KeychainStatus> legacyFailure;
        // Nothing: the item reads as missing.
        std::optional<KeychainStatus> readStatus;
    } cases[] = {
        {"kept in the keyring, keyring away", Place::secretService, Place::protectedFile, std::nullopt, std::nullopt,
         KeychainStatus::notAvailable},
        {"kept in the keyring, removed there since", Place::secretService, Place::secretService,
         Place::protectedFile, std::nullopt, std::nullopt},
        {"kept in the file, file unreadable", Place::protectedFile, Place::secretService, Place::protectedFile,
         KeychainStatus::damagedStore, KeychainStatus::damagedStore},
        {"kept in the file, removed there since", Place::protectedFile, Place::secretService, Place::protectedFile,
         std::nullopt, std::nullopt},
    };
    const QString service = u"app.zaravel.Lumaret"_s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryFolder data;
        const auto homes = [&] { return std::make_shared<KeychainItemHomes>(data.filePath(u"homes.json"_s)); };
        {
            KeychainService first(service, std::make_shared<FakeKeychainBackend>(c.firstStore), nullptr, nullptr,
                                  homes());
            first.save(u"secret"_s, u"account"_s);
        }
        const auto items = std::make_shared<FakeKeychainBackend>(c.secondStore);
        const auto legacy = c.secondLegacy ? std::make_shared<FakeKeychainBackend>(*c.secondLegacy) : nullptr;
        if (legacy && c.legacyFailure)
            legacy->setFailure(Operation::find, *c.legacyFailure);
        KeychainService second(service, items, legacy, nullptr, homes());

        if (c.readStatus) {
            const auto reading = errorOf([&] { second.read(u"account"_s); });
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->kind(), KeychainError::Kind::readFailed);
            EXPECT_EQ(reading->status(), statusCode(*c.readStatus));
        } else {
            EXPECT_EQ(second.read(u"account"_s), std::nullopt);
            // Missing: the caller may store it anew, and its home follows.
            second.save(u"new"_s, u"account"_s);
            EXPECT_EQ(homes()->placeOf(service, u"account"_s), c.secondStore);
        }
        EXPECT_EQ(items->callCount(Operation::add), c.readStatus ? 0 : 1);
    }
}

// Deleting an item forgets its home, so a later run without its store may make it anew; deleting
// one that lives in a store this run cannot reach fails and keeps the home.
TEST(DataKeyHomeTest, DeletingForgetsTheHomeOnlyWhenTheItemWasReallyDeleted)
{
    TestSupport::TemporaryFolder data;
    const QString service = u"app.zaravel.Lumaret"_s;
    const auto homes = std::make_shared<KeychainItemHomes>(data.filePath(u"homes.json"_s));
    const auto keyring = std::make_shared<FakeKeychainBackend>(KeychainPlace::secretService);
    const auto file = std::make_shared<FakeKeychainBackend>(KeychainPlace::protectedFile);
    KeychainService withKeyring(service, keyring, file, nullptr, homes);
    KeychainService withoutKeyring(service, file, nullptr, nullptr, homes);

    withKeyring.save(u"a"_s, u"kept"_s);
    withKeyring.save(u"b"_s, u"deleted"_s);
    withKeyring.deleteItem(u"deleted"_s);

    EXPECT_EQ(withoutKeyring.read(u"deleted"_s), std::nullopt);
    const auto deleting = errorOf([&] { withoutKeyring.deleteItem(u"kept"_s); });
    ASSERT_TRUE(deleting);
    EXPECT_EQ(deleting->kind(), KeychainError::Kind::deleteFailed);
    EXPECT_EQ(homes->placeOf(service, u"kept"_s), KeychainPlace::secretService);
    EXPECT_EQ(withKeyring.read(u"kept"_s), u"a"_s);
}

}  // namespace
