#pragma once

#include "app/PersistenceError.h"
#include "app/TextSealer.h"
#include "store/KeychainService.h"
#include "store/KeychainServicing.h"
#include "support/crypto/SymmetricKey.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <optional>

// Seals the user's words before they reach the disk, and opens them again.
//
// One 256-bit data key per install lives in the keychain under "local-data-key" (base64, 44
// characters). A sealed string is U+0001 "ZRE1:" followed by the base64 of an AES-256-GCM box
// (nonce, ciphertext, tag; no associated data); a sealed file is the four bytes "ZRE1" followed by
// such a box. While the local data is locked the vault produces and uses no key, so nothing sealed
// is read or written.
//
// Sealing fails closed: when no key can be had, nothing comes back and the caller writes nothing.
// Only sealing makes a key (when there is none yet and making one is allowed); opening never does.
// A stored key is never replaced: one that exists but cannot be read (its keyring does not answer,
// or refuses) is reported as unreadable, not as missing, and one whose value is not a 256-bit key
// is damaged and kept as it is. Every function may be called from any thread.
namespace LocalDataVault {

// Thrown while the local data is locked, and when moving the key is refused under the test host.
class Locked final : public std::exception {
public:
    const char* what() const noexcept override;
};

// Thrown when the stored data key is damaged, and when there is no key while making one is not
// allowed.
class KeyUnavailable final : public std::exception {
public:
    const char* what() const noexcept override;
};

// What the keychain holds under the data key's account.
enum class KeyCondition {
    usable,      // a 256-bit key
    missing,     // no item
    damaged,     // an item whose value is not a 256-bit key in base64
    unreadable,  // an item that cannot be read now: its keyring does not answer, or it waits for the user
    // The store that keeps the items (the protected key file) exists but cannot be read or understood
    // as a whole, so whether it holds the key is not known. It is left as it is.
    storeUnreadable,
};

inline constexpr char16_t stringPrefix[] = u"\u0001ZRE1:";
inline constexpr char fileMagic[] = "ZRE1";
inline constexpr char16_t keyAccount[] = u"local-data-key";

// The local-data lock flag; false at process start.
bool isDataLocked();
void setDataLocked(bool locked);

// The vault's own keychain service, made on first use and kept for the life of the process. Its
// cache is where the data key stays between uses; the app lock empties it when it locks.
KeychainService& keychain();

// The sealed string of `text`; nothing while locked, when no key can be had or sealing fails.
std::optional<QString> sealString(const QString& text);
// The plain text of a sealed string; text without the prefix comes back unchanged; a sealed string
// that cannot be opened (also: no key yet) gives "".
QString openString(const QString& text);
// As openString, and why a sealed string could not be opened: locked; unavailable (no key yet, its
// keychain does not answer, the cipher cannot run); or damaged (not a sealed box, it fails its
// check with the key, or its plain bytes are not UTF-8). Never makes a key.
TextSealer::Opened openStringChecked(const QString& text);

// Whether the data key exists but cannot be read now: its keychain does not answer or refuses to
// hand it out. False while locked and when there is simply no key yet; never makes a key. Without
// arguments: the vault's own key.
bool isKeyUnreadable(KeychainServicing& keychain, const QString& account);
bool isKeyUnreadable();

// Whether sealing may make a data key when none is stored; allowed until the application forbids
// it. The application forbids it while sealed data exists without its key, so that a new key never
// joins data sealed with the lost one.
bool isKeyCreationAllowed();
void setKeyCreationAllowed(bool allowed);

// What `keychain` holds under `account`. Looks without the user, also while the local data is
// locked (the value is only checked, never used); writes nothing and never makes a key.
KeyCondition keyCondition(KeychainServicing& keychain, const QString& account);

// Why the conversation store stays closed for a data key in `condition` while sealed data exists,
// the key kept in `itemsFile` (nothing: in the keyring): the key file cannot be read, the key is
// damaged or missing, or its keyring does not answer; nothing when the key is usable.
std::optional<PersistenceError> closedStoreError(KeyCondition condition, const std::optional<QString>& itemsFile);

// Copies the value of a damaged data key to a second account of the same keychain, so the value
// is kept whatever happens to the item later, and gives that account's name. The item itself is
// left as it is. The copy goes to "<account>.damaged", or "<account>.damaged-2" up to "-9" when
// that holds another value; a value that is not valid UTF-8 text is copied as the base64 of its
// bytes, under a name ending in ".base64". Nothing when the key is not damaged or no copy could be
// saved. Never throws.
std::optional<QString> keepDamagedKey(KeychainServicing& keychain, const QString& account);

// The data key stored in `keychain` under `account`, made and stored once when there is none and
// making one is allowed. Throws Locked while locked, KeyUnavailable when the stored value is not a
// 256-bit key (it is never replaced) or no key may be made, the keychain's KeychainError (a key
// that cannot be read without the user is never replaced), or CryptoError when no random key can
// be drawn.
SymmetricKey key(KeychainServicing& keychain, const QString& account);

// The sealed file contents of `bytes`; throws as key() does.
QByteArray sealFile(const QByteArray& bytes, KeychainServicing& keychain, const QString& account);

// Whether the file begins with the file magic; false when it cannot be read.
bool isSealedFile(const QString& path);

// Deletes the data key; never fails. Refused under the test host.
void destroyKey();

// Stores the data key behind user presence (`isProtected`) or as an ordinary item. Throws Locked
// under the test host and while locked, or the keychain's KeychainError.
void setKeyProtection(bool isProtected);

// Seals in place the plain files an older build left in the base folder (the user's data folder
// when none is given) and returns the names it sealed, in order. Never fails as a whole.
QStringList sealLeftoverFiles(const std::optional<QString>& baseFolder = std::nullopt);

// Seals and opens the chat records' text fields through sealString and openString.
const TextSealer& textSealer();

}  // namespace LocalDataVault

// The plain bytes of sealed file contents; contents without the file magic come back unchanged;
// nothing when sealed contents cannot be opened (locked, no key, damaged, another key). Never makes
// a key.
std::optional<QByteArray> openSealedFileIfSealed(const QByteArray& bytes, KeychainServicing& keychain,
                                                 const QString& account);

// Writes `bytes` to `path` atomically and gives the file mode 0600, creating missing parent
// folders. Throws FileWriteError when the folder cannot be made or the write fails.
void writeProtectedFile(const QByteArray& bytes, const QString& path);
