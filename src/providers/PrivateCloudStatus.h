#pragma once

#include <QtCore/QString>

// Why the private cloud is not answering.
struct PrivateCloudStatus {
    enum class Kind {
        available,         // nothing keeps it off
        relayNotSealed,    // the hosted relay does not yet seal replies end to end
        ownServiceAdded,   // the user added an AI service of their own
        lastProofRefused,  // the last hardware proof did not verify (reason, where)
        pinsNotConfigured, // this build lacks the values a hardware proof is checked against
    };

    Kind kind = Kind::available;
    QString reason;  // the stored refusal text
    QString where;   // where replies run instead

    static PrivateCloudStatus available() { return {}; }
    static PrivateCloudStatus relayNotSealed() { return {Kind::relayNotSealed, {}, {}}; }
    static PrivateCloudStatus ownServiceAdded() { return {Kind::ownServiceAdded, {}, {}}; }
    static PrivateCloudStatus pinsNotConfigured() { return {Kind::pinsNotConfigured, {}, {}}; }
    static PrivateCloudStatus lastProofRefused(QString reason, QString where)
    {
        return {Kind::lastProofRefused, std::move(reason), std::move(where)};
    }

    friend bool operator==(const PrivateCloudStatus&, const PrivateCloudStatus&) = default;
};
