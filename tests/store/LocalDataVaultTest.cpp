/*
 * Checks how local text and files are sealed with AES-GCM under one 256-bit key that is kept as
 * base64 in the keychain. Strings become a prefix followed by a base64 box, files a four-byte
 * magic followed by the raw box, and input without such a start passes through as plain. Most
 * tests prepare the fake keychain backend, drop the vault's cached key and then look at the result
 * as well as at the writes the backend counted. The backend, the cache, the lock and the
 * permission to make a key are shared by the whole process, so the fixture resets them around each
 * test.
 */
#include "app/KeychainError.h"
#include "app/TextSealer.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/KeychainPlatform.h"
#include "store/FileWriteError.h"
#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "store/SealedBox.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/FileSizeLimit.h"
#include "support/Log.h"
#include "support/TemporaryFolder.h"
#include "support/crypto/AesGcm.h"
#include "support/crypto/CryptoError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;
using Operation = FakeKeychainBackend::Operation;

namespace {

// The functions that take a keychain are given this account explicitly. The string functions take
// none and use the same item, which is why a value stored here also changes what sealString does.
const QString keyAccount = u"local-data-key"_s;
const QString bundleIdentifier = QString::fromUtf16(Constants::bundleIdentifier);

// Computed once with OpenSSL's EVP interface (AES-256-GCM, no associated data): the key is the
// bytes 00..1f, the nonce the bytes a0..ab.
const QByteArray knownKey = *Hex::decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QString knownText = u"Sealed words stay private."_s;
// The box is 54 bytes: 12 for the nonce, 26 for the ciphertext, as long as the text in UTF-8, and
// 16 for the tag.
const QByteArray knownBox = *Hex::decode(
    "a0a1a2a3a4a5a6a7a8a9aaab"                                  // nonce
    "b57d1d4120af22c80d17e3a02709b4bf098c2962fbc12318f920"      // ciphertext
    "a35db2ff60769a479fc060be39413bb7");                        // tag
// An empty text has no ciphertext, so only the nonce and the tag remain: 12 + 16 = 28 bytes.
const QByteArray knownEmptyBox = *Hex::decode("a0a1a2a3a4a5a6a7a8a9aaab5c699625af4b93a0f8220a2a6119c5d0");

// Gives the permission bits alone, so a regular file with mode 0100600 yields 0600. A file that
// cannot be examined yields 0, which fails every comparison with 0600.
mode_t modeOf(const QString& path)
{
    // The struct keyword is required, since a function of the same name hides the type.
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The vault works on the process's keychain store, which under the test host is an in-memory
// fake. Every test starts with no key, an empty vault cache and the local data unlocked.
class LocalDataVaultTest : public ::testing::Test {
protected:
    void SetUp() override { resetVault(); }
    // Resets afterwards too, so that a lock, a failure or a key left by one test does not reach
    // tests outside this fixture.
    void TearDown() override { resetVault(); }

    // Empties the store before the cache is cleared; with only the store emptied, the vault could
    // go on using a key that is no longer stored. The store's call counts start again from zero as
    // well, which the tests that count writes rely on.
    static void resetVault()
    {
        store().reset();
        LocalDataVault::keychain().clearCache();
        LocalDataVault::setDataLocked(false);
        LocalDataVault::setKeyCreationAllowed(true);
    }
    static FakeKeychainBackend& store()
    {
        // A cast to a reference throws std::bad_cast when the backend is of another type, so a
        // test stops here instead of changing a real keyring.
        return dynamic_cast<FakeKeychainBackend&>(*KeychainPlatform::backend());
    }
    // Writes the key's text straight into the backend, past the vault, so the cached key has to be
    // dropped for the new value to be noticed. This put is not counted as an add, update or
    // replace, which lets tests expect zero writes after it.
    static void putStoredKey(const QByteArray& text)
    {
        store().put(bundleIdentifier, keyAccount, {text, KeychainProtection::none});
        LocalDataVault::keychain().clearCache();
    }
    // Asks the backend directly, so it shows what is really stored and not what the vault
    // remembers. Any status other than success gives nullopt, so a missing item and a failed
    // lookup look alike.
    static std::optional<QByteArray> storedKeyText()
    {
        const KeychainLookup found = store().find(bundleIdentifier, keyAccount);
        if (found.status != KeychainStatus::success)
            return std::nullopt;
        return found.item.value;
    }
    // Throws on failure because gtest's ASSERT macros work only in functions that return void, and
    // this one is used inside expressions.
    static QString sealed(const QString& text)
    {
        const auto result = LocalDataVault::sealString(text);
        if (!result)
            throw std::runtime_error("sealing failed");
        return *result;
    }
};

// ---------------------------------------------------------------------------------------------
// Sealed strings

TEST_F(LocalDataVaultTest, SealingTwiceGivesDifferentStringsThatBothOpen)
{
    // A short text, one with characters of several UTF-8 bytes and a line break, and one of 102400
    // characters.
    for (const QString& text : {u"hello"_s, u"ünïcödé ✓ 🔑\nsecond line"_s, QString(100 * 1024, u'x')}) {
        const QString first = sealed(text);
        const QString second = sealed(text);
        EXPECT_TRUE(first.startsWith(QStringView(LocalDataVault::stringPrefix)));
        // Each seal draws a new nonce, so even equal texts must give different results. Equal
        // strings would mean that a nonce was used twice with one key, which GCM does not allow.
        EXPECT_NE(first, second);
        EXPECT_EQ(LocalDataVault::openString(first), text);
        EXPECT_EQ(LocalDataVault::openString(second), text);
    }
}

TEST_F(LocalDataVaultTest, TheEmptyTextSealsToTheSmallestBox)
{
    const QString result = sealed(QString());
    // Six characters of prefix, then base64 of 28 bytes: ten groups of four characters, the last
    // one padded, make 40.
    ASSERT_EQ(result.size(), 6 + 40);
    EXPECT_EQ(Base64::decode(QStringView(result).sliced(6))->size(), 28);
    EXPECT_EQ(LocalDataVault::openString(result), QString());
}

TEST_F(LocalDataVaultTest, ADamagedOrForgedSealedStringOpensToNothing)
{
    const QString prefix = QString::fromUtf16(LocalDataVault::stringPrefix);
    const QString genuine = sealed(u"the real words"_s);
    // The first six characters are the prefix; what follows is the base64 of the box.
    QByteArray flipped = *Base64::decode(QStringView(genuine).sliced(6));
    // The text has 14 bytes, so the ciphertext takes bytes 12 to 25 of the box, and byte 20 lies
    // inside it. One changed bit there has to make the tag check fail.
    flipped[20] = char(flipped[20] ^ 0x01);

    // The entries fail at different points: no box at all, text that is not strict base64, 27
    // bytes where a box needs at least 28, 28 bytes with a wrong tag, a changed ciphertext, and a
    // box that lost its last three bytes with the last four characters.
    const QString forged[] = {
        prefix,
        prefix + u"not base64!"_s,
        prefix + u" "_s + genuine.sliced(6),
        prefix + Base64::encodeToString(QByteArray(27, 'a')),
        prefix + Base64::encodeToString(QByteArray(28, '\0')),
        prefix + Base64::encodeToString(flipped),
        genuine.left(genuine.size() - 4),
    };
    for (const QString& text : forged) {
        SCOPED_TRACE(text.toStdString());
        const QString opened = LocalDataVault::openString(text);
        EXPECT_TRUE(opened.isEmpty());
        // openString gives an empty text both for damage and for a sealed empty text. Only the
        // checked form tells the two apart.
        EXPECT_EQ(LocalDataVault::openStringChecked(text),
                  (TextSealer::Opened{QString(), TextSealer::OpenFailure::damaged}));
    }
}

// A sealed string that does not open is called damaged only when it fails its check with the key at
// hand; locked, without a key, or with a keyring that does not answer, nothing is said of the text.
TEST_F(LocalDataVaultTest, OpeningTellsADamagedStringFromOneThatCannotBeOpenedNow)
{
    using Failure = TextSealer::OpenFailure;
    const QString prefix = QString::fromUtf16(LocalDataVault::stringPrefix);
    const QString genuine = sealed(u"the real words"_s);
    QByteArray flippedBox = *Base64::decode(QStringView(genuine).sliced(6));
    flippedBox[20] = char(flippedBox[20] ^ 0x01);
    const QString flipped = prefix + Base64::encodeToString(flippedBox);
    // Sealed with the vault's own key, so the tag check passes and only the decoding of the bytes
    // as UTF-8 can fail.
    const QString notUtf8 = prefix + Base64::encodeToString(AesGcm::seal(
                                         LocalDataVault::key(LocalDataVault::keychain(), keyAccount), "\xff\xfe words"));
    // The separate service starts empty, so key() makes a fresh key there. The vault's stored key
    // is not touched, and the box is well formed but fails its check under that key.
    const QString otherKey = [] {
        InMemoryKeychainService other;
        return QString::fromUtf16(LocalDataVault::stringPrefix) +
               Base64::encodeToString(AesGcm::seal(LocalDataVault::key(other, keyAccount), "other words"));
    }();
    // Taken after the first seal, which made the key; each round below puts this same value back.
    const auto keyBefore = storedKeyText();

    enum class State { unlocked, locked, keyringRefuses, noKey };
    const struct {
        const char* name;
        State state;
        QString text;
        TextSealer::Opened opened;
    } cases[] = {
        {"genuine", State::unlocked, genuine, {u"the real words"_s, std::nullopt}},
        {"plain", State::unlocked, u"plain words"_s, {u"plain words"_s, std::nullopt}},
        {"a flipped byte", State::unlocked, flipped, {QString(), Failure::damaged}},
        {"not UTF-8 inside", State::unlocked, notUtf8, {QString(), Failure::damaged}},
        {"another key's", State::unlocked, otherKey, {QString(), Failure::damaged}},
        {"genuine while locked", State::locked, genuine, {QString(), Failure::locked}},
        {"flipped while locked", State::locked, flipped, {QString(), Failure::locked}},
        {"plain while locked", State::locked, u"plain words"_s, {u"plain words"_s, std::nullopt}},
        {"genuine, keyring refuses", State::keyringRefuses, genuine, {QString(), Failure::unavailable}},
        {"flipped, keyring refuses", State::keyringRefuses, flipped, {QString(), Failure::unavailable}},
        {"flipped without a key", State::noKey, flipped, {QString(), Failure::unavailable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the key that the noKey round deletes. It also clears the cache; otherwise a key
        // remembered from the round before could open the text without asking the keyring, and the
        // refusal would go unnoticed.
        putStoredKey(*keyBefore);
        LocalDataVault::setDataLocked(c.state == State::locked);
        if (c.state == State::keyringRefuses)
            store().setFailure(Operation::find, KeychainStatus::interactionNotAllowed);
        // Deleted through the service and not in the backend, so the service also learns that its
        // cached value is gone.
        if (c.state == State::noKey)
            LocalDataVault::keychain().deleteItem(keyAccount);
        EXPECT_EQ(LocalDataVault::openStringChecked(c.text), c.opened);
        EXPECT_EQ(LocalDataVault::textSealer().openChecked(c.text), c.opened);
        EXPECT_EQ(LocalDataVault::textSealer().open(c.text), c.opened.text);
        // Both the failure and the lock outlive the round, so they are undone here. The checks
        // above are EXPECTs, which do not leave the loop early.
        store().clearFailures();
        LocalDataVault::setDataLocked(false);
    }
}

TEST_F(LocalDataVaultTest, PlainTextPassesThroughAlsoWhileLocked)
{
    // The marked entries only come close to the sealed prefix. It has to match exactly and from
    // the very first character, or the text counts as plain.
    const QString plain[] = {u"plain words"_s, QString(), u"ZRE1:abc"_s, u"\u0001ZRE2:abc"_s, u" \u0001ZRE1:abc"_s};
    for (const bool locked : {false, true}) {
        LocalDataVault::setDataLocked(locked);
        for (const QString& text : plain)
            EXPECT_EQ(LocalDataVault::openString(text), text);
    }
}

TEST_F(LocalDataVaultTest, WhileLockedNothingIsSealedOrOpened)
{
    const QString earlier = sealed(u"before the lock"_s);
    // Sealed while still unlocked, so that the failure to open it below is due to the lock alone.
    const QByteArray earlierFile = LocalDataVault::sealFile("notes", LocalDataVault::keychain(), keyAccount);
    const auto keyBefore = storedKeyText();

    LocalDataVault::setDataLocked(true);
    // The two forms report the lock differently: the string functions return nullopt or an empty
    // text, while sealFile and key throw Locked.
    EXPECT_EQ(LocalDataVault::sealString(u"while locked"_s), std::nullopt);
    EXPECT_EQ(LocalDataVault::openString(earlier), QString());
    EXPECT_EQ(openSealedFileIfSealed(earlierFile, LocalDataVault::keychain(), keyAccount), std::nullopt);
    // Plain contents need no key, so the lock does not keep them back.
    EXPECT_EQ(openSealedFileIfSealed("plain notes", LocalDataVault::keychain(), keyAccount), "plain notes");
    EXPECT_THROW(LocalDataVault::sealFile("notes", LocalDataVault::keychain(), keyAccount), LocalDataVault::Locked);
    EXPECT_THROW(LocalDataVault::key(LocalDataVault::keychain(), keyAccount), LocalDataVault::Locked);
    EXPECT_EQ(LocalDataVault::textSealer().seal(u"while locked"_s), std::nullopt);

    LocalDataVault::setDataLocked(false);
    EXPECT_EQ(LocalDataVault::openString(earlier), u"before the lock"_s);
    // Locking withholds the key but neither deletes nor renews it, which is why the earlier text
    // opens again.
    EXPECT_EQ(storedKeyText(), keyBefore);
}

TEST_F(LocalDataVaultTest, AStringSealedWithAnotherKeyOpensToNothing)
{
    const QString other = sealed(u"sealed with the first key"_s);
    // 32 bytes make a valid key, so the text is refused because its tag does not match and not
    // because the key is unusable.
    putStoredKey(Base64::encode(QByteArray(32, '\x42')));
    EXPECT_EQ(LocalDataVault::openString(other), QString());
}

// ---------------------------------------------------------------------------------------------
// The data key

TEST_F(LocalDataVaultTest, TheKeyIsMadeOnceAndStoredAsBase64)
{
    // A service of its own, so neither the shared store nor its cache can supply a key and the
    // first call has to make one.
    InMemoryKeychainService keychain;
    const SymmetricKey first = LocalDataVault::key(keychain, keyAccount);
    const auto stored = keychain.read(keyAccount);
    ASSERT_TRUE(stored);
    // 32 bytes in base64 take eleven groups of four characters.
    EXPECT_EQ(stored->size(), 44);
    EXPECT_EQ(*Base64::decode(QStringView(*stored)), first.bytes());
    EXPECT_TRUE(LocalDataVault::key(keychain, keyAccount) == first);
}

// A stored value that is not a 256-bit key is damaged, not missing: it is never replaced, nothing is
// sealed, and its bytes can be copied aside once, to an item of their own.
TEST_F(LocalDataVaultTest, AStoredValueThatIsNotA256BitKeyIsKeptAndCopiedAsideButNeverReplaced)
{
    // A valid key text of 44 characters, from which two cases are derived. Its first 36 characters
    // are still valid base64 but decode to only 27 bytes; with a line break added, the text no
    // longer counts as a key at all.
    const QString validKey = Base64::encodeToString(QByteArray(32, 'k'));
    const struct {
        const char* name;
        QByteArray value;
        const char* copyAccount;
        QByteArray copy;  // the copy item's value
    } cases[] = {
        {"31 bytes", Base64::encode(QByteArray(31, 'k')), "local-data-key.damaged", {}},
        {"33 bytes", Base64::encode(QByteArray(33, 'k')), "local-data-key.damaged", {}},
        {"cut by 8 characters", validKey.left(36).toUtf8(), "local-data-key.damaged", {}},
        {"not base64", "not base64", "local-data-key.damaged", {}},
        {"empty", "", "local-data-key.damaged", {}},
        {"trailing line break", (validKey + u"\n"_s).toUtf8(), "local-data-key.damaged", {}},
        {"not UTF-8", QByteArray("\xff\xfe\x80key", 6), "local-data-key.damaged.base64",
         Base64::encode(QByteArray("\xff\xfe\x80key", 6))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetVault();
        putStoredKey(c.value);
        // A null copy in the table means that the value is copied unchanged. Only the value that
        // is not UTF-8 differs: its copy is base64 text, stored under an account with its own
        // ending.
        const QByteArray expectedCopy = c.copy.isNull() ? c.value : c.copy;

        EXPECT_EQ(LocalDataVault::keyCondition(LocalDataVault::keychain(), keyAccount), LocalDataVault::KeyCondition::damaged);
        EXPECT_EQ(LocalDataVault::sealString(u"words"_s), std::nullopt);
        EXPECT_THROW(LocalDataVault::key(LocalDataVault::keychain(), keyAccount), LocalDataVault::KeyUnavailable);
        EXPECT_THROW(LocalDataVault::sealFile("notes", LocalDataVault::keychain(), keyAccount),
                     LocalDataVault::KeyUnavailable);
        // Counted before the copy is made below, since storing the copy is itself a write.
        EXPECT_EQ(store().callCount(Operation::update) + store().callCount(Operation::add) +
                      store().callCount(Operation::replace),
                  0);

        // Copied once: a second start finds its copy and makes none.
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(LocalDataVault::keepDamagedKey(LocalDataVault::keychain(), keyAccount),
                      std::optional(QString::fromLatin1(c.copyAccount)));
        }
        // The damaged key and its single copy; a copy made by the second pass would be a third
        // item.
        EXPECT_EQ(store().itemCount(bundleIdentifier), 2);
        EXPECT_EQ(store().find(bundleIdentifier, QString::fromLatin1(c.copyAccount)).item.value, expectedCopy);
        EXPECT_EQ(storedKeyText(), c.value);
    }
}

// A second damaged value gets a copy of its own; the earlier copy stays.
TEST_F(LocalDataVaultTest, AnotherDamagedValueIsCopiedBesideTheEarlierCopy)
{
    putStoredKey("first damage");
    ASSERT_EQ(LocalDataVault::keepDamagedKey(LocalDataVault::keychain(), keyAccount), u"local-data-key.damaged"_s);
    // The plain name is taken by a copy with other contents, so the next copy gets the ending
    // "-2". Overwriting the first would lose bytes that may still be needed.
    putStoredKey("second damage");
    EXPECT_EQ(LocalDataVault::keepDamagedKey(LocalDataVault::keychain(), keyAccount), u"local-data-key.damaged-2"_s);
    EXPECT_EQ(store().find(bundleIdentifier, u"local-data-key.damaged"_s).item.value, "first damage");
    EXPECT_EQ(store().find(bundleIdentifier, u"local-data-key.damaged-2"_s).item.value, "second damage");
    EXPECT_EQ(storedKeyText(), "second damage");

    // A usable or missing key has nothing to keep.
    putStoredKey(Base64::encode(QByteArray(32, 'k')));
    EXPECT_EQ(LocalDataVault::keepDamagedKey(LocalDataVault::keychain(), keyAccount), std::nullopt);
    store().reset();
    // Without this the vault could still answer with the cached usable key, and the missing case
    // would not be tested.
    LocalDataVault::keychain().clearCache();
    EXPECT_EQ(LocalDataVault::keepDamagedKey(LocalDataVault::keychain(), keyAccount), std::nullopt);
    EXPECT_EQ(store().itemCount(bundleIdentifier), 0);
}

TEST_F(LocalDataVaultTest, TheKeyConditionTellsUsableMissingDamagedAndUnreadableApartAndWritesNothing)
{
    using Condition = LocalDataVault::KeyCondition;
    // An absent item means that nothing is stored, and findFailure makes the lookup itself fail. A
    // valid key behind user presence counts as unreadable, because its value cannot be fetched to
    // judge it.
    const struct {
        const char* name;
        std::optional<KeychainItem> item;
        std::optional<KeychainStatus> findFailure;
        Condition expected;
    } cases[] = {
        {"usable", KeychainItem{Base64::encode(QByteArray(32, 'k')), KeychainProtection::none}, {}, Condition::usable},
        {"missing", std::nullopt, {}, Condition::missing},
        {"damaged", KeychainItem{"short", KeychainProtection::none}, {}, Condition::damaged},
        {"behind user presence", KeychainItem{Base64::encode(QByteArray(32, 'k')), KeychainProtection::userPresence},
         {}, Condition::unreadable},
        {"keyring away", std::nullopt, KeychainStatus::notAvailable, Condition::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetVault();
        if (c.item)
            store().put(bundleIdentifier, keyAccount, *c.item);
        if (c.findFailure)
            store().setFailure(Operation::find, *c.findFailure);
        // Also while the local data is locked: the value is looked at, never used.
        LocalDataVault::setDataLocked(true);
        EXPECT_EQ(LocalDataVault::keyCondition(LocalDataVault::keychain(), keyAccount), c.expected);
        // Asking for the condition must not make a missing key or repair a damaged one, so no
        // write of any kind may be counted.
        EXPECT_EQ(store().callCount(Operation::update) + store().callCount(Operation::add) +
                      store().callCount(Operation::replace),
                  0);
    }
}

// While making a key is not allowed, a missing key stays missing and nothing is sealed; once it is
// allowed again, the first seal makes it.
TEST_F(LocalDataVaultTest, AMissingKeyIsMadeOnlyWhileMakingOneIsAllowed)
{
    // With nothing stored and making a key forbidden, sealString returns nullopt while sealFile
    // throws KeyUnavailable.
    LocalDataVault::setKeyCreationAllowed(false);
    EXPECT_EQ(LocalDataVault::sealString(u"words"_s), std::nullopt);
    EXPECT_THROW(LocalDataVault::sealFile("notes", LocalDataVault::keychain(), keyAccount),
                 LocalDataVault::KeyUnavailable);
    EXPECT_EQ(storedKeyText(), std::nullopt);

    // A key that is there is used as before.
    putStoredKey(Base64::encode(knownKey));
    EXPECT_EQ(LocalDataVault::openString(sealed(u"words"_s)), u"words"_s);
    // Takes the key out of the store and out of the cache, so that the seal after the permission
    // returns really has to make a new one.
    store().reset();
    LocalDataVault::keychain().clearCache();

    LocalDataVault::setKeyCreationAllowed(true);
    EXPECT_EQ(LocalDataVault::openString(sealed(u"words"_s)), u"words"_s);
    EXPECT_TRUE(storedKeyText().has_value());
}

// A key that cannot be read (behind user presence, keyring locked, store failing) is never replaced,
// and nothing is sealed without it.
TEST_F(LocalDataVaultTest, AKeyThatCannotBeReadIsNeverReplacedAndSealingFailsClosed)
{
    const QString earlier = sealed(u"words"_s);
    const auto keyBefore = storedKeyText();
    // Making the key for the text above was already a write, so the later count is compared with
    // this one and not with zero.
    const int writesBefore = store().callCount(Operation::update) + store().callCount(Operation::add) +
                             store().callCount(Operation::replace);
    // The key is cached from the seal above. Unless it is dropped, the vault would never ask the
    // store and the failure set next would have no effect.
    LocalDataVault::keychain().clearCache();
    store().setFailure(Operation::find, KeychainStatus::interactionNotAllowed);

    EXPECT_EQ(LocalDataVault::sealString(u"more words"_s), std::nullopt);
    EXPECT_EQ(LocalDataVault::textSealer().seal(u"more words"_s), std::nullopt);
    EXPECT_EQ(LocalDataVault::openString(earlier), QString());
    // Written out instead of EXPECT_THROW so that the status of the error can be checked:
    // interactionNotAllowed in the backend arrives here as -25308.
    try {
        LocalDataVault::key(LocalDataVault::keychain(), keyAccount);
        ADD_FAILURE() << "the key was handed out";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), -25308);
    }
    EXPECT_EQ(store().callCount(Operation::update) + store().callCount(Operation::add) +
                  store().callCount(Operation::replace),
              writesBefore);
    // Cleared before storedKeyText, which looks the key up with the same operation that was made
    // to fail.
    store().clearFailures();
    EXPECT_EQ(storedKeyText(), keyBefore);
    EXPECT_EQ(LocalDataVault::openString(earlier), u"words"_s);

    // The same rule with a service that throws the error itself: the caller gets a KeychainError,
    // and the stored value is still there once the failure is lifted.
    InMemoryKeychainService keychain;
    keychain.save(*keyBefore, keyAccount);
    keychain.setFailure(KeychainError::readFailed(-25308));
    EXPECT_THROW(LocalDataVault::key(keychain, keyAccount), KeychainError);
    keychain.setFailure(std::nullopt);
    EXPECT_EQ(keychain.read(keyAccount), QString::fromLatin1(*keyBefore));
}

TEST_F(LocalDataVaultTest, ANewKeyThatCannotBeSavedSealsNothing)
{
    // The lookup finds no key and a new one is made, but storing it fails. It must not be used
    // even once, since text sealed with a key that was never stored could not be opened after a
    // restart.
    store().setFailure(Operation::add, KeychainStatus::ioFailure);
    EXPECT_EQ(LocalDataVault::sealString(u"words"_s), std::nullopt);
    EXPECT_THROW(LocalDataVault::sealFile("notes", LocalDataVault::keychain(), keyAccount), KeychainError);
    EXPECT_EQ(storedKeyText(), std::nullopt);
}

TEST_F(LocalDataVaultTest, ConcurrentFirstUseMakesOneKey)
{
    constexpr int threads = 8;
    // A race shows only now and then, so it is tried twenty times, each time with an empty store,
    // an empty cache and call counts at zero.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        resetVault();
        // Holds every worker until all eight have arrived, so that their first seals fall as close
        // together as possible.
        std::latch start(threads);
        std::vector<std::optional<QString>> results(threads);
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            // The index is copied because the loop goes on changing it. Each worker writes only
            // its own element of results, so the vector needs no lock.
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                results[size_t(i)] = LocalDataVault::sealString(u"text %1"_s.arg(i));
            });
        }
        for (std::thread& worker : workers)
            worker.join();

