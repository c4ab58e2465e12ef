// The keychain service over every keychain store (the fake, the protected file store and a real
// Secret Service), plus the failures only the fake can produce.

#include "KeychainStoreFixture.h"

#include "app/KeychainError.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/FakeUserPresenceVerifier.h"
#include "platform/keychain/ProtectedFileKeychainBackend.h"
#include "store/InMemoryKeychainService.h"
#include "store/KeychainService.h"
#include "support/FileSizeLimit.h"
#include "support/SystemError.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QTemporaryDir>

#include <cerrno>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using TestSupport::KeychainStoreFixture;
using TestSupport::KeychainStoreKind;
using Operation = FakeKeychainBackend::Operation;
using Outcome = UserPresenceVerifier::Outcome;

namespace {

// Runs `call` and gives the KeychainError it throws; fails the test when it throws none.
std::optional<KeychainError> errorOf(const std::function<void()>& call)
{
    // Only KeychainError is caught; an exception of another type leaves this helper and makes
    // googletest fail the test.
    try {
        call();
    } catch (const KeychainError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without returning, which a function with a return value
    // needs; the ASSERT macros work only where void is returned. Callers then get nothing and must
    // check before reading the error.
    ADD_FAILURE() << "no KeychainError was thrown";
    return std::nullopt;
}

// Checks the kind and the status number together, since several operations can fail with the same
// status. The ASSERT inside returns from this helper alone, so the calling test goes on after a
// missing error.
void expectError(const std::function<void()>& call, KeychainError::Kind kind, KeychainStatus status)
{
    const auto error = errorOf(call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), kind);
    EXPECT_EQ(error->status(), statusCode(status));
}

// ---------------------------------------------------------------------------------------------
// The interface contract, for the in-memory implementation and the keychain service over each store.

enum class Implementation { inMemory, fakeStore, fileStore, secretService };

// The result also becomes part of the test's name, where googletest accepts only letters, digits
// and underscores, and each name must differ from the others. The line after the switch is reached
// only by a value outside the enum.
std::string nameOf(Implementation implementation)
{
    switch (implementation) {
    case Implementation::inMemory:
        return "InMemoryKeychainService";
    case Implementation::fakeStore:
        return "OverFake";
    case Implementation::fileStore:
        return "OverProtectedFile";
    case Implementation::secretService:
        return "OverSecretService";
    }
    return "Unknown";
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// enum. Without it a failure message shows the parameter as raw bytes or a number.
void PrintTo(Implementation implementation, std::ostream* out) { *out << nameOf(implementation); }

// Runs the same tests over two kinds of keychain: SetUp fills either m_inMemory or m_store, and
// open() picks the one that is there. A new implementation needs a case in SetUp, a name in nameOf
// and an entry in the instantiation below.
class KeychainServicingTest : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override
    {
        switch (GetParam()) {
        case Implementation::inMemory:
            // Returns at once because m_store stays null here, and the check after the switch
            // dereferences it.
            m_inMemory = std::make_shared<InMemoryKeychainService>();
            return;
        case Implementation::fakeStore:
            m_store = std::make_unique<KeychainStoreFixture>(KeychainStoreKind::fake);
            break;
        case Implementation::fileStore:
            m_store = std::make_unique<KeychainStoreFixture>(KeychainStoreKind::protectedFile);
            break;
        case Implementation::secretService:
            m_store = std::make_unique<KeychainStoreFixture>(KeychainStoreKind::secretService);
            break;
        }
        // A skip in SetUp keeps the test body from running, so the tests can use the store without
        // asking whether this machine has it.
        if (!m_store->unavailableReason().isEmpty())
            GTEST_SKIP() << m_store->unavailableReason().toStdString();
    }

    // A keychain over the test's items. Every keychain service is a new instance with an empty
    // cache, so what it reads comes from the store.
    std::shared_ptr<KeychainServicing> open()
    {
        // The same object each time: there is no store behind it from which a second instance
        // could read the items. For this implementation a read through open() therefore repeats
        // the read on the first keychain.
        if (m_inMemory)
            return m_inMemory;
        // The two nulls mean no earlier store to move items from and no way to ask the user, which
        // leaves the plain contract that the implementations have in common.
        return std::make_shared<KeychainService>(m_store->service(), m_store->reopen(), nullptr, nullptr);
    }

    std::shared_ptr<InMemoryKeychainService> m_inMemory;
    std::unique_ptr<KeychainStoreFixture> m_store;
};

TEST_P(KeychainServicingTest, ReadsBackWhatWasSavedLastExactly)
{
    // The values are saved over each other in this order, so the empty one is a new item and the
    // others are updates. An empty value must come back as an empty string, not as a missing item.
    const QString values[] = {u""_s, u"sk-test-123"_s, u"ünïcödé ✓ 🔑"_s, u"two\nlines"_s,
                              u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_s};
    // The last name would climb out of its folder if a store used the account as a file path as it
    // stands.
    const QString accounts[] = {u"ai-provider-api-key"_s, u"service-identity.hosted"_s, u"../odd/name"_s};
    const auto keychain = open();
    for (const QString& account : accounts) {
        // Besides proving that the account starts out missing, this read lets the service cache
        // that there is nothing, so the first save must also replace a cached absence.
        EXPECT_EQ(keychain->read(account), std::nullopt);
        for (const QString& value : values) {
            SCOPED_TRACE(account.toStdString() + " = " + value.toStdString());
            keychain->save(value, account);
            EXPECT_EQ(keychain->read(account), value);
            // The read before this one may be answered from the cache; the new instance has to
            // find the value in the store.
            EXPECT_EQ(open()->read(account), value);
        }
    }
}

TEST_P(KeychainServicingTest, DeletesAndAMissingItemDeletesWithoutError)
{
    const auto keychain = open();
    // Passes by not throwing: an exception here would end the test as failed.
    keychain->deleteItem(u"never-saved"_s);
    EXPECT_EQ(keychain->read(u"never-saved"_s), std::nullopt);

    keychain->save(u"value"_s, u"brave-search-api-key"_s);
    keychain->deleteItem(u"brave-search-api-key"_s);
    EXPECT_EQ(keychain->read(u"brave-search-api-key"_s), std::nullopt);
    // Shows that the item left the store and not just the cache of the instance that deleted it.
    EXPECT_EQ(open()->read(u"brave-search-api-key"_s), std::nullopt);
}

TEST_P(KeychainServicingTest, DeleteAllCountsAndRemovesEveryItem)
{
    const auto keychain = open();
    for (const QString& account : {u"a"_s, u"b"_s, u"c"_s})
        keychain->save(u"value of "_s + account, account);
    // The count is of items actually removed: three saves give 3, and the second call below, with
    // nothing left, gives 0 instead of an error.
    EXPECT_EQ(keychain->deleteAll(), 3);
    // Both reads matter: the first would still give a value if deleteAll left the cache filled,
    // the second if it left the item in the store.
    for (const QString& account : {u"a"_s, u"b"_s, u"c"_s}) {
        EXPECT_EQ(keychain->read(account), std::nullopt);
        EXPECT_EQ(open()->read(account), std::nullopt);
    }
    EXPECT_EQ(keychain->deleteAll(), 0);
}

// Each test above runs once for each of the four implementations, and the last argument turns the
// parameter into the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Implementations, KeychainServicingTest,
                         ::testing::Values(Implementation::inMemory, Implementation::fakeStore,
                                           Implementation::fileStore, Implementation::secretService),
                         [](const auto& test) { return nameOf(test.param); });

