#pragma once

// How a keychain item may be read.
enum class KeychainProtection {
    // Readable whenever the user's session is (the ordinary item).
    none,
    // Returned only after the user has confirmed their presence for a stated reason.
    userPresence,
};
