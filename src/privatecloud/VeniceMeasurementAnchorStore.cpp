/*
 * Reads the anchor text from the keychain and decodes it, keeping two answers apart: an empty
 * anchor when nothing is stored yet, and no anchor when the read fails or the text does not
 * decode.
 */
#include "privatecloud/VeniceMeasurementAnchorStore.h"

#include "store/KeychainService.h"
#include "support/Constants.h"

using namespace Qt::StringLiterals;

QString VeniceMeasurementAnchorStore::defaultAccount() { return u"accepted-servers-anchor"_s; }

KeychainServicing& VeniceMeasurementAnchorStore::sharedKeychain()
{
    // A function-local static is built once even when several threads call, and lives until the
    // process ends, so pointers to it stay usable.
    static KeychainService service(QString::fromUtf16(Constants::bundleIdentifier));
    return service;
}

VeniceMeasurementAnchorStore::VeniceMeasurementAnchorStore(KeychainServicing* keychain, QString account)
    : m_keychain(keychain), m_account(std::move(account))
{
}

std::optional<VeniceMeasurementListAnchor> VeniceMeasurementAnchorStore::read() const
{
    if (!m_keychain)
        return VeniceMeasurementListAnchor{};
    std::optional<QString> value;
    try {
        value = m_keychain->read(m_account);
    } catch (...) {
        // An anchor that cannot be read is not an empty one: the caller accepts nothing.
        return std::nullopt;
    }
    if (!value)
        return VeniceMeasurementListAnchor{};
    return VeniceMeasurementListAnchor::decode(*value);
}
