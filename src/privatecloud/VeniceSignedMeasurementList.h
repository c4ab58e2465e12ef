#pragma once

#include "VeniceMeasurementAllowlist.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <optional>

// The maker's signed list of accepted servers: a strict JSON file and a detached Ed25519
// signature over its exact bytes. A list is refused whole at its first fault.
class VeniceSignedMeasurementList {
public:
    // The largest list file accepted, in bytes.
    static constexpr qsizetype maximumBytes = 524288;

    struct Entry {
        QString id;
        QString model;
        VeniceMeasurementAllowlist::Stack stack;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    class Refusal final : public std::exception {
    public:
        enum class Kind {
            unknownField,              // text(): context word, ".", key
            missingField,              // text(): context word, ".", key
            badValue,                  // text(): the key
            duplicateID,               // text(): the identifier
            rolledBack,                // offered(), floor()
            sameVersionDifferentList,  // offered(): the version
            tooLarge,
            signatureMalformed,
            signatureInvalid,
            notJSON,
            unknownFormat,
            expired,
        };

        explicit Refusal(Kind kind, QString text = {}, std::int64_t offered = 0, std::int64_t floor = 0);

        Kind kind() const { return m_kind; }
        const QString& text() const { return m_text; }
        std::int64_t offered() const { return m_offered; }
        std::int64_t floor() const { return m_floor; }
        // The case name with its values, for the list manager's log: badValue("entries"),
        // rolledBack(offered: 3, floor: 4).
        QString description() const;
        const char* what() const noexcept override;

        friend bool operator==(const Refusal& a, const Refusal& b)
        {
            return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_offered == b.m_offered
                && a.m_floor == b.m_floor;
        }

    private:
        Kind m_kind;
        QString m_text;
        std::int64_t m_offered = 0;
        std::int64_t m_floor = 0;
        QByteArray m_what;
    };

    std::int64_t listVersion = 0;
    QDateTime issuedAt;
    QDateTime notAfter;
    QList<Entry> entries;
    QSet<QString> revoked;

    // Strictly parses and verifies a list. `keys` absent: the built-in list-signing key alone.
    // `now` given: a list whose notAfter is not later than it is refused as expired. Throws Refusal.
    static VeniceSignedMeasurementList parse(QByteArrayView list, QByteArrayView signature,
                                             const std::optional<QList<QByteArray>>& keys,
                                             std::int64_t minimumVersion, const std::optional<QDateTime>& now);

    // The raw bytes of the first key that verifies the signature over the list, or nothing.
    static std::optional<QByteArray> verifiedKey(QByteArrayView list, QByteArrayView signature,
                                                 const std::optional<QList<QByteArray>>& keys);

    // The 64 signature bytes of a signature file, or nothing.
    static std::optional<QByteArray> decodeSignature(QByteArrayView signatureFile);

    // The built-in list-signing key (32 bytes), or nothing when the build has none.
    static std::optional<QByteArray> builtInKey();

    friend bool operator==(const VeniceSignedMeasurementList&, const VeniceSignedMeasurementList&) = default;
};