// ---------------------------------------------------------------------------------------------
// What the keychain service adds: its cache, user presence and the move out of the earlier store.

class KeychainServiceTest : public ::testing::TestWithParam<KeychainStoreKind> {
protected:
    void SetUp() override
    {
        m_store = std::make_unique<KeychainStoreFixture>(GetParam());
        if (!m_store->unavailableReason().isEmpty())
            GTEST_SKIP() << m_store->unavailableReason().toStdString();
        // A real file store in a temporary folder of its own. When the store under test is also a
        // protected file, the two must be separate files, or a move from one to the other would
        // prove nothing.
        m_legacy = std::make_shared<ProtectedFileKeychainBackend>(m_legacyFolder.filePath(u"keychain"_s));
    }

    // Instances have separate caches but share m_legacy and m_userPresence, so the verifier's
    // answer and its recorded reasons carry over from one instance to the next within a test.
    std::unique_ptr<KeychainService> open()
    {
        return std::make_unique<KeychainService>(m_store->service(), m_store->reopen(), m_legacy, m_userPresence);
    }
    QString service() const { return m_store->service(); }
    // Reaches the store behind the service's back, to see what was really written or to change it
    // without the cache noticing.
    KeychainBackend& items() { return *m_store->backend(); }

    std::unique_ptr<KeychainStoreFixture> m_store;
    // Declared before m_legacy so that it is destroyed after it: the folder outlasts the backend
    // that keeps its file there.
    QTemporaryDir m_legacyFolder;
    std::shared_ptr<ProtectedFileKeychainBackend> m_legacy;
    std::shared_ptr<FakeUserPresenceVerifier> m_userPresence = std::make_shared<FakeUserPresenceVerifier>();
};

