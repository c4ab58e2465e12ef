/*
 * Keeps one data key in the keychain and uses it to seal and open strings and files with AES-GCM.
 * Sealing goes through key(), which makes the key when there is none; opening goes through
 * existingKey(), which does not. Both check the process-wide lock flag first and throw Locked
 * while it is set. A sealed text is a prefix followed by the box in base64, a sealed file is a
 * magic followed by the raw box, and data without its mark passes through opening unchanged. A
 * stored key that is damaged blocks sealing instead of being replaced.
 */
#include "store/LocalDataVault.h"

#include "app/KeychainError.h"
#include "app/TextSealer.h"
#include "store/FileWriteError.h"
#include "store/SealedBox.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/Log.h"
#include "support/crypto/AesGcm.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"
#include "support/SavedFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>

#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The process-wide state: the lock flag and the vault's keychain, behind the vault lock. The lock is
// never held across a keychain call, cryptography or file work.
struct VaultState {
    std::mutex lock;
    bool isDataLocked = false;
    // While false, key() still returns a stored key but throws KeyUnavailable where it would have
    // made one.
    bool isKeyCreationAllowed = true;
    std::unique_ptr<KeychainService> keychain;
};

VaultState& state()
{
    // Built on first use, which the language makes thread-safe, so callers do not depend on the
    // order in which globals are initialised.
    static VaultState vault;
    return vault;
}

// Serialises making a new data key, so two first uses in this process cannot make two keys.
std::mutex& keyCreationLock()
{
    static std::mutex lock;
    return lock;
}

QString account() { return QString::fromUtf16(LocalDataVault::keyAccount); }

constexpr auto ownerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The plain files older builds wrote, by folder under the base folder.
struct LeftoverFolder {
    QString folder;
    QStringList names;
};

const std::vector<LeftoverFolder>& leftoverFiles()
{
    static const std::vector<LeftoverFolder> folders{
        {QString::fromUtf16(Constants::bundleIdentifier),
         {u"memory.md"_s, u"memory-open.md"_s, u"memory-work.md"_s, u"memory-personal.md"_s}},
    };
    return folders;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error. The two bytes E2 82, the
    // start of a three-byte character, are rejected instead of being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The key stored under `account`; nothing when there is none or it is not a 32-byte base64 key.
std::optional<SymmetricKey> storedKey(KeychainServicing& keychain, const QString& account)
{
    const std::optional<QString> stored = keychain.read(account);
    if (!stored)
        return std::nullopt;
    // A damaged value gives nothing here, the same as a missing one. That suits opening, which
    // makes no key; code that may make one must use usableStoredKey.
    const auto bytes = Base64::decode(QStringView(*stored));
    if (!bytes)
        return std::nullopt;
    return SymmetricKey::fromBytes(*bytes);
}

// The key in a stored value: base64 text of 32 bytes; nothing for anything else.
std::optional<SymmetricKey> keyFromStoredValue(const QByteArray& value)
{
    const std::optional<QString> text = decodeUtf8(value);
    if (!text)
        return std::nullopt;
    const auto bytes = Base64::decode(QStringView(*text));
    if (!bytes)
        return std::nullopt;
    return SymmetricKey::fromBytes(*bytes);
}

// The key stored under `account`; nothing when there is none. A stored value that is not a key is
// never taken for a missing key: it throws KeyUnavailable, so no caller makes a key in its place.
std::optional<SymmetricKey> usableStoredKey(KeychainServicing& keychain, const QString& account)
{
    // readBytes, not read: read does not return a value that is no valid text, so a damaged key
    // would look missing and key() would save a new one over it.
    const std::optional<QByteArray> stored = keychain.readBytes(account);
    if (!stored)
        return std::nullopt;
    if (auto key = keyFromStoredValue(*stored))
        return key;
    Log::app().error(u"The stored local data key is damaged; it is kept as it is and nothing is sealed");
    throw LocalDataVault::KeyUnavailable();
}

void throwIfLocked()
{
    // isDataLocked takes the vault lock, which is not recursive, so this must not be called while
    // holding it.
    if (LocalDataVault::isDataLocked())
        throw LocalDataVault::Locked();
}

// The stored key, for opening: never makes one, since nothing sealed can be opened with a new key.
// Throws as LocalDataVault::key does.
std::optional<SymmetricKey> existingKey(KeychainServicing& keychain, const QString& account)
{
    throwIfLocked();
    return storedKey(keychain, account);
}

// Holds no key and no state, so one shared instance serves all callers; each call goes to the
// process's vault and sees the current lock flag.
class VaultTextSealer final : public TextSealer {
public:
    std::optional<QString> seal(const QString& plain) const override { return LocalDataVault::sealString(plain); }
    QString open(const QString& stored) const override { return LocalDataVault::openString(stored); }
    Opened openChecked(const QString& stored) const override { return LocalDataVault::openStringChecked(stored); }
};

}  // namespace

