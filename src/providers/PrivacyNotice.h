#pragma once

#include <QtCore/QString>

// A warning about the current chat source.
struct PrivacyNotice {
    enum class Kind {
        notPrivate,            // replies leave this computer and the local network
        unencryptedOnNetwork,  // replies cross the local network without https
    };

    Kind kind = Kind::notPrivate;
    QString host;

    static PrivacyNotice notPrivate(QString host) { return {Kind::notPrivate, std::move(host)}; }
    static PrivacyNotice unencryptedOnNetwork(QString host) { return {Kind::unencryptedOnNetwork, std::move(host)}; }

    friend bool operator==(const PrivacyNotice&, const PrivacyNotice&) = default;
};