TEST_P(KeychainServiceTest, EachInstanceKeepsItsOwnCacheUntilCleared)
{
    const auto first = open();
    const auto second = open();
    first->save(u"v1"_s, u"account"_s);
    // Fills the second cache with v1, which the checks below rely on.
    EXPECT_EQ(second->read(u"account"_s), u"v1"_s);

    first->save(u"v2"_s, u"account"_s);
    EXPECT_EQ(first->read(u"account"_s), u"v2"_s);
    // The store already holds v2, but a save through one instance does not reach another's cache.
    // Code that holds two instances sees the old value until it calls clearCache.
    EXPECT_EQ(second->read(u"account"_s), u"v1"_s);
    second->clearCache();
    EXPECT_EQ(second->read(u"account"_s), u"v2"_s);

    first->deleteItem(u"account"_s);
    EXPECT_EQ(first->read(u"account"_s), std::nullopt);
    // A deletion is just as invisible to the other instance, which goes on returning the deleted
    // value until its cache is cleared.
    EXPECT_EQ(second->read(u"account"_s), u"v2"_s);
    second->clearCache();
    EXPECT_EQ(second->read(u"account"_s), std::nullopt);
}

TEST_P(KeychainServiceTest, AnItemBehindUserPresenceIsReturnedOnlyAfterTheUserConfirmed)
{
    // Nearly all calls below go through a fresh open(), so an answer comes from the stored item
    // and its protection and not from a value cached by an earlier step.
    const QString account = u"local-data-key"_s;
    open()->save(u"plain"_s, account);
    EXPECT_FALSE(open()->isProtectedByUserPresence(account));
    EXPECT_FALSE(open()->isProtectedByUserPresence(u"missing"_s));

    open()->saveBehindUserPresence(u"secret"_s, account, true);
    EXPECT_TRUE(open()->isProtectedByUserPresence(account));

    // Without a reason the user is never asked.
    expectError([&] { open()->read(account); }, KeychainError::Kind::readFailed,
                KeychainStatus::interactionNotAllowed);
    // The refusal has to come before the verifier is called, otherwise the user would get a prompt
    // that cannot say what it is for.
    EXPECT_TRUE(m_userPresence->reasons().isEmpty());

    // Confirmed comes last on purpose: the verifier keeps that outcome, and the protected read
    // after the loop needs it.
    const struct {
        Outcome outcome;
        std::optional<KeychainStatus> refusal;
    } answers[] = {
        {Outcome::failed, KeychainStatus::authenticationFailed},
        {Outcome::cancelled, KeychainStatus::userCanceled},
        {Outcome::confirmed, std::nullopt},
    };
    for (const auto& answer : answers) {
        m_userPresence->setOutcome(answer.outcome);
        // A new instance for each answer, so that no cached value can stand in for the user's
        // decision.
        const auto keychain = open();
        if (answer.refusal)
            expectError([&] { keychain->read(account, u"unlock Lumaret"_s); }, KeychainError::Kind::readFailed,
                        *answer.refusal);
        else
            EXPECT_EQ(keychain->read(account, u"unlock Lumaret"_s), u"secret"_s);
    }
    // Three reads, three questions: the two refused ones are recorded as well, and the read
    // without a reason added none.
    EXPECT_EQ(m_userPresence->reasons(), QStringList(3, u"unlock Lumaret"_s));

    // Saving again updates the value and keeps the item behind user presence.
    open()->save(u"secret2"_s, account);
    // An ordinary save must not drop the protection: were it lost here, the next read without a
    // reason would hand out the secret.
    EXPECT_TRUE(open()->isProtectedByUserPresence(account));
    EXPECT_EQ(open()->read(account, u"unlock Lumaret"_s), u"secret2"_s);

    // Moving it out makes it an ordinary item again.
    open()->saveBehindUserPresence(u"secret2"_s, account, false);
    EXPECT_FALSE(open()->isProtectedByUserPresence(account));
    EXPECT_EQ(open()->read(account), u"secret2"_s);
}

