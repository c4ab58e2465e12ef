/*
 * Builds what a test needs to act as the publisher of an accepted-servers list. A fresh Ed25519
 * key signs bytes, and the JSON helpers put together a complete list from an entry and its boot
 * events. Finish changing the object first, turn it into bytes once, then sign and publish that
 * same array, because the signature covers the exact bytes.
 */
#include "TestSignedList.h"

#include <QtCore/QJsonDocument>

#include <openssl/evp.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace TestSignedList {

namespace {

// Borrows the typed pointer; the holder keeps ownership, so the result must not be freed or used
// after it.
EVP_PKEY* key(const std::shared_ptr<void>& holder)
{
    return static_cast<EVP_PKEY*>(holder.get());
}

}  // namespace

SigningKey SigningKey::generate()
{
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!made)
        throw std::runtime_error("Ed25519 key generation failed");
    SigningKey signingKey;
    // The deleter is given here because shared_ptr<void> cannot know the type. Copies of a
    // SigningKey share this one key, which is freed with the last of them.
    signingKey.m_key = std::shared_ptr<void>(made, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    return signingKey;
}

QByteArray SigningKey::publicKey() const
{
    QByteArray raw(32, '\0');
    std::size_t length = std::size_t(raw.size());
    // `length` goes in as the room in the buffer and comes back as the bytes written, so it is
    // checked again afterwards.
    if (EVP_PKEY_get_raw_public_key(key(m_key), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1
        || length != 32)
        throw std::runtime_error("Ed25519 public key export failed");
    return raw;
}

QByteArray SigningKey::sign(QByteArrayView message) const
{
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    std::size_t length = std::size_t(signature.size());
    // Ed25519 hashes the message itself, so the digest argument is null and the whole message goes
    // through the one-shot call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key(m_key)) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.data()), std::size_t(message.size()))
            != 1
        || length != 64)
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

QByteArray SigningKey::signatureFile(QByteArrayView list) const
{
    // The 64 signature bytes become 88 base64 characters, so the file is 89 bytes long.
    return sign(list).toBase64() + '\n';
}

QString hex(int bytes, char fill)
{
    return QString(2 * bytes, QLatin1Char(fill));
}

QJsonArray bootEvents()
{
    return QJsonArray{QJsonObject{{u"name"_s, u"compose-hash"_s}, {u"payload"_s, QJsonValue::Null}},
                      QJsonObject{{u"name"_s, u"instance-id"_s}, {u"payload"_s, QJsonValue::Null}}};
}

QJsonObject entry(const QString& id, const QString& model)
{
    return QJsonObject{
        {u"id"_s, id},
        {u"model"_s, model},
        {u"stackLabel"_s, u"Test stack"_s},
        {u"mrtd"_s, hex(48, '1')},
        {u"rtmr0"_s, hex(48, '2')},
        {u"rtmr1"_s, hex(48, '3')},
        {u"rtmr2"_s, hex(48, '4')},
        {u"configuration"_s,
         QJsonObject{{u"label"_s, u"Test configuration"_s},
                     {u"prefixLength"_s, 100},
                     {u"prefixSHA256"_s, hex(32, 'a')},
                     {u"suffixLength"_s, 20},
                     {u"suffixSHA256"_s, hex(32, 'b')}}},
        {u"bootEvents"_s, bootEvents()},
    };
}

QJsonObject list(qint64 version)
{
    return QJsonObject{
        {u"formatVersion"_s, 1},
        {u"listVersion"_s, version},
        {u"issuedAt"_s, u"2026-01-01T00:00:00Z"_s},
        {u"notAfter"_s, u"2026-07-01T00:00:00Z"_s},
        {u"entries"_s, QJsonArray{entry()}},
        {u"revoked"_s, QJsonArray{}},
    };
}

QByteArray bytes(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever the order of
    // insertion.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace TestSignedList
