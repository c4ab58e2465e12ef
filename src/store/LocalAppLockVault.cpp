/*
 * Forwards the app lock's calls to the process-wide LocalDataVault and its keychain service,
 * always for the data key's account, and holds no state of its own.
 */
#include "store/LocalAppLockVault.h"

#include "store/LocalDataVault.h"

namespace {
QString account() { return QString::fromUtf16(LocalDataVault::keyAccount); }
}  // namespace

void LocalAppLockVault::setDataLocked(bool locked) { LocalDataVault::setDataLocked(locked); }

// Without this the keychain service could keep answering from its cache after locking.
void LocalAppLockVault::clearKeyCache() { LocalDataVault::keychain().clearCache(); }

bool LocalAppLockVault::isKeyProtected() { return LocalDataVault::keychain().isProtectedByUserPresence(account()); }

std::optional<QString> LocalAppLockVault::readKey(const QString& reason)
{
    return LocalDataVault::keychain().read(account(), reason);
}

void LocalAppLockVault::setKeyProtection(bool isProtected) { LocalDataVault::setKeyProtection(isProtected); }
