#pragma once

#include <QtCore/QString>

#include <optional>

// What the app lock does with the local data vault and its keychain: the local-data lock flag, the
// keychain's cache, and the data key and its protection. The application uses LocalAppLockVault;
// tests give the lock a vault of their own.
//
// Every function may be called from any thread.
class AppLockVault {
public:
    virtual ~AppLockVault() = default;

    // Sets or clears the local-data lock flag, under which sealed values are neither opened nor
    // written.
    virtual void setDataLocked(bool locked) = 0;
    // Forgets every value the vault's keychain holds in memory, so the next read of the data key
    // goes to the keychain store.
    virtual void clearKeyCache() = 0;
    // Whether the data key exists and is kept behind user presence.
    virtual bool isKeyProtected() = 0;
    // The stored data key (base64 text) as the keychain hands it out for a read with `reason`;
    // nothing when there is none. Throws the keychain's error when the read fails or is refused.
    virtual std::optional<QString> readKey(const QString& reason) = 0;
    // Stores the data key again, behind user presence or as an ordinary item. Throws when it cannot,
    // among others while the local data is locked.
    virtual void setKeyProtection(bool isProtected) = 0;

protected:
    AppLockVault() = default;
    AppLockVault(const AppLockVault&) = default;
    AppLockVault& operator=(const AppLockVault&) = default;
};