namespace LocalDataVault {

const char* Locked::what() const noexcept { return "the local data is locked"; }

const char* KeyUnavailable::what() const noexcept { return "no usable local data key"; }

bool isDataLocked()
{
    VaultState& vault = state();
    std::scoped_lock lock(vault.lock);
    return vault.isDataLocked;
}

void setDataLocked(bool locked)
{
    VaultState& vault = state();
    std::scoped_lock lock(vault.lock);
    // This changes the flag and nothing else. A key the keychain service has cached stays there
    // until its clearCache is called.
    vault.isDataLocked = locked;
}

bool isKeyCreationAllowed()
{
    VaultState& vault = state();
    std::scoped_lock lock(vault.lock);
    return vault.isKeyCreationAllowed;
}

void setKeyCreationAllowed(bool allowed)
{
    VaultState& vault = state();
    std::scoped_lock lock(vault.lock);
    vault.isKeyCreationAllowed = allowed;
}

KeychainService& keychain()
{
    VaultState& vault = state();
    std::scoped_lock lock(vault.lock);
    // Creation happens under the vault lock, so two first callers get the same service and share
    // one cache. The service is not replaced afterwards, which keeps the returned reference valid
    // once the lock is released.
    if (!vault.keychain)
        vault.keychain = std::make_unique<KeychainService>(QString::fromUtf16(Constants::bundleIdentifier));
    return *vault.keychain;
}

// Reports on the stored key without making or changing it. The lock flag is not consulted, so the
// answer describes the keychain even while the data is locked.
KeyCondition keyCondition(KeychainServicing& keychain, const QString& account)
{
    std::optional<QByteArray> stored;
    try {
        stored = keychain.readBytes(account);
    } catch (const KeychainError& error) {
        const auto status = static_cast<KeychainStatus>(error.status());
        // A store that is damaged or fails on input or output is told apart from one that refuses
        // or does not answer, because closedStoreError gives a different error for each when the
        // items are in a file.
        return status == KeychainStatus::damagedStore || status == KeychainStatus::ioFailure
                   ? KeyCondition::storeUnreadable
                   : KeyCondition::unreadable;
    }
    if (!stored)
        return KeyCondition::missing;
    return keyFromStoredValue(*stored) ? KeyCondition::usable : KeyCondition::damaged;
}

// Turns the key's condition into the error to show, or nothing when the key is usable. `itemsFile`
// is the path of the key file, or nothing when a keyring holds the items.
std::optional<PersistenceError> closedStoreError(KeyCondition condition, const std::optional<QString>& itemsFile)
{
    switch (condition) {
    case KeyCondition::usable:
        return std::nullopt;
    case KeyCondition::missing:
        return PersistenceError::keyMissing(itemsFile);
    case KeyCondition::damaged:
        return PersistenceError::keyDamaged(itemsFile);
    case KeyCondition::storeUnreadable:
        // Only a key file answers this way; a keyring that did stays the keyring's case.
        if (itemsFile)
            return PersistenceError::keyFileUnreadable(*itemsFile);
        return PersistenceError::keyringUnavailable();
    case KeyCondition::unreadable:
        return PersistenceError::keyringUnavailable();
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a condition added later.
    return std::nullopt;
}

std::optional<QString> keepDamagedKey(KeychainServicing& keychain, const QString& account)
{
    constexpr int mostCopies = 9;
    try {
        const std::optional<QByteArray> stored = keychain.readBytes(account);
        // There is nothing to keep when the key is missing or usable.
        if (!stored || keyFromStoredValue(*stored))
            return std::nullopt;
        const std::optional<QString> text = decodeUtf8(*stored);
        // Items are saved as text, so bytes that are not valid UTF-8 are kept in base64, and the
        // ending of the name says so.
        const QString copy = text ? *text : Base64::encodeToString(*stored);
        const QString ending = text ? QString() : u".base64"_s;
        // The names tried are the account followed by ".damaged", then ".damaged-2" up to
        // ".damaged-9", each with ".base64" added for encoded bytes. The damaged item itself is
        // left unchanged.
        for (int number = 1; number <= mostCopies; ++number) {
            const QString name =
                account + u".damaged"_s + (number == 1 ? QString() : u"-%1"_s.arg(number)) + ending;
            // A copy kept at an earlier start is not made again.
            const std::optional<QByteArray> existing = keychain.readBytes(name);
            if (existing == copy.toUtf8())
                return name;
            // This name holds a different damaged value, which must not be overwritten, so the
            // next number is tried.
            if (existing)
                continue;
            keychain.save(copy, name);
            Log::app().notice(u"The damaged local data key was copied to the keychain item %1", Log::pub(name));
            return name;
        }
        // Reached when all nine names are taken by other values.
        Log::app().error(u"The damaged local data key was not copied: %1 earlier copies hold other values",
                         mostCopies);
    } catch (const std::exception&) {
        Log::app().error(u"The damaged local data key could not be copied; it stays where it is");
    }
    return std::nullopt;
}

SymmetricKey key(KeychainServicing& keychain, const QString& account)
{
    throwIfLocked();
    // The usual case, answered without waiting for the creation lock. A damaged key throws here
    // and so never reaches the code that makes one.
    if (auto existing = usableStoredKey(keychain, account))
        return *existing;

    std::scoped_lock creation(keyCreationLock());
    // Another thread may have made the key while this one waited.
    if (auto existing = usableStoredKey(keychain, account))
        return *existing;
    // Asked only after the second look, so a key another thread has just stored is still returned
    // when creation is not allowed.
    if (!isKeyCreationAllowed())
        throw KeyUnavailable();

    const SymmetricKey fresh = SymmetricKey::generate();
    keychain.save(Base64::encodeToString(fresh.bytes()), account);
    // The key in use is the one the keychain holds.
    if (auto saved = usableStoredKey(keychain, account))
        return *saved;
    // The save reported no failure but the key is not found afterwards. Sealing with the fresh key
    // would leave data that nothing could open later, so this fails instead.
    throw KeychainError::readFailed(statusCode(KeychainStatus::itemNotFound));
}

std::optional<QString> sealString(const QString& text)
{
    // An early exit; key() checks the flag again, which covers a lock set between the two. Nothing
    // as the result means the text was not sealed, and a caller must not store the plain text in
    // its place.
    if (isDataLocked())
        return std::nullopt;
    try {
        const SymmetricKey dataKey = key(keychain(), account());
        const QByteArray box = AesGcm::seal(dataKey, text.toUtf8());
        return QString::fromUtf16(stringPrefix) + Base64::encodeToString(box);
    } catch (const std::exception&) {
        // No key, locked meanwhile, or the cipher failed: nothing may be written.
        return std::nullopt;
    }
}

QString openString(const QString& text) { return openStringChecked(text).text; }

TextSealer::Opened openStringChecked(const QString& text)
{
    using Failure = TextSealer::OpenFailure;
    const auto failed = [](Failure failure) { return TextSealer::Opened{QString(), failure}; };
    const QStringView prefix(stringPrefix);
    // Text without the prefix was stored unsealed and is returned as it is, even while the data is
    // locked or no key exists.
    if (!text.startsWith(prefix))
        return {text, std::nullopt};
    std::optional<SymmetricKey> dataKey;
    try {
        dataKey = existingKey(keychain(), account());
    } catch (const Locked&) {
        return failed(Failure::locked);
    } catch (const std::exception&) {
        // The keychain does not answer or refuses: the text may be whole.
        return failed(Failure::unavailable);
    }
    // Without a key nothing can be said about the text, so it is reported as unavailable rather
    // than damaged. This also covers a stored key that cannot be decoded.
    if (!dataKey)
        return failed(Failure::unavailable);
    const auto combined = Base64::decode(QStringView(text).sliced(prefix.size()));
    // The size is checked before the box is taken apart, so text that is too short counts as
    // damaged instead of raising an exception that would be reported as unavailable.
    if (!combined || combined->size() < SealedBox::minimumSize)
        return failed(Failure::damaged);
    std::optional<QByteArray> plain;
    try {
        plain = AesGcm::open(*dataKey, sealedBoxFromCombined(*combined).combined());
    } catch (const std::exception&) {
        // The cipher could not run: nothing is known of the text.
        return failed(Failure::unavailable);
    }
    // The cipher ran but the box did not authenticate: it was altered, or sealed with another key.
    if (!plain)
        return failed(Failure::damaged);
    std::optional<QString> decoded = decodeUtf8(*plain);
    if (!decoded)
        return failed(Failure::damaged);
    return {std::move(*decoded), std::nullopt};
}

bool isKeyUnreadable(KeychainServicing& keychain, const QString& account)
{
    // While locked the keychain is not asked and the answer is false. A missing key also gives
    // false, since reading it raises no error; only a KeychainError counts as unreadable.
    if (isDataLocked())
        return false;
    try {
        keychain.read(account);
        return false;
    } catch (const KeychainError&) {
        return true;
    }
}

bool isKeyUnreadable() { return isKeyUnreadable(keychain(), account()); }

QByteArray sealFile(const QByteArray& bytes, KeychainServicing& keychain, const QString& account)
{
    // May make the key on first use, and throws when the data is locked or no usable key can be
    // had; nothing is returned unsealed.
    const SymmetricKey dataKey = key(keychain, account);
    return QByteArray(fileMagic) + AesGcm::seal(dataKey, bytes);
}

bool isSealedFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The four bytes read are compared with the whole magic, so its length must stay four. A
    // shorter file compares unequal and counts as plain, as does one that cannot be opened.
    return file.read(4) == QByteArrayView(fileMagic);
}

void destroyKey()
{
    // This works on the process-wide keychain rather than one passed in, so a test reaching it
    // would delete the key of the account running it.
    if (Constants::isRunningUnitTests()) {
        Log::app().error(u"Refused to destroy the local data key under the test host");
        return;
    }
    try {
        keychain().deleteItem(account());
    } catch (const KeychainError&) {
        // Already logged; destroying the key never fails its caller.
    }
}

void setKeyProtection(bool isProtected)
{
    if (Constants::isRunningUnitTests()) {
        Log::app().error(u"Refused to move the local data key behind user authentication under the test host");
        throw Locked();
    }
    // The same key bytes are stored again in the other form, so everything sealed before can still
    // be opened. While the data is locked, key() throws and the protection stays as it was.
    const SymmetricKey dataKey = key(keychain(), account());
    keychain().saveBehindUserPresence(Base64::encodeToString(dataKey.bytes()), account(), isProtected);
}

// Seals in place the plain files that are still there and returns the names sealed by this call. A
// file that cannot be read, sealed or written is skipped and stays plain, so a later call can try
// it again.
QStringList sealLeftoverFiles(const std::optional<QString>& baseFolder)
{
    const QString base =
        baseFolder.value_or(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QStringList sealed;
    for (const LeftoverFolder& entry : leftoverFiles()) {
        for (const QString& name : entry.names) {
            const QString path = base + u'/' + entry.folder + u'/' + name;
            // Sealing a sealed file again would wrap it twice, and one opening would then give
            // back a box instead of the text.
            if (!QFileInfo::exists(path) || isSealedFile(path))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray plain = file.readAll();
            // A read that broke off would give part of the file, and sealing that part would
            // replace the whole.
            if (file.error() != QFileDevice::NoError)
                continue;
            file.close();
            // Checked for each file, since the lock can be set while the loop runs.
            if (isDataLocked())
                continue;
            try {
                const QByteArray contents = sealFile(plain, keychain(), account());
                if (contents == plain)
                    continue;
                // The sealed contents take the file's place on commit, so the plain file stays
                // whole if writing fails.
                writeProtectedFile(contents, path);
            } catch (const std::exception&) {
                continue;
            }
            sealed.append(name);
        }
    }
    return sealed;
}

const TextSealer& textSealer()
{
    static const VaultTextSealer sealer;
    return sealer;
}

}  // namespace LocalDataVault

std::optional<QByteArray> openSealedFileIfSealed(const QByteArray& bytes, KeychainServicing& keychain,
                                                 const QString& account)
{
    const QByteArrayView magic(LocalDataVault::fileMagic);
    // Bytes without the magic, or with nothing after it, are returned unchanged as plain contents.
    // Nothing is returned only for a sealed file that could not be opened.
    if (bytes.size() <= magic.size() || !bytes.startsWith(magic))
        return bytes;
    try {
        const std::optional<SymmetricKey> dataKey = existingKey(keychain, account);
        if (!dataKey)
            return std::nullopt;
        const SealedBox box = sealedBoxFromCombined(bytes.sliced(magic.size()));
        return AesGcm::open(*dataKey, box.combined());
    } catch (const std::exception&) {
        // Locked data, a keychain failure and a malformed box all end here, so the caller cannot
        // tell them apart and must not take the result for an empty file.
        return std::nullopt;
    }
}

void writeProtectedFile(const QByteArray& bytes, const QString& path)
{
    // The folder has to exist first, because QSaveFile puts its temporary file next to the target.
    const QString folder = QFileInfo(path).absolutePath();
    if (const int error = OwnerOnlyFolder::make(folder); error != 0)
        throw FileWriteError(u"The folder %1 could not be created: %2."_s.arg(folder, SystemError::text(error)));

    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before
    // that leaves the previous contents of the path as they were.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(file.errorString());
    // Owner-only from the start, so the bytes are never readable by others, not even briefly.
    file.setPermissions(ownerReadWrite);
    if (const std::optional<QString> failure = SavedFile::write(file, bytes)) {
        // Discards what was written so far, so a partial file can no longer be committed.
        file.cancelWriting();
        throw FileWriteError(*failure);
    }
    if (const std::optional<QString> failure = SavedFile::commit(file))
        throw FileWriteError(*failure);
    // Set once more on the final path, after the new file has taken its place.
    QFile::setPermissions(path, ownerReadWrite);
}
