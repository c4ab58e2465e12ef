/*
 * Picks the stores of this process once and hands out the same shared objects from then on. The
 * first call to backend, legacyBackend or itemHomes runs the choice; outside unit tests it tries
 * the Secret Service and passes the result, null or not, to storesFor, which builds the file store
 * and the record of homes around it. The user-presence check goes another way: callers hold one
 * lasting forwarder, and installing a verifier changes whom that forwarder asks.
 */
#include "platform/keychain/KeychainPlatform.h"

#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/ProtectedFileKeychainBackend.h"
#include "platform/keychain/SecretServiceKeychainBackend.h"
#include "support/Constants.h"
#include "support/Log.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

using KeychainPlatform::Stores;

Stores chooseStores()
{
    if (Constants::isRunningUnitTests())
        return {std::make_shared<FakeKeychainBackend>(), nullptr, nullptr};
    const QString folder = ProtectedFileKeychainBackend::defaultFolder();
    QString reason;
    auto secretService = SecretServiceKeychainBackend::connect(&reason);
    return KeychainPlatform::storesFor(secretService, folder, reason);
}

const Stores& stores()
{
    // A function-local static is initialised once even when several threads arrive together. Later
    // calls reuse the result, so a keyring daemon that starts after this point is not picked up
    // until the next run.
    static const Stores chosen = chooseStores();
    return chosen;
}

// Forwards to the installed verifier; unavailable while there is none.
class InstalledVerifier final : public UserPresenceVerifier {
public:
    bool isAvailable() const override
    {
        const auto verifier = installed();
        return verifier && verifier->isAvailable();
    }
    Outcome verify(const QString& reason) override
    {
        const auto verifier = installed();
        // With no verifier the outcome is a failure, so a missing check does not count as the
        // user's consent.
        return verifier ? verifier->verify(reason) : Outcome::failed;
    }
    void install(std::shared_ptr<UserPresenceVerifier> verifier)
    {
        std::scoped_lock lock(m_mutex);
        m_verifier = std::move(verifier);
    }

private:
    // The pointer is copied under the lock and used outside it, so a prompt that waits for the
    // user does not block install, and a verifier replaced while it is still asking stays alive
    // until it returns.
    std::shared_ptr<UserPresenceVerifier> installed() const
    {
        std::scoped_lock lock(m_mutex);
        return m_verifier;
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<UserPresenceVerifier> m_verifier;
};

const std::shared_ptr<InstalledVerifier>& installedVerifier()
{
    static const auto verifier = std::make_shared<InstalledVerifier>();
    return verifier;
}

}  // namespace

namespace KeychainPlatform {

std::shared_ptr<KeychainBackend> backend() { return stores().primary; }

std::shared_ptr<KeychainBackend> legacyBackend() { return stores().legacy; }

std::shared_ptr<KeychainItemHomes> itemHomes() { return stores().homes; }

Stores storesFor(std::shared_ptr<KeychainBackend> secretService, const QString& fileFolder,
                 const QString& noServiceReason)
{
    if (!secretService) {
        // The reason is the Secret Service library's own error text, which names no secret and no
        // text of the user's: written as it is, so the log says why. The folder names the user's
        // home and stays private.
        Log::app().error(u"No Secret Service answered (%1); stored secrets are kept in the protected file store in %2",
                         Log::pub(noServiceReason), fileFolder);
    }
    auto fileStore = std::make_shared<ProtectedFileKeychainBackend>(fileFolder);
    auto homes = std::make_shared<KeychainItemHomes>(fileFolder + u"/homes.json"_s);
    if (secretService)
        return {std::move(secretService), std::move(fileStore), std::move(homes)};
    return {std::move(fileStore), nullptr, std::move(homes)};
}

std::shared_ptr<UserPresenceVerifier> userPresenceVerifier() { return installedVerifier(); }

void installUserPresenceVerifier(std::shared_ptr<UserPresenceVerifier> verifier)
{
    installedVerifier()->install(std::move(verifier));
}

}  // namespace KeychainPlatform
