#pragma once

#include "privatecloud/VeniceMeasurementListAnchor.h"

#include <QtCore/QString>

#include <optional>

class KeychainServicing;

// Where the rollback anchor of the accepted-servers list lives: one keychain item, apart from the
// sealed state file, so that putting back an older state file cannot bring back an older list.
// Without a keychain (a unit-test host) the anchor is never read or written.
class VeniceMeasurementAnchorStore {
public:
    // The keychain account of the anchor: "accepted-servers-anchor".
    static QString defaultAccount();
    // The keychain service every anchor store of the process shares, for the application's bundle
    // identifier; made on first use.
    static KeychainServicing& sharedKeychain();

    explicit VeniceMeasurementAnchorStore(KeychainServicing* keychain, QString account = defaultAccount());

    KeychainServicing* keychain() const { return m_keychain; }
    const QString& account() const { return m_account; }

    // The stored anchor; an empty anchor when there is none yet (or no keychain); nothing when the
    // keychain cannot be read or holds a value that is not a valid anchor.
    std::optional<VeniceMeasurementListAnchor> read() const;

private:
    KeychainServicing* m_keychain;
    QString m_account;
};
