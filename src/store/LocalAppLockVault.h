#pragma once

#include "store/AppLockVault.h"

// The app lock's view of the process's LocalDataVault and its keychain service.
class LocalAppLockVault final : public AppLockVault {
public:
    void setDataLocked(bool locked) override;
    void clearKeyCache() override;
    bool isKeyProtected() override;
    std::optional<QString> readKey(const QString& reason) override;
    void setKeyProtection(bool isProtected) override;
};
