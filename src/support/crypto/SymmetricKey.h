#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <optional>

// A 256-bit key. Its bytes are wiped when the last copy goes away.
class SymmetricKey {
public:
    static constexpr qsizetype size = 32;

    // A fresh random key; throws CryptoError when the random source fails.
    static SymmetricKey generate();
    // The key made of exactly 32 bytes; nothing for any other length.
    static std::optional<SymmetricKey> fromBytes(QByteArrayView bytes);

    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    SymmetricKey(SymmetricKey&&) noexcept = default;
    SymmetricKey& operator=(SymmetricKey&&) noexcept = default;
    ~SymmetricKey();

    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(m_bytes.constData()); }
    // A copy of the raw bytes, for storing the key in the keychain.
    QByteArray bytes() const { return QByteArray(m_bytes.constData(), m_bytes.size()); }

    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

private:
    explicit SymmetricKey(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    QByteArray m_bytes;
};