        // Two threads that both found no key and both stored one would be counted as two adds.
        EXPECT_EQ(store().callCount(Operation::add), 1);
        EXPECT_EQ(store().callCount(Operation::update), 1);  // the one save's update that found nothing
        // The texts below are then opened with the key read back from the store, which proves that
        // all eight threads sealed with the key that was kept.
        LocalDataVault::keychain().clearCache();
        for (int i = 0; i < threads; ++i) {
            ASSERT_TRUE(results[size_t(i)]);
            EXPECT_EQ(LocalDataVault::openString(*results[size_t(i)]), u"text %1"_s.arg(i));
        }
    }
}

TEST_F(LocalDataVaultTest, AfterTheKeyIsDeletedEarlierSealsOpenToNothingAndANewKeyIsMade)
{
    const QString earlier = sealed(u"before"_s);
    const auto oldKey = storedKeyText();
    LocalDataVault::keychain().deleteItem(keyAccount);

    // Opening without a key returns an empty text and makes no key, so the store is still empty on
    // the next line. Only the seal after that makes a new one.
    EXPECT_EQ(LocalDataVault::openString(earlier), QString());
    EXPECT_EQ(storedKeyText(), std::nullopt);
    EXPECT_EQ(LocalDataVault::openString(sealed(u"after"_s)), u"after"_s);
    const auto newKey = storedKeyText();
    ASSERT_TRUE(newKey);
    EXPECT_NE(newKey, oldKey);
}

