/*
 * Turns text into a marker prefix plus a Base64-encoded AES-GCM box and back; the prefix is how
 * open tells sealed text from plain, which it returns unchanged.
 */
#include "BenchSealer.h"

#include "support/Encoding.h"
#include "support/crypto/AesGcm.h"

namespace Bench {

namespace {
const QString sealedPrefix = QStringLiteral("\u0001ZRE1:");
}

std::optional<QString> VaultSealer::seal(const QString& plain) const
{
    return sealedPrefix + Base64::encodeToString(AesGcm::seal(m_key, plain.toUtf8()));
}

QString VaultSealer::open(const QString& stored) const
{
    if (!stored.startsWith(sealedPrefix))
        return stored;
    const auto box = Base64::decode(QStringView(stored).mid(sealedPrefix.size()));
    // Undecodable Base64 and a box that does not open both give an empty string.
    const auto plain = box ? AesGcm::open(m_key, *box) : std::nullopt;
    return plain ? QString::fromUtf8(*plain) : QString();
}

}  // namespace Bench
