#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <memory>

// Accepted-servers lists written and signed while a test runs: an Ed25519 key made with OpenSSL,
// a valid list as a JSON object that a test may change before it writes the bytes, and the
// signature file over those exact bytes.
namespace TestSignedList {

class SigningKey {
public:
    static SigningKey generate();

    // The raw 32-byte public key.
    QByteArray publicKey() const;
    // The 64-byte Ed25519 signature over `message`.
    QByteArray sign(QByteArrayView message) const;
    // The signature file for `list`: standard base64 of the signature and a line break.
    QByteArray signatureFile(QByteArrayView list) const;

private:
    std::shared_ptr<void> m_key;
};

// Lowercase hex text of `bytes` bytes, every byte `fill`.
QString hex(int bytes, char fill = 'a');

// Two boot events: "compose-hash" and "instance-id", both with a null payload.
QJsonArray bootEvents();
// A valid entry for `model` with the given id.
QJsonObject entry(const QString& id = QStringLiteral("stack-1"), const QString& model = QStringLiteral("e2ee-test"));
// A valid list: format 1, the given version, issued 2026-01-01T00:00:00Z, good until
// 2026-07-01T00:00:00Z, one entry, no withdrawals.
QJsonObject list(qint64 version = 1);
// The compact JSON bytes of an object.
QByteArray bytes(const QJsonObject& object);

}  // namespace TestSignedList
