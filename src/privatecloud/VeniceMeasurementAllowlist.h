#pragma once

#include "TDXQuote.h"
#include "VeniceBootEvent.h"
#include "VeniceReviewedConfiguration.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class VeniceSignedMeasurementList;

// The accepted software stacks per private-cloud model, and the match of a verified quote, the
// deployment's configuration text and its instance identifier against them.
class VeniceMeasurementAllowlist {
public:
    struct Stack {
        QString label;
        QString mrtd, rtmr0, rtmr1, rtmr2;  // hex of 48 bytes, compared without regard to case
        QList<VeniceReviewedConfiguration> configurations;
        QList<VeniceBootEvent> bootEvents;
        bool requiresGPUEvidence = false;
        friend bool operator==(const Stack&, const Stack&) = default;
    };

    struct Match {
        Stack stack;
        VeniceReviewedConfiguration configuration;
        QString hostLabel;
        friend bool operator==(const Match&, const Match&) = default;
    };

    // Why a match failed; ordered by raw value (the error's numeric code).
    enum class Refusal : int {
        imageNotListed = 0,
        configurationMissing = 1,
        configurationHashMismatch = 2,
        configurationNotReviewed = 3,
        hostLabelNotAllowed = 4,
        bootMeasurementMismatch = 5,
    };
    static std::optional<Refusal> refusalFromRaw(int raw);

    // The thrown form of a Refusal.
    class RefusalError final : public std::exception {
    public:
        explicit RefusalError(Refusal refusal) : m_refusal(refusal) {}
        Refusal refusal() const { return m_refusal; }
        const char* what() const noexcept override;

    private:
        Refusal m_refusal;
    };

    // Which list supplied the stacks.
    struct Source {
        enum class Kind { signedList, expiredList, bundled };
        Kind kind = Kind::bundled;
        std::int64_t version = 0;  // signedList, expiredList
        QDateTime notAfter;        // signedList, expiredList

        static Source signedList(std::int64_t version, QDateTime notAfter);
        static Source expiredList(std::int64_t version, QDateTime notAfter);
        static Source bundled();

        // The one-line text for people ("Version 7, signed by Zaravel, good until March 4, 2026").
        QString description() const;

        friend bool operator==(const Source&, const Source&) = default;
    };

    QMap<QString, QList<Stack>> stacks;
    Source source;

    // The model's stacks in list order; empty for a model the list does not name.
    QList<Stack> stacksFor(const QString& model) const;

    // Matches a verified quote's report; throws RefusalError with exactly one refusal.
    Match match(const TDXQuote::TDReport& report, const std::optional<QString>& configuration,
                const std::optional<QByteArray>& instanceID, const QString& model) const;

    // The effective list: this (built-in) list with a signed list and the withdrawn identifiers.
    VeniceMeasurementAllowlist applying(const VeniceSignedMeasurementList* signedList, const QDateTime& now,
                                        const QSet<QString>& revoked) const;

    // The built-in list, made once on first use from the build settings; empty when not configured.
    static std::shared_ptr<const VeniceMeasurementAllowlist> builtIn();
    // A built-in list read from its JSON text (the build setting's shape; empty text: no stacks),
    // source bundled; text that cannot be read gives no stacks and one log line.
    static VeniceMeasurementAllowlist builtInFromJson(QByteArrayView json);

    friend bool operator==(const VeniceMeasurementAllowlist&, const VeniceMeasurementAllowlist&) = default;
};