// Nothing sealed can be opened with a key made on the spot, so opening without a key stores none:
// a key made there would only stand in the way of the real one (a keyring that answers later).
TEST_F(LocalDataVaultTest, OpeningWithoutAKeyMakesNone)
{
    // The boxes are well formed, so both calls get as far as needing a key. Broken ones could be
    // turned away earlier and would prove nothing.
    const QString sealedString = QString::fromUtf16(LocalDataVault::stringPrefix) + Base64::encodeToString(knownBox);
    const QByteArray sealedFile = QByteArray(LocalDataVault::fileMagic) + knownBox;

    EXPECT_EQ(LocalDataVault::openString(sealedString), QString());
    EXPECT_EQ(LocalDataVault::textSealer().open(sealedString), QString());
    EXPECT_EQ(openSealedFileIfSealed(sealedFile, LocalDataVault::keychain(), keyAccount), std::nullopt);
    InMemoryKeychainService other;
    EXPECT_EQ(openSealedFileIfSealed(sealedFile, other, keyAccount), std::nullopt);

    EXPECT_EQ(storedKeyText(), std::nullopt);
    EXPECT_EQ(store().callCount(Operation::add) + store().callCount(Operation::update), 0);
    EXPECT_EQ(other.read(keyAccount), std::nullopt);
    // A missing key is a different state from a keyring that does not answer, and only the second
    // counts as unreadable.
    EXPECT_FALSE(LocalDataVault::isKeyUnreadable());
}

