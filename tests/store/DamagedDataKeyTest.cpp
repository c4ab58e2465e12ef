// A data key whose stored value was damaged between two runs, in each keychain store the application
// may use: it is kept and copied aside, never replaced, and what was sealed with it opens again once
// the key is restored.

#include "KeychainStoreFixture.h"

#include "platform/keychain/ProtectedFileKeychainBackend.h"
#include "store/KeychainService.h"
#include "store/LocalDataVault.h"
#include "support/Encoding.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::KeychainStoreFixture;
using TestSupport::KeychainStoreKind;

namespace {

const QString keyAccount = QString::fromUtf16(LocalDataVault::keyAccount);
const QString copyAccount = keyAccount + u".damaged"_s;

class DamagedDataKeyTest : public ::testing::TestWithParam<KeychainStoreKind> {
protected:
    void SetUp() override
    {
        LocalDataVault::setDataLocked(false);
        LocalDataVault::setKeyCreationAllowed(true);
    }
};

TEST_P(DamagedDataKeyTest, AKeyCutShortIsCopiedAsideAndNeverReplaced)
{
    KeychainStoreFixture keychainStore(GetParam());
    if (!keychainStore.unavailableReason().isEmpty())
        GTEST_SKIP() << keychainStore.unavailableReason().toStdString();
    const QString service = keychainStore.service();

    QByteArray sealed;
    QByteArray goodKey;
    {
        KeychainService firstRun(service, keychainStore.reopen(), nullptr, nullptr);
        sealed = LocalDataVault::sealFile("my notes", firstRun, keyAccount);
        goodKey = firstRun.readBytes(keyAccount).value_or(QByteArray());
        ASSERT_EQ(goodKey.size(), 44);
    }
    // Between the runs the value loses its last 8 characters.
    const QByteArray damaged = goodKey.chopped(8);
    ASSERT_EQ(keychainStore.reopen()->update(service, keyAccount, damaged), KeychainStatus::success);

    KeychainService run(service, keychainStore.reopen(), nullptr, nullptr);
    EXPECT_EQ(LocalDataVault::keyCondition(run, keyAccount), LocalDataVault::KeyCondition::damaged);
    EXPECT_EQ(LocalDataVault::keepDamagedKey(run, keyAccount), copyAccount);
    EXPECT_THROW(LocalDataVault::sealFile("more notes", run, keyAccount), LocalDataVault::KeyUnavailable);
    EXPECT_EQ(openSealedFileIfSealed(sealed, run, keyAccount), std::nullopt);
    EXPECT_EQ(run.itemsFile().has_value(), GetParam() == KeychainStoreKind::protectedFile);

    const auto later = keychainStore.reopen();
    EXPECT_EQ(later->find(service, keyAccount).item.value, damaged);
    EXPECT_EQ(later->find(service, copyAccount).item.value, damaged);

    // The key restored from a backup opens what was sealed before: nothing was sealed with another.
    ASSERT_EQ(later->update(service, keyAccount, goodKey), KeychainStatus::success);
    KeychainService restored(service, keychainStore.reopen(), nullptr, nullptr);
    EXPECT_EQ(openSealedFileIfSealed(sealed, restored, keyAccount), "my notes");
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedDataKeyTest,
                         ::testing::Values(KeychainStoreKind::fake, KeychainStoreKind::protectedFile,
                                           KeychainStoreKind::secretService),
                         [](const auto& test) { return std::string(TestSupport::nameOf(test.param)); });

// The key file itself edited: 8 characters cut off the stored value in items.json. The file still
// reads, so the key is damaged, not missing, and the file names where it is.
TEST(DamagedKeyFileTest, AValueCutShortInTheKeyFileIsDamagedAndTheFileIsLeftAsItIs)
{
    LocalDataVault::setDataLocked(false);
    LocalDataVault::setKeyCreationAllowed(true);
    KeychainStoreFixture keychainStore(KeychainStoreKind::protectedFile);
    const QString service = keychainStore.service();
    const auto backend = std::dynamic_pointer_cast<ProtectedFileKeychainBackend>(keychainStore.reopen());
    ASSERT_TRUE(backend);
    {
        KeychainService firstRun(service, backend, nullptr, nullptr);
        LocalDataVault::sealFile("my notes", firstRun, keyAccount);
    }

    QFile file(backend->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonArray items = root.value(u"items"_s).toArray();
    ASSERT_EQ(items.size(), 1);
    QJsonObject item = items[0].toObject();
    item[u"value"_s] = item.value(u"value"_s).toString().chopped(8);
    items[0] = item;
    root[u"items"_s] = items;
    const QByteArray edited = QJsonDocument(root).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(edited);
    file.close();

    KeychainService run(service, keychainStore.reopen(), nullptr, nullptr);
    EXPECT_EQ(LocalDataVault::keyCondition(run, keyAccount), LocalDataVault::KeyCondition::damaged);
    EXPECT_EQ(run.itemsFile(), backend->filePath());
    EXPECT_THROW(LocalDataVault::key(run, keyAccount), LocalDataVault::KeyUnavailable);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), edited);
}

}  // namespace
