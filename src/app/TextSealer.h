#pragma once

#include <QtCore/QString>

#include <optional>

// Seals and opens the user's words for storage. The chat records reach the local data vault through
// this interface, so the model stays below the store in the build and tests can use a fake.
class TextSealer {
public:
    // Why sealed text could not be opened.
    enum class OpenFailure {
        // The local data is locked: nothing sealed is opened until the user unlocks.
        locked,
        // It cannot be opened now, whatever it holds: there is no data key, its keyring does not
        // answer, or the cipher cannot run.
        unavailable,
        // The sealed text fails its check with the key at hand: its stored copy is damaged.
        damaged,
    };

    // Opened text, or why it could not be opened (the text is then empty).
    struct Opened {
        QString text;
        std::optional<OpenFailure> failure;
        bool operator==(const Opened&) const = default;
    };

    virtual ~TextSealer() = default;

    // The sealed form of `plain`; nothing when nothing may be written (the local data is locked, or
    // no key can be had). Never the plain text: sealing fails closed.
    virtual std::optional<QString> seal(const QString& plain) const = 0;

    // The plain text of a sealed string. Text without the sealed marker comes back unchanged;
    // sealed text that cannot be opened (locked, key missing, damaged) gives the empty text.
    virtual QString open(const QString& stored) const = 0;

    // As open(), and why sealed text could not be opened. A sealer that cannot tell gives the text
    // of open() and no failure.
    virtual Opened openChecked(const QString& stored) const { return {open(stored), std::nullopt}; }
};