TEST_F(LocalDataVaultTest, TheTestHostRefusesToDestroyOrMoveTheKey)
{
    // Called only so that there is a key to protect; the sealed text is not needed.
    sealed(u"words"_s);
    const auto keyBefore = storedKeyText();
    // Returns without doing anything here, while setKeyProtection reports the refusal by throwing
    // Locked. Both leave the stored key as it was.
    LocalDataVault::destroyKey();
    EXPECT_THROW(LocalDataVault::setKeyProtection(true), LocalDataVault::Locked);
    EXPECT_EQ(storedKeyText(), keyBefore);
    EXPECT_FALSE(LocalDataVault::keychain().isProtectedByUserPresence(keyAccount));
}

// ---------------------------------------------------------------------------------------------
// Known answer and layout

TEST_F(LocalDataVaultTest, AFixedKeyAndNonceGiveTheKnownBox)
{
    putStoredKey(Base64::encode(knownKey));
    const QString prefix = QString::fromUtf16(LocalDataVault::stringPrefix);

    EXPECT_EQ(LocalDataVault::openString(prefix + Base64::encodeToString(knownBox)), knownText);
    EXPECT_EQ(LocalDataVault::openString(prefix + Base64::encodeToString(knownEmptyBox)), QString());
    // The file form holds the same box as raw bytes after "ZRE1", without the base64 that the
    // string form uses.
    EXPECT_EQ(openSealedFileIfSealed("ZRE1" + knownBox, LocalDataVault::keychain(), keyAccount), knownText.toUtf8());

    // Splits the box at fixed places: the first 12 bytes are the nonce, the last 16 the tag, and
    // what lies between is the ciphertext. Anything shorter than 28 bytes cannot hold both ends
    // and is refused.
    const SealedBox box = sealedBoxFromCombined(knownBox);
    EXPECT_EQ(box.nonce(), knownBox.first(12));
    EXPECT_EQ(box.ciphertext().size(), knownText.toUtf8().size());
    EXPECT_EQ(box.tag(), knownBox.last(16));
    EXPECT_THROW(sealedBoxFromCombined(QByteArray(27, '\0')), CryptoError);

    // Sealing lays out its box the same way: with its own nonce and the known key, the bytes are
    // those the reference cipher gives.
    const QByteArray sealedBox = *Base64::decode(QStringView(sealed(knownText)).sliced(6));
    const QByteArray sealedFile = LocalDataVault::sealFile(knownText.toUtf8(), LocalDataVault::keychain(), keyAccount);
    // The vault picks its nonce at random, so its output cannot be compared with fixed bytes. The
    // nonce is read from each result instead and used to seal the same text again, which must give
    // the same box.
    const SymmetricKey key = *SymmetricKey::fromBytes(knownKey);
    EXPECT_EQ(sealedBox, AesGcm::seal(key, sealedBox.first(12), knownText.toUtf8(), {}));
    EXPECT_EQ(sealedFile.first(4), "ZRE1");
    // The nonce starts at byte 4, after the magic, and takes 12 bytes.
    EXPECT_EQ(sealedFile.sliced(4), AesGcm::seal(key, sealedFile.sliced(4, 12), knownText.toUtf8(), {}));
}

