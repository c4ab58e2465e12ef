#pragma once

#include "app/TextSealer.h"

#include "support/Encoding.h"

namespace TestSupport {

// A stand-in for the local data vault: "sealed" text carries the vault's marker followed by the
// base64 of the UTF-8 bytes (no encryption). While locked it seals nothing and opens sealed text
// to the empty text, as the vault does; sealed text whose base64 does not decode is damaged.
class FakeTextSealer final : public TextSealer {
public:
    static inline const QString marker = QStringLiteral("\u0001ZRE1:");

    bool locked = false;
    // How many sealed texts were opened, so a test can tell that a path never opens the record.
    mutable int opened = 0;

    std::optional<QString> seal(const QString& plain) const override
    {
        if (locked)
            return std::nullopt;
        return marker + Base64::encodeToString(plain.toUtf8());
    }

    // A stored text that carries the marker but does not open: a damaged record.
    static inline const QString damaged = marker + QStringLiteral("d@maged");

    QString open(const QString& stored) const override { return openChecked(stored).text; }

    Opened openChecked(const QString& stored) const override
    {
        if (!stored.startsWith(marker))
            return {stored, std::nullopt};
        ++opened;
        if (locked)
            return {QString(), OpenFailure::locked};
        const auto bytes = Base64::decode(QStringView(stored).mid(marker.size()));
        if (!bytes)
            return {QString(), OpenFailure::damaged};
        return {QString::fromUtf8(*bytes), std::nullopt};
    }
};

}  // namespace TestSupport
