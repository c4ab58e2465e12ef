#pragma once

#include <QtCore/QString>

#include <cstdint>

// The outcome of one keychain store operation. The numbers are the status codes the rest of the
// application keeps in KeychainError, so every backend reports its failures in one scheme; log lines
// give statusText() instead.
enum class KeychainStatus : std::int32_t {
    success = 0,
    // No item with that service and account.
    itemNotFound = -25300,
    // An item with that service and account exists already (adding only).
    duplicateItem = -25299,
    // The item cannot be returned without asking the user, and asking was not allowed; also a
    // keyring that is locked.
    interactionNotAllowed = -25308,
    // The user did not pass the check that guards the item.
    authenticationFailed = -25293,
    // The user cancelled the check that guards the item.
    userCanceled = -128,
    // The request cannot be carried out as asked (for example, no user check is available).
    invalidParameter = -50,
    // The store did not answer.
    notAvailable = -25291,
    // Reading or writing the store's storage failed.
    ioFailure = -36,
    // The store's storage exists but cannot be understood; it is left as it is.
    damagedStore = -26275,
};

inline std::int32_t statusCode(KeychainStatus status) { return static_cast<std::int32_t>(status); }

// What the status means, in words for a log line on this desktop; never holds a secret.
QString statusText(KeychainStatus status);
inline QString statusText(std::int32_t code) { return statusText(static_cast<KeychainStatus>(code)); }