// ---------------------------------------------------------------------------------------------
// Sealed files

TEST_F(LocalDataVaultTest, SealedFilesOpenAndOtherContentsAreJudgedByTheirStart)
{
    auto& keychain = LocalDataVault::keychain();
    for (const QByteArray& plain : {QByteArray(), QByteArray("notes\n"), QByteArray(100 * 1024, 'n')}) {
        const QByteArray contents = LocalDataVault::sealFile(plain, keychain, keyAccount);
        // Sealing adds 32 bytes whatever the length: an empty file becomes 32 bytes, and the six
        // bytes of "notes\n" become 38.
        EXPECT_EQ(contents.size(), 4 + 12 + plain.size() + 16);
        EXPECT_EQ(openSealedFileIfSealed(contents, keychain, keyAccount), plain);
    }

    // Contents that do not begin with the whole magic are plain and come back as they are, and so
    // does the bare magic with nothing after it. The last entry is long enough for a box, but its
    // fourth character differs.
    const QByteArray unchanged[] = {"", "Z", "ZRE", "ZRE1", "plain notes", "ZRE2 and more than thirty-two bytes"};
    for (const QByteArray& contents : unchanged)
        EXPECT_EQ(openSealedFileIfSealed(contents, keychain, keyAccount), contents) << contents.toStdString();

    // A single byte after the magic is enough for the contents to count as sealed. From there a
    // failure gives nullopt and never the raw bytes, so a caller cannot take them for plain notes.
    const QByteArray unopenable[] = {
        "ZRE1" + QByteArray(1, 'x'),
        "ZRE1" + QByteArray(27, 'x'),
        "ZRE1" + QByteArray(28, '\0'),
        "ZRE1" + knownBox,  // another key
    };
    for (const QByteArray& contents : unopenable)
        EXPECT_EQ(openSealedFileIfSealed(contents, keychain, keyAccount), std::nullopt) << contents.size();
}

