// Starts over a real conversation store in a temporary data folder whose data key was damaged or
// lost between two runs: the store stays closed and says why, nothing is replaced or written, and
// only the user's Delete All Local Data starts over.

#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/ChatStoreLocation.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/Encoding.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using Kind = PersistenceError::Kind;

namespace {

const QString service = QString::fromUtf16(Constants::bundleIdentifier);
const QString keyAccount = QString::fromUtf16(LocalDataVault::keyAccount);
const QString copyAccount = keyAccount + u".damaged"_s;

enum class KeyChange { cutShort, removed };
enum class StoredData { chat, notesOnly, nothing };

class DataKeyStartFixture : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
    }

    // A first run that keeps one conversation with one message, sealed with the key it made.
    void runWithOneChat()
    {
        build();
        ConversationRepository& repository = *state->repository();
        Conversation* conversation = state->chatViewModel()->currentConversation();
        repository.appendMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                                 u"my secret plans"_s, clock.now(), MessageStatus::delivered),
                                 conversation);
        repository.save();
        conversationID = conversation->id();
        state.reset();
    }

    std::optional<QByteArray> storedValue(const QString& account = keyAccount) const
    {
        const KeychainLookup found = keychainStore().find(service, account);
        return found.status == KeychainStatus::success ? std::optional(found.item.value) : std::nullopt;
    }

    void change(KeyChange how)
    {
        const QByteArray key = storedValue().value_or(Base64::encode(QByteArray(32, 'k')));
        if (how == KeyChange::cutShort)
            keychainStore().put(service, keyAccount, {key.chopped(8), KeychainProtection::none});
        else
            keychainStore().remove(service, keyAccount);
        LocalDataVault::keychain().clearCache();
    }

    // Every file of the store's folder with its bytes.
    QMap<QString, QByteArray> storeFolder() const
    {
        QMap<QString, QByteArray> files;
        const QDir folder = QFileInfo(ChatStoreLocation::storeURL(data.path())).absoluteDir();
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(folder.filePath(name));
            file.open(QIODevice::ReadOnly);
            files.insert(name, file.readAll());
        }
        return files;
    }

    QUuid conversationID;
};

