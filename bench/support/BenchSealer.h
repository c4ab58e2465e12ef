#pragma once

#include "app/TextSealer.h"
#include "support/crypto/SymmetricKey.h"

namespace Bench {

// Seals exactly as the local data vault does (same box, same text form), with a key in memory, so
// the figures carry the real cost of sealing without touching the user's keychain.
class VaultSealer final : public TextSealer {
public:
    std::optional<QString> seal(const QString& plain) const override;
    QString open(const QString& stored) const override;

private:
    SymmetricKey m_key = SymmetricKey::generate();
};

// Keeps words readable, for benchmarks where sealing is not what is measured.
class PlainSealer final : public TextSealer {
public:
    std::optional<QString> seal(const QString& plain) const override { return plain; }
    QString open(const QString& stored) const override { return stored; }
};

}  // namespace Bench