TEST_P(KeychainServiceTest, WithoutAWayToAskTheUserNothingIsMovedBehindUserPresence)
{
    open()->save(u"plain"_s, u"local-data-key"_s);
    // Switched off only after the plain item is stored, so the refused call has an existing value
    // it could damage.
    m_userPresence->setAvailable(false);
    expectError([&] { open()->saveBehindUserPresence(u"other"_s, u"local-data-key"_s, true); },
                KeychainError::Kind::saveFailed, KeychainStatus::invalidParameter);
    // The refusal must leave both parts of the item alone: still unprotected, and still "plain"
    // instead of "other".
    EXPECT_FALSE(open()->isProtectedByUserPresence(u"local-data-key"_s));
    EXPECT_EQ(open()->read(u"local-data-key"_s), u"plain"_s);
}

TEST_P(KeychainServiceTest, AReadThatMissesMovesTheItemOutOfTheEarlierStoreOnce)
{
    // Written straight into the earlier store, as a run that used that store would have left it.
    // An ASSERT, because without this item the rest of the test says nothing.
    ASSERT_EQ(m_legacy->add(service(), u"ai-provider-api-key"_s, "from before", KeychainProtection::none),
              KeychainStatus::success);
    const auto keychain = open();
    EXPECT_EQ(keychain->read(u"ai-provider-api-key"_s), u"from before"_s);
    // The move has two halves: the value is now in the current store, and the earlier store no
    // longer has it. A copy left behind could come back after the item is deleted.
    EXPECT_EQ(items().find(service(), u"ai-provider-api-key"_s).item.value, "from before");
    EXPECT_EQ(m_legacy->find(service(), u"ai-provider-api-key"_s).status, KeychainStatus::itemNotFound);

    // The value is cached: the next read does not need the store.
    ASSERT_EQ(items().remove(service(), u"ai-provider-api-key"_s), KeychainStatus::success);
    EXPECT_EQ(keychain->read(u"ai-provider-api-key"_s), u"from before"_s);
}

