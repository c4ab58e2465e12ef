#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <utility>

// An AES-256-GCM box in its combined layout: the 12-byte nonce, the ciphertext, the 16-byte tag.
class SealedBox {
public:
    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;
    // The box of an empty plaintext.
    static constexpr qsizetype minimumSize = nonceSize + tagSize;

    QByteArrayView nonce() const { return QByteArrayView(m_combined).first(nonceSize); }
    QByteArrayView ciphertext() const { return QByteArrayView(m_combined).sliced(nonceSize, m_combined.size() - minimumSize); }
    QByteArrayView tag() const { return QByteArrayView(m_combined).last(tagSize); }
    const QByteArray& combined() const { return m_combined; }

private:
    friend SealedBox sealedBoxFromCombined(QByteArray combined);
    explicit SealedBox(QByteArray combined) : m_combined(std::move(combined)) {}

    QByteArray m_combined;
};

// The box held in `combined`; throws CryptoError ("incorrect parameter size") when it is shorter
// than the smallest box, before looking at any byte.
SealedBox sealedBoxFromCombined(QByteArray combined);