TEST_F(LocalDataVaultTest, AFileIsSealedWhenItBeginsWithTheMagic)
{
    TestSupport::TemporaryFolder folder;
    // Only the start of the file decides here. A file with nothing but the magic counts as sealed,
    // although openSealedFileIfSealed hands the same four bytes back unchanged.
    const struct {
        const char* name;
        std::optional<QByteArray> contents;
        bool sealed;
    } cases[] = {
        {"missing", std::nullopt, false},    {"empty", QByteArray(), false},  {"short", QByteArray("ZRE"), false},
        {"magic only", QByteArray("ZRE1"), true}, {"plain", QByteArray("# Notes"), false},
        {"sealed", LocalDataVault::sealFile("x", LocalDataVault::keychain(), keyAccount), true},
    };
    for (const auto& c : cases) {
        // A case without contents is not written, so its path names a file that does not exist.
        const QString path = c.contents ? folder.write(QString::fromLatin1(c.name), *c.contents)
                                        : folder.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(LocalDataVault::isSealedFile(path), c.sealed) << c.name;
    }
}

TEST_F(LocalDataVaultTest, AProtectedWriteIsOwnerOnlyAndCreatesItsFolders)
{
    TestSupport::TemporaryFolder folder;
    // With no mask in force, owner-only rights can come only from the write itself and not from
    // the settings of whoever runs the test. The mask belongs to the whole process, so it is put
    // back below.
    const mode_t previous = umask(0);
    const QString path = folder.filePath(u"app.zaravel.Lumaret/nested/memory.md"_s);
    writeProtectedFile("first", path);
    EXPECT_EQ(modeOf(path), 0600u);

    // Opens the file to others, mode 0604. The second write has to narrow the rights again and
    // must not carry over those of the file it replaces.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    writeProtectedFile("second", path);
    umask(previous);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(folder.read(u"app.zaravel.Lumaret/nested/memory.md"_s), "second");
    // Hidden files are listed too, so a temporary file left behind by the write would be found.
    EXPECT_EQ(QDir(folder.filePath(u"app.zaravel.Lumaret/nested"_s)).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"memory.md"_s});
}