TEST_P(KeychainServiceTest, AProtectedItemKeepsItsProtectionWhenMoved)
{
    // If the move dropped the protection, the first read below would return "key" without a
    // question instead of failing.
    ASSERT_EQ(m_legacy->add(service(), u"local-data-key"_s, "key", KeychainProtection::userPresence),
              KeychainStatus::success);
    expectError([&] { open()->read(u"local-data-key"_s); }, KeychainError::Kind::readFailed,
                KeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(open()->isProtectedByUserPresence(u"local-data-key"_s));
    // The outcome was not set in this test, so this relies on the fake verifier confirming by
    // default.
    EXPECT_EQ(open()->read(u"local-data-key"_s, u"unlock Lumaret"_s), u"key"_s);
}

TEST_P(KeychainServiceTest, DeleteAllAlsoEmptiesTheEarlierStoreOfThisServiceOnly)
{
    const auto keychain = open();
    keychain->save(u"1"_s, u"a"_s);
    keychain->save(u"2"_s, u"b"_s);
    m_legacy->add(service(), u"c"_s, "3", KeychainProtection::none);
    // An item of a different service in the same earlier store, which deleteAll must not touch.
    m_legacy->add(u"another.service"_s, u"d"_s, "4", KeychainProtection::none);

    EXPECT_EQ(keychain->deleteAll(), 3);  // two items, and one service with items in the earlier store
    EXPECT_EQ(keychain->read(u"a"_s), std::nullopt);
    // A read that misses looks in the earlier store, so a leftover "c" there would be moved over
    // and returned here.
    EXPECT_EQ(keychain->read(u"c"_s), std::nullopt);
    EXPECT_EQ(m_legacy->find(u"another.service"_s, u"d"_s).status, KeychainStatus::success);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainServiceTest,
                         ::testing::Values(KeychainStoreKind::fake, KeychainStoreKind::protectedFile,
                                           KeychainStoreKind::secretService),
                         [](const auto& test) { return std::string(TestSupport::nameOf(test.param)); });

// ---------------------------------------------------------------------------------------------
// Store failures, injected through the fake.

class KeychainServiceFailureTest : public ::testing::Test {
protected:
    // Unlike the fixture above, this passes the very same fake stores each time, so injected
    // failures and call counts hold for all instances, while the cache starts empty.
    std::unique_ptr<KeychainService> open()
    {
        return std::make_unique<KeychainService>(m_service, m_items, m_legacy,
                                                 std::make_shared<FakeUserPresenceVerifier>());
    }

    const QString m_service = u"app.zaravel.Lumaret"_s;
    std::shared_ptr<FakeKeychainBackend> m_items = std::make_shared<FakeKeychainBackend>();
    std::shared_ptr<FakeKeychainBackend> m_legacy = std::make_shared<FakeKeychainBackend>();
};

TEST_F(KeychainServiceFailureTest, AFailedOperationReportsItsStatusAndLeavesTheCacheAsItWas)
{
    const struct {
        const char* name;
        // Decides which store operation a save leads to: update when the account is there, add
        // when it is not. The failure is injected into that operation.
        bool itemExists;
        Operation failing;
        std::function<void(KeychainService&)> call;
        KeychainError::Kind kind;
    } cases[] = {
        {"update of an existing item", true, Operation::update,
         [](KeychainService& k) { k.save(u"new"_s, u"account"_s); }, KeychainError::Kind::saveFailed},
        {"add of a new item", false, Operation::add, [](KeychainService& k) { k.save(u"new"_s, u"account"_s); },
         KeychainError::Kind::saveFailed},
        {"read", true, Operation::find, [](KeychainService& k) { k.read(u"account"_s); },
         KeychainError::Kind::readFailed},
        {"delete", true, Operation::remove, [](KeychainService& k) { k.deleteItem(u"account"_s); },
         KeychainError::Kind::deleteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fake. With the first case's item still there, the save in the second
        // would be an update and never meet the failing add.
        m_items->reset();
        const auto keychain = open();
        if (c.itemExists)
            keychain->save(u"old"_s, u"account"_s);
        // A filled cache would answer the read without reaching the failing find, so that case
        // starts with an empty one. The others need it filled, to show afterwards that the failure
        // did not alter it.
        if (c.failing != Operation::find)
            keychain->read(u"account"_s);  // caches "old", or that there is nothing
        else
            keychain->clearCache();
        // Set after the preparation, whose own save and read have to succeed.
        m_items->setFailure(c.failing, KeychainStatus::ioFailure);

        expectError([&] { c.call(*keychain); }, c.kind, KeychainStatus::ioFailure);

        m_items->clearFailures();
        // For the failed add this is nothing, for the other three "old". A "new" from the first
        // read below would mean the cache was changed before the store agreed; from the second,
        // that the store was changed despite the error.
        const std::optional<QString> expected = c.itemExists ? std::optional(u"old"_s) : std::nullopt;
        EXPECT_EQ(keychain->read(u"account"_s), expected);
        EXPECT_EQ(open()->read(u"account"_s), expected);
    }
}

TEST_F(KeychainServiceFailureTest, AValueThatIsNotUtf8ReadsAsAbsentAndIsNotCached)
{
    // The bytes FF and FE occur nowhere in valid UTF-8, so decoding must fail.
    m_items->put(m_service, u"account"_s, {QByteArray("\xff\xfe", 2), KeychainProtection::none});
    const auto keychain = open();
    EXPECT_EQ(keychain->read(u"account"_s), std::nullopt);
    // The same instance, without clearCache, must see the repaired value. An item that is really
    // missing is cached as such; an undecodable one must not be.
    m_items->put(m_service, u"account"_s, {"valid", KeychainProtection::none});
    EXPECT_EQ(keychain->read(u"account"_s), u"valid"_s);
}

TEST_F(KeychainServiceFailureTest, AMoveThatCannotStoreStillReturnsAndCachesTheValue)
{
    m_legacy->put(m_service, u"account"_s, {"from before", KeychainProtection::none});
    m_items->setFailure(Operation::add, KeychainStatus::ioFailure);
    const auto keychain = open();
    EXPECT_EQ(keychain->read(u"account"_s), u"from before"_s);
    // The earlier copy may go only once the new one is stored. Removed before that, the secret
    // would survive just in this instance's cache.
    EXPECT_EQ(m_legacy->find(m_service, u"account"_s).item.value, "from before");

    // The store has no copy and the earlier one still does, so the right value alone would not
    // prove caching; an unchanged number of finds does.
    const int finds = m_items->callCount(Operation::find);
    EXPECT_EQ(keychain->read(u"account"_s), u"from before"_s);
    EXPECT_EQ(m_items->callCount(Operation::find), finds);
}

TEST_F(KeychainServiceFailureTest, DeleteAllSkipsWhatItCannotDeleteAndNeverFails)
{
    const auto keychain = open();
    keychain->save(u"1"_s, u"a"_s);
    keychain->save(u"2"_s, u"b"_s);
    m_items->setFailure(Operation::remove, KeychainStatus::ioFailure);
    // Items that could not be removed do not count, so two failures give 0, and both items are
    // still in the store.
    EXPECT_EQ(keychain->deleteAll(), 0);
    EXPECT_EQ(m_items->itemCount(m_service), 2);

    // Now listing the accounts fails, and so does emptying the earlier store. The call still
    // returns a count instead of throwing.
    m_items->setFailure(Operation::accounts, KeychainStatus::notAvailable);
    m_legacy->setFailure(Operation::removeAll, KeychainStatus::notAvailable);
    EXPECT_EQ(keychain->deleteAll(), 0);
}

// Whatever fails during a move between protections, the secret stays stored in one form.
TEST_F(KeychainServiceFailureTest, AFailedMoveLeavesTheSecretStored)
{
    const struct {
        const char* name;
        // Nothing means the account does not exist before the call.
        std::optional<KeychainProtection> before;
        bool toProtected;
        // The protection expected once the replace has failed. With an item there it is the old
        // one. With none it is the opposite of the target: a first save into protection ends up
        // stored as none, because the secret is stored in the form being left before the replace
        // is tried.
        KeychainProtection after;
    } cases[] = {
        {"into protection", KeychainProtection::none, true, KeychainProtection::none},
        {"out of protection", KeychainProtection::userPresence, false, KeychainProtection::userPresence},
        {"into protection, no item yet", std::nullopt, true, KeychainProtection::none},
        {"out of protection, no item yet", std::nullopt, false, KeychainProtection::userPresence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_items->reset();
        if (c.before)
            m_items->put(m_service, u"local-data-key"_s, {"key", *c.before});
        m_items->setFailure(Operation::replace, KeychainStatus::ioFailure);

        expectError([&] { open()->saveBehindUserPresence(u"key"_s, u"local-data-key"_s, c.toProtected); },
                    KeychainError::Kind::saveFailed, KeychainStatus::ioFailure);
        // Asks the store itself: only replace was made to fail, so find still tells what is there.
        const KeychainLookup stored = m_items->find(m_service, u"local-data-key"_s);
        ASSERT_EQ(stored.status, KeychainStatus::success);
        EXPECT_EQ(stored.item.value, "key");
        EXPECT_EQ(stored.item.protection, c.after);
    }
}

// With no keyring the key lives in the key file. A disk too full for it is said as what it is, with
// the file's path and the system's words (as the settings line names a full disk), whether the disk
// has no room for the change's lock file or cuts the key file short; never as a guess about a keyring.
// The file keeps the key it held.
TEST(KeychainServiceFullDiskTest, AKeyTheKeyFileHasNoRoomForSaysWhyAndWhere)
{
    const struct {
        const char* name;
        // Selects the limit set below. At 0 no file can take a single byte, so the lock file
        // already fails; at the size of the present key file the lock file fits and the longer new
        // key file does not.
        bool lockFits;
    } cases[] = {
        {"no room for the lock file", false},
        {"the key file cut short", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryFolder temp;
        const auto store = std::make_shared<ProtectedFileKeychainBackend>(temp.filePath(u"keychain"_s));
        KeychainService keychain(u"app.zaravel.Lumaret"_s, store, nullptr, nullptr);
        keychain.save(u"sk-first"_s, u"ai-provider-api-key"_s);
        // Serves twice: its size is the limit in the second case, and its bytes are compared with
        // the file after the failed save.
        const QByteArray before = temp.read(u"keychain/items.json"_s);
        // Declared outside the block so that the checks run after the limit is gone; they read
        // files and may write test output.
        std::optional<KeychainError> error;
        {
            const TestSupport::FileSizeLimit fullDisk(c.lockFits ? rlim_t(before.size()) : 0);
            // The new value has 30 characters against 8 in the first, so the rewritten file must
            // be larger than the one it replaces. A value of equal or shorter length could fit,
            // and the save would succeed.
            error = errorOf([&] { keychain.save(u"sk-a-longer-key-than-the-first"_s, u"ai-provider-api-key"_s); });
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), KeychainError::Kind::saveFailed);
        // Message and suggestion are searched as one text, so the wording may move between them
        // without breaking the test.
        const QString said = error->message() + u' ' + error->suggestion().value_or(QString());
        EXPECT_TRUE(said.contains(store->filePath())) << said.toStdString();
        // The file size limit's words for a write past it, as a full disk's are "No space left on device".
        EXPECT_TRUE(said.contains(SystemError::text(EFBIG))) << said.toStdString();
        EXPECT_FALSE(said.contains(u"Unknown error"_s)) << said.toStdString();
        EXPECT_FALSE(said.contains(u"keyring is running"_s)) << said.toStdString();
        // A write cut short must not reach the good file: its contents are the same to the byte.
        EXPECT_EQ(temp.read(u"keychain/items.json"_s), before);
        // A new service, since the one above could answer from its cache; this proves that the
        // kept file still opens.
        EXPECT_EQ(KeychainService(u"app.zaravel.Lumaret"_s, store, nullptr, nullptr).read(u"ai-provider-api-key"_s),
                  u"sk-first"_s);
    }
}

TEST(InMemoryKeychainServiceTest, AFailureIsThrownButDeleteAllStillEmpties)
{
    InMemoryKeychainService keychain;
    keychain.save(u"1"_s, u"a"_s);
    keychain.save(u"2"_s, u"b"_s);
    // The number is the status code of interactionNotAllowed, as the checks below confirm.
    keychain.setFailure(KeychainError::readFailed(-25308));

    // The injected error is thrown as it was given, so save and delete also report the kind
    // readFailed here.
    expectError([&] { keychain.save(u"changed"_s, u"a"_s); }, KeychainError::Kind::readFailed,
                KeychainStatus::interactionNotAllowed);
    expectError([&] { keychain.read(u"a"_s); }, KeychainError::Kind::readFailed,
                KeychainStatus::interactionNotAllowed);
    expectError([&] { keychain.deleteItem(u"a"_s); }, KeychainError::Kind::readFailed,
                KeychainStatus::interactionNotAllowed);

    keychain.setFailure(std::nullopt);
    // Still "1": neither the failed save nor the failed delete touched the item.
    EXPECT_EQ(keychain.read(u"a"_s), u"1"_s);
    keychain.setFailure(KeychainError::deleteFailed(-1));
    // deleteAll does not throw the injected error and counts both items. The failure is then
    // cleared because the read that follows would throw it.
    EXPECT_EQ(keychain.deleteAll(), 2);
    keychain.setFailure(std::nullopt);
    EXPECT_EQ(keychain.read(u"b"_s), std::nullopt);
}

}  // namespace
