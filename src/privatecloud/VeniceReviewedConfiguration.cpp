#include "VeniceReviewedConfiguration.h"

#include "support/Encoding.h"
#include "support/crypto/Crypto.h"

QByteArray VeniceReviewedConfiguration::expectedMRConfigID(QByteArrayView text)
{
    // mrconfigid of a deployment: a type byte of 1, the SHA-256 of its configuration text, and
    // zeros up to the register's 48 bytes.
    QByteArray id;
    id.reserve(48);
    id.append(char(0x01));
    id.append(Crypto::sha256(text));
    id.append(15, '\0');
    return id;
}

VeniceReviewedConfiguration::Fit VeniceReviewedConfiguration::matches(QByteArrayView text) const
{
    const std::int64_t total = text.size();
    const std::int64_t prefix = prefixLength;
    const std::int64_t suffix = suffixLength;
    // At least one byte must lie between the reviewed prefix and the reviewed suffix. Each bound
    // is checked on its own, so no sum of outside lengths can overflow.
    if (prefix < 0 || suffix < 0 || prefix >= total || suffix >= total - prefix)
        return {};
    if (sha256Hex(text.first(qsizetype(prefix))) != prefixSHA256.toLower())
        return {};
    if (sha256Hex(text.last(qsizetype(suffix))) != suffixSHA256.toLower())
        return {};
    const QByteArrayView middle = text.sliced(qsizetype(prefix), qsizetype(total - prefix - suffix));
    if (!isAllowedHostLabel(middle))
        return {Fit::Kind::hostLabelNotAllowed, {}};
    return {Fit::Kind::fits, QString::fromUtf8(middle)};
}

bool VeniceReviewedConfiguration::isAllowedHostLabel(QByteArrayView label)
{
    if (label.isEmpty() || label.size() > 32)
        return false;
    const auto letterOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!letterOrDigit(label.front()))
        return false;
    for (const char c : label) {
        if (!letterOrDigit(c) && c != '-')
            return false;
    }
    return true;
}

QString VeniceReviewedConfiguration::sha256Hex(QByteArrayView bytes)
{
    return Hex::encodeToString(Crypto::sha256(bytes));
}
