#pragma once

#include <QtCore/QString>

#include <optional>

// Which kind of keychain store keeps an item. Stored by its raw text (see KeychainItemHomes).
enum class KeychainPlace {
    // The session's Secret Service (a keyring daemon).
    secretService,
    // The owner-only file store used when no Secret Service answers.
    protectedFile,
    // A store that lives only as long as the process (tests).
    memory,
};

QString toRaw(KeychainPlace place);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<KeychainPlace> keychainPlaceFromRaw(const QString& raw);
