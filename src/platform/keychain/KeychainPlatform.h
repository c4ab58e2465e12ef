#pragma once

#include "platform/keychain/KeychainBackend.h"
#include "platform/keychain/KeychainItemHomes.h"
#include "platform/keychain/UserPresenceVerifier.h"

#include <memory>

// The keychain store and the user-presence check of this process.
namespace KeychainPlatform {

// The store every keychain service of the application uses, chosen once per process: the session's
// Secret Service, or, when none answers, the protected file store (which is then logged). Under
// the unit-test host it is an in-memory FakeKeychainBackend, so no test ever touches the user's
// secrets.
std::shared_ptr<KeychainBackend> backend();

// The store that items may be left in from an earlier run: the protected file store while the
// Secret Service is in use (a run without a Secret Service kept its secrets there); nothing
// otherwise.
std::shared_ptr<KeychainBackend> legacyBackend();

// The record of which store keeps each item, beside the protected file store; nothing under the
// unit-test host.
std::shared_ptr<KeychainItemHomes> itemHomes();

// The stores of one run.
struct Stores {
    std::shared_ptr<KeychainBackend> primary;
    // Where an earlier run may have left items; may be null.
    std::shared_ptr<KeychainBackend> legacy;
    // Where each item was last seen; may be null.
    std::shared_ptr<KeychainItemHomes> homes;
};

// The stores a run uses given the Secret Service that answered (null when none did): that service,
// with the protected file store in `fileFolder` as the earlier store; or, without one, the protected
// file store alone. The record of homes lives in `fileFolder` either way, so a run without the
// Secret Service knows which items it cannot reach. Without one, logs `noServiceReason`, why none
// answered.
Stores storesFor(std::shared_ptr<KeychainBackend> secretService, const QString& fileFolder,
                 const QString& noServiceReason = {});

// The user-presence check keychain services ask before handing out a protected item. It forwards
// to the verifier installed with installUserPresenceVerifier and reports itself unavailable while
// none is installed.
std::shared_ptr<UserPresenceVerifier> userPresenceVerifier();
void installUserPresenceVerifier(std::shared_ptr<UserPresenceVerifier> verifier);

}  // namespace KeychainPlatform