TEST_F(LocalDataVaultTest, AProtectedWriteThatCannotBeMadeFails)
{
    TestSupport::TemporaryFolder folder;
    folder.write(u"blocker"_s, "a file where a folder should be");
    // The parent folder cannot be made because a file already has its name.
    EXPECT_THROW(writeProtectedFile("x", folder.filePath(u"blocker/memory.md"_s)), FileWriteError);
    // A file cannot take a folder's place. The folder is one of the test's own: the folder above the
    // temporary folder is the machine's shared one.
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"a folder"_s));
    EXPECT_THROW(writeProtectedFile("x", folder.filePath(u"a folder"_s)), FileWriteError);
    EXPECT_TRUE(QFileInfo(folder.filePath(u"a folder"_s)).isDir());
    EXPECT_EQ(folder.read(u"blocker"_s), "a file where a folder should be");
}

// The notes and instructions files: a disk that fills as a new version is written keeps the one
// they had, and the caller hears that the new one was not kept.
TEST_F(LocalDataVaultTest, AProtectedWriteOnAFullDiskKeepsTheFileItHad)
{
    TestSupport::TemporaryFolder folder;
    const QByteArray notes = "- likes short answers\n";
    const QString path = folder.write(u"app.zaravel.Lumaret/memory.md"_s, notes);
    {
        // Files may not grow beyond the 22 bytes of the old notes, while the new version has 41
        // and so cannot be written whole. The limit lasts only for this block, so the checks after
        // it run without it.
        const TestSupport::FileSizeLimit fullDisk(rlim_t(notes.size()));
        EXPECT_THROW(writeProtectedFile(notes + "- lives by the sea\n", path), FileWriteError);
    }
    EXPECT_EQ(folder.read(u"app.zaravel.Lumaret/memory.md"_s), notes);
    // The part that did get written must not stay behind under another name either.
    EXPECT_EQ(QDir(folder.filePath(u"app.zaravel.Lumaret"_s)).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"memory.md"_s});
}

// ---------------------------------------------------------------------------------------------
// Leftover plain files

