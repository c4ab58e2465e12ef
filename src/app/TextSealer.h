#pragma once

#include <QtCore/QString>

#include <optional>

// Seals and opens the user's words for storage. The chat records reach the local data vault through
// this interface, so the model stays below the store in the build and tests can use a fake.
class TextSealer {
public:
    virtual ~TextSealer() = default;

    // The sealed form of `plain`; nothing when nothing may be written (the local data is locked, or
    // no key can be had). Never the plain text: sealing fails closed.
    virtual std::optional<QString> seal(const QString& plain) const = 0;

    // The plain text of a sealed string. Text without the sealed marker comes back unchanged;
    // sealed text that cannot be opened (locked, key missing, damaged) gives the empty text.
    virtual QString open(const QString& stored) const = 0;
};
