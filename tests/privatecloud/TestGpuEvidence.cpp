/*
 * Builds GPU evidence from the inside out: a signed report, a list item that wraps it with its
 * chain and nonce, and the evidence object that holds the items. The nonce is passed separately to
 * the report, the item and the object, and nothing here compares them, so a test can make any one
 * of them disagree.
 */
#include "TestGpuEvidence.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace TestGpuEvidence {

QByteArray nonce(int seed)
{
    // Values wrap past 255: seed 250 gives 250 to 255, then 0 and up.
    QByteArray out(32, '\0');
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(seed + i);
    return out;
}

TestPki::Chain gpuChain()
{
    TestPki::ChainOptions options;
    options.leafType = TestPki::KeyType::p384;
    options.caType = TestPki::KeyType::p384;
    return TestPki::makeChain(options);
}

TestPki::Chain gpuChain(const TestPki::Chain& ca)
{
    // Copying keeps the root and its pin as well as the intermediate's key, which signs the new
    // leaf.
    TestPki::Chain chain = ca;
    chain.leafKey = TestPki::Key::generate(TestPki::KeyType::p384);
    TestPki::CertificateOptions leaf;
    leaf.commonName = QStringLiteral("Test GPU");
    chain.leaf = TestPki::makeCertificate(chain.leafKey, chain.intermediateKey, chain.intermediate, leaf);
    return chain;
}

QByteArray signedReport(const TestPki::Key& key, QByteArrayView reportNonce, qsizetype middle)
{
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    QByteArray message("\x11\xe0\x00\x00", 4);
    message += reportNonce;
    for (qsizetype i = 0; i < middle; ++i)
        message += char(0x40 + i % 32);
    // With a 32-byte nonce and the default middle, 4 + 32 + 64 = 100 bytes are signed and 96 bytes
    // of signature follow.
    return message + key.signRaw(message);
}

QJsonObject item(const QByteArray& report, const QString& chainPem, QByteArrayView gpuNonce, const QString& arch)
{
    QJsonObject object{
        {QStringLiteral("evidence"), QString::fromLatin1(report.toBase64())},
        {QStringLiteral("certificate"), QString::fromLatin1(chainPem.toUtf8().toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(gpuNonce.toByteArray().toHex())},
    };
    if (!arch.isEmpty())
        object.insert(QStringLiteral("arch"), arch);
    return object;
}

QJsonObject goodItem(const TestPki::Chain& chain, QByteArrayView gpuNonce, const QString& arch)
{
    return item(signedReport(chain.leafKey, gpuNonce), chain.pem(), gpuNonce, arch);
}

QJsonObject evidence(QByteArrayView setNonce, const QList<QJsonObject>& items, const QString& arch)
{
    QJsonArray list;
    for (const QJsonObject& object : items)
        list.append(object);
    QJsonObject object{
        {QStringLiteral("nonce"), QString::fromLatin1(setNonce.toByteArray().toHex())},
        {QStringLiteral("evidence_list"), list},
    };
    if (!arch.isEmpty())
        object.insert(QStringLiteral("arch"), arch);
    return object;
}

QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace TestGpuEvidence
