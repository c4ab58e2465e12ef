#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

// The rollback anchor of the accepted-servers list: per list-signing key the highest list version
// this computer accepted with the SHA-256 of that list's bytes, and every server identifier an
// accepted list ever withdrew. It lives in the keychain as sorted JSON text and is read strictly:
// a value that is not a whole, valid anchor gives nothing, never a part of one.
class VeniceMeasurementListAnchor {
public:
    struct Mark {
        std::int64_t version = 0;  // at least 1
        QString sha256;            // 64 lowercase hex digits of the list's SHA-256
        friend bool operator==(const Mark&, const Mark&) = default;
    };

    // Keyed by the standard base64 text of the 32-byte Ed25519 list-signing key.
    QMap<QString, Mark> marks;
    QSet<QString> revoked;

    // The anchor as JSON text with its keys sorted at every level and `revoked` sorted ascending,
    // so equal anchors give equal texts; nothing when it cannot be written.
    std::optional<QString> encode() const;
    // The anchor a text holds; nothing unless the whole text is a valid anchor.
    static std::optional<VeniceMeasurementListAnchor> decode(const QString& text);

    // The SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
    static QString sha256Hex(QByteArrayView bytes);
    // Whether `id` may stand among the withdrawn server identifiers: 1 to 96 bytes of lowercase
    // ASCII letters, digits, "-" and ".", beginning with a letter or a digit.
    static bool isValidServerID(QStringView id);

    friend bool operator==(const VeniceMeasurementListAnchor&, const VeniceMeasurementListAnchor&) = default;
};