TEST_F(LocalDataVaultTest, LeftoverPlainFilesAreSealedInPlaceOnce)
{
    TestSupport::TemporaryFolder base;
    const QString folder = bundleIdentifier + u'/';
    // Sealed beforehand so that the run has to recognise it; sealing it again would wrap the box
    // in a second one.
    const QByteArray alreadySealed = LocalDataVault::sealFile("open", LocalDataVault::keychain(), keyAccount);
    base.write(folder + u"memory.md"_s, "my notes");
    base.write(folder + u"memory-open.md"_s, alreadySealed);
    // An empty file is plain as well and gets sealed, so afterwards it is no longer empty on disk.
    base.write(folder + u"memory-work.md"_s, "");
    base.write(folder + u"instructions.txt"_s, "not on the list");

    // Returns the names of the files it sealed, without their folder. The one that was already
    // sealed and the one it does not look for are both left out.
    EXPECT_EQ(LocalDataVault::sealLeftoverFiles(base.path()), (QStringList{u"memory.md"_s, u"memory-work.md"_s}));
    auto& keychain = LocalDataVault::keychain();
    EXPECT_EQ(openSealedFileIfSealed(base.read(folder + u"memory.md"_s), keychain, keyAccount), "my notes");
    EXPECT_EQ(openSealedFileIfSealed(base.read(folder + u"memory-work.md"_s), keychain, keyAccount), "");
    EXPECT_TRUE(LocalDataVault::isSealedFile(base.filePath(folder + u"memory.md"_s)));
    EXPECT_EQ(modeOf(base.filePath(folder + u"memory.md"_s)), 0600u);
    // The bytes must be identical: even opening and sealing the same text anew would change them,
    // because of the new nonce.
    EXPECT_EQ(base.read(folder + u"memory-open.md"_s), alreadySealed);
    EXPECT_EQ(base.read(folder + u"instructions.txt"_s), "not on the list");

    EXPECT_TRUE(LocalDataVault::sealLeftoverFiles(base.path()).isEmpty());
    // A base folder that does not exist means there is nothing to seal and is not an error.
    EXPECT_TRUE(LocalDataVault::sealLeftoverFiles(base.filePath(u"missing"_s)).isEmpty());
}

TEST_F(LocalDataVaultTest, LeftoverFilesStayPlainWhileLockedOrWithoutAKey)
{
    TestSupport::TemporaryFolder base;
    const QString notes = bundleIdentifier + u"/memory.md"_s;
    base.write(notes, "my notes");

    LocalDataVault::setDataLocked(true);
    EXPECT_TRUE(LocalDataVault::sealLeftoverFiles(base.path()).isEmpty());
    LocalDataVault::setDataLocked(false);
    // No key has been made or cached so far, so the vault has to ask the store and meets this
    // failure. The notes then stay readable as plain text instead of being lost.
    store().setFailure(Operation::find, KeychainStatus::notAvailable);
    EXPECT_TRUE(LocalDataVault::sealLeftoverFiles(base.path()).isEmpty());
    EXPECT_EQ(base.read(notes), "my notes");
}

// ---------------------------------------------------------------------------------------------
// The chat records' sealer and the log

TEST_F(LocalDataVaultTest, TheTextSealerSealsThroughTheVault)
{
    const TextSealer& sealer = LocalDataVault::textSealer();
    const auto result = sealer.seal(u"a message"_s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->startsWith(QStringView(LocalDataVault::stringPrefix)));
    EXPECT_EQ(sealer.open(*result), u"a message"_s);
    // What the sealer produced also opens with the vault's own function, so both use the same key
    // and the same format.
    EXPECT_EQ(LocalDataVault::openString(*result), u"a message"_s);
    EXPECT_EQ(sealer.open(u"plain"_s), u"plain"_s);
}

// Collects what is logged through Qt for as long as it lives, with private arguments shown in
// full. Qt's handler is a plain function pointer that carries no object, so the instance is
// reached through a static pointer, and only one may exist at a time.
class CapturedLog {
public:
    CapturedLog()
    {
        // Set before the handler is installed, so that the very first message already finds its
        // object. The destructor goes the other way and clears the pointer only once the old
        // handler is back.
        current() = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handle);
        // Remembered before it is changed, because the setting is shared by the process and has to
        // be put back afterwards.
        m_wasVisible = Log::privateDataVisible();
        Log::setPrivateDataVisible(true);
    }
    ~CapturedLog()
    {
        Log::setPrivateDataVisible(m_wasVisible);
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // logging.
    QStringList lines() const
    {
        std::scoped_lock lock(m_mutex);
        return m_lines;
    }

private:
    // Returns a reference to the pointer itself, which lets the constructor and the destructor
    // assign to it.
    static CapturedLog*& current()
    {
        static CapturedLog* log = nullptr;
        return log;
    }
    // Runs on whichever thread logs, hence the lock. Messages are kept but not passed on to the
    // earlier handler, so they do not show up in the test's output.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (CapturedLog* log = current()) {
            std::scoped_lock lock(log->m_mutex);
            log->m_lines.append(text);
        }
    }
    // Mutable because lines() is const and still has to lock it.
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
    bool m_wasVisible = false;
};

// Even with private log arguments made visible, no key and no sealed text reaches the log.
TEST_F(LocalDataVaultTest, NothingSecretIsLogged)
{
    CapturedLog log;
    putStoredKey("not a key");  // damaged: kept and copied aside, which is logged
    EXPECT_EQ(LocalDataVault::sealString(u"words"_s), std::nullopt);
    LocalDataVault::keepDamagedKey(LocalDataVault::keychain(), keyAccount);
    // Removes the damaged value, so that the next seal makes a real key whose text can be searched
    // for in the log.
    resetVault();
    const QString text = u"a private sentence"_s;
    const QString result = sealed(text);
    LocalDataVault::openString(result);
    const QByteArray key = *storedKeyText();
    // A save tries an update first, so this failure hits the API key as it is being stored, on a
    // path where an error message might easily quote the value.
    store().setFailure(Operation::update, KeychainStatus::ioFailure);
    EXPECT_THROW(LocalDataVault::keychain().save(u"sk-secret-api-key"_s, u"ai-provider-api-key"_s), KeychainError);
    store().setFailure(Operation::find, KeychainStatus::interactionNotAllowed);
    // Forces the next open to ask the keyring, which now refuses, so that the failed lookup is
    // covered as well.
    LocalDataVault::keychain().clearCache();
    LocalDataVault::openString(result);

    // Without this, a log that captured nothing would pass the checks below.
    EXPECT_FALSE(log.lines().isEmpty());
    for (const QString& line : log.lines()) {
        for (const QString& secret : {QString::fromLatin1(key), text, u"sk-secret-api-key"_s, u"not a key"_s})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

}  // namespace
