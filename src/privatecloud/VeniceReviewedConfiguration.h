#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <cstdint>

// A reviewed deployment configuration: the configuration text must be a reviewed prefix, an
// allowed host label and a reviewed suffix, each checked by length and SHA-256.
struct VeniceReviewedConfiguration {
    QString id;
    QString label;
    std::int64_t prefixLength = 0;
    QString prefixSHA256;  // hex, compared without regard to letter case
    std::int64_t suffixLength = 0;
    QString suffixSHA256;  // hex, compared without regard to letter case

    // What `matches` found.
    struct Fit {
        enum class Kind { doesNotFit, hostLabelNotAllowed, fits };
        Kind kind = Kind::doesNotFit;
        QString hostLabel;  // the middle bytes as UTF-8, when kind == fits
        friend bool operator==(const Fit&, const Fit&) = default;
    };

    // The 48 bytes mrconfigid must hold for configuration text `text`: 0x01, SHA-256, 15 zeros.
    static QByteArray expectedMRConfigID(QByteArrayView text);
    // Whether `text` is this configuration's prefix, an allowed host label and its suffix.
    Fit matches(QByteArrayView text) const;
    static bool isAllowedHostLabel(QByteArrayView label);
    // Lowercase hex of the SHA-256 of `bytes`.
    static QString sha256Hex(QByteArrayView bytes);

    friend bool operator==(const VeniceReviewedConfiguration&, const VeniceReviewedConfiguration&) = default;
};