struct StartCase {
    const char* name;
    KeyChange change;
    StoredData data;
    std::optional<Kind> error;  // nothing: the store opens
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class DataKeyStartTest : public DataKeyStartFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DataKeyStartTest, ADamagedOrMissingKeyIsNeverReplacedWhileSealedDataExists)
{
    const StartCase& c = GetParam();
    if (c.data == StoredData::chat)
        runWithOneChat();
    if (c.data == StoredData::notesOnly)
        writeSealedFile(u"app.zaravel.Lumaret/memory.md"_s, MemoryStore::fileHeader() + u"- likes tea\n"_s);
    change(c.change);
    const std::optional<QByteArray> keyBefore = storedValue();
    const QMap<QString, QByteArray> storeBefore = storeFolder();

    build();

    if (!c.error) {
        // A fresh install: its key is made at once and the chat works.
        EXPECT_FALSE(state->startupError().has_value());
        EXPECT_EQ(LocalDataVault::keyCondition(LocalDataVault::keychain(), keyAccount),
                  LocalDataVault::KeyCondition::usable);
        ASSERT_NE(state->chatViewModel(), nullptr);
        return;
    }
    ASSERT_TRUE(state->startupError().has_value());
    EXPECT_EQ(state->startupError()->kind(), *c.error);
    EXPECT_EQ(state->startupError()->keyFile(), std::nullopt);  // the keyring, not a key file
    EXPECT_EQ(state->repository(), nullptr);
    EXPECT_EQ(state->chatViewModel(), nullptr);

    // Nothing is sealed, and no key takes the place of the lost or damaged one.
    EXPECT_EQ(LocalDataVault::sealString(u"new words"_s), std::nullopt);
    state->memory().remember(u"a note typed now"_s);
    EXPECT_EQ(storedValue(), keyBefore);
    EXPECT_EQ(storeFolder(), storeBefore);
    if (c.data == StoredData::notesOnly) {
        EXPECT_TRUE(LocalDataVault::isSealedFile(dataPath(u"app.zaravel.Lumaret/memory.md"_s)));
    }
    // A damaged value is kept twice: where it was, and in a copy of its own.
    EXPECT_EQ(storedValue(copyAccount), c.change == KeyChange::cutShort ? keyBefore : std::nullopt);

    // A second start finds everything as the first left it.
    state.reset();
    build();
    EXPECT_EQ(state->startupError()->kind(), *c.error);
    EXPECT_EQ(storedValue(), keyBefore);
    EXPECT_EQ(storeFolder(), storeBefore);
    EXPECT_EQ(keychainStore().itemCount(service), c.change == KeyChange::cutShort ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DataKeyStartTest,
    ::testing::Values(StartCase{"cutShortWithAChat", KeyChange::cutShort, StoredData::chat, Kind::keyDamaged},
                      StartCase{"cutShortWithNothingStored", KeyChange::cutShort, StoredData::nothing, Kind::keyDamaged},
                      StartCase{"removedWithAChat", KeyChange::removed, StoredData::chat, Kind::keyMissing},
                      StartCase{"removedWithSealedNotesOnly", KeyChange::removed, StoredData::notesOnly,
                                Kind::keyMissing},
                      StartCase{"freshInstall", KeyChange::removed, StoredData::nothing, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// A key store that cannot be read as a whole: a key file says so and names itself; a keyring (no
// file of ours) stays the keyring's case. Either way the store stays closed and nothing is written.
TEST_F(DataKeyStartFixture, AnUnreadableKeyFileIsNamedAndAKeyringThatFailsSoStaysTheKeyrings)
{
    const QString keyFile = dataPath(u"app.zaravel.Lumaret/keychain/items.json"_s);
    struct Case {
        const char* name;
        std::optional<QString> itemsFile;
        KeychainStatus status;
        Kind expected;
    };
    const Case cases[] = {
        {"damagedKeyFile", keyFile, KeychainStatus::damagedStore, Kind::keyFileUnreadable},
        {"keyFileNotReadable", keyFile, KeychainStatus::ioFailure, Kind::keyFileUnreadable},
        {"keyringAway", std::nullopt, KeychainStatus::notAvailable, Kind::keyringUnavailable},
    };
    runWithOneChat();
    const std::optional<QByteArray> keyBefore = storedValue();
    const QMap<QString, QByteArray> storeBefore = storeFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychainStore().setItemsFile(c.itemsFile);
        keychainStore().setFailure(FakeKeychainBackend::Operation::find, c.status);
        LocalDataVault::keychain().clearCache();

        build();

        ASSERT_TRUE(state->startupError().has_value());
        EXPECT_EQ(state->startupError()->kind(), c.expected);
        EXPECT_EQ(state->startupError()->keyFile(), c.expected == Kind::keyFileUnreadable ? c.itemsFile : std::nullopt);
        EXPECT_EQ(state->repository(), nullptr);
        EXPECT_EQ(LocalDataVault::sealString(u"new words"_s), std::nullopt);
        state.reset();

        keychainStore().clearFailures();
        EXPECT_EQ(storedValue(), keyBefore);
        EXPECT_EQ(keychainStore().itemCount(service), 1);
        EXPECT_EQ(storeFolder(), storeBefore);
    }
}

// The key restored from a backup after a start without it opens every conversation, and the store
// holds only what that key sealed.
TEST_F(DataKeyStartFixture, TheKeyRestoredAfterAStartWithoutItOpensEveryConversation)
{
    runWithOneChat();
    const std::optional<QByteArray> key = storedValue();
    ASSERT_TRUE(key);
    change(KeyChange::removed);
    build();
    ASSERT_EQ(state->startupError(), PersistenceError::keyMissing());
    state.reset();

    keychainStore().put(service, keyAccount, {*key, KeychainProtection::none});
    LocalDataVault::keychain().clearCache();
    build();

    ASSERT_NE(state->repository(), nullptr);
    Conversation* kept = state->repository()->conversation(conversationID);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->messages().size(), 1);
    EXPECT_EQ(kept->messages()[0]->content(), u"my secret plans"_s);
    // Every title opens: nothing in the store was sealed with another key.
    for (const Conversation* conversation : state->repository()->allConversations())
        EXPECT_FALSE(conversation->title().isEmpty());
    EXPECT_EQ(storedValue(), key);
}

// Starting over is the user's choice in Settings → Privacy: from the closed store, Delete All Local
// Data removes the sealed data and the old key's items, makes a fresh key and opens a fresh store.
class DeleteAllFromAClosedStoreTest : public DataKeyStartFixture, public ::testing::WithParamInterface<KeyChange> {};

TEST_P(DeleteAllFromAClosedStoreTest, StartsOverWithAFreshKeyAndAFreshStore)
{
    {
        runWithOneChat();
        change(GetParam());
        build();
        ASSERT_TRUE(state->startupError().has_value());

        const AppState::DeletionReport report = state->deleteAllLocalData();

        EXPECT_TRUE(report.storeReopened);
        EXPECT_TRUE(report.notRemoved.isEmpty());
        EXPECT_FALSE(state->startupError().has_value());
        EXPECT_EQ(storedValue(copyAccount), std::nullopt);
        EXPECT_EQ(LocalDataVault::keyCondition(LocalDataVault::keychain(), keyAccount),
                  LocalDataVault::KeyCondition::usable);
        ASSERT_NE(state->chatViewModel(), nullptr);
        EXPECT_EQ(state->repository()->conversation(conversationID), nullptr);

        // The fresh store keeps what is written to it from now on.
        Conversation* current = state->chatViewModel()->currentConversation();
        state->repository()->appendMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(),
                                                           MessageRole::user, u"a new start"_s, clock.now(),
                                                           MessageStatus::delivered),
                                           current);
        state->repository()->save();
        const QUuid fresh = current->id();
        state.reset();
        build();
        ASSERT_FALSE(state->startupError().has_value());
        Conversation* reopened = state->repository()->conversation(fresh);
        ASSERT_NE(reopened, nullptr);
        ASSERT_EQ(reopened->messages().size(), 1);
        EXPECT_EQ(reopened->messages()[0]->content(), u"a new start"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyChanges, DeleteAllFromAClosedStoreTest,
                         ::testing::Values(KeyChange::cutShort, KeyChange::removed),
                         [](const auto& test) { return test.param == KeyChange::cutShort ? "cutShort" : "removed"; });

}  // namespace
