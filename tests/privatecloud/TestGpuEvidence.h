#pragma once

#include "TestPki.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

// GPU evidence JSON made from test certificate chains, with reports laid out and signed the way
// a GPU answers a measurements request.
namespace TestGpuEvidence {

// A 32-byte nonce whose bytes are `seed`, `seed` + 1, ...
QByteArray nonce(int seed = 1);

// A P-384 chain for one GPU; with `ca` given, a new leaf under that chain's intermediate, so
// several GPUs share one root.
TestPki::Chain gpuChain();
TestPki::Chain gpuChain(const TestPki::Chain& ca);

// A 4-byte header, `reportNonce`, `middle` bytes of response, then the raw P-384 signature of
// `key` over all bytes before it.
QByteArray signedReport(const TestPki::Key& key, QByteArrayView reportNonce, qsizetype middle = 64);

// One list item: "evidence" (base64 report), "certificate" (base64 of the chain's PEM), "nonce"
// (hex) and "arch" when not empty.
QJsonObject item(const QByteArray& report, const QString& chainPem, QByteArrayView gpuNonce, const QString& arch = {});

// A GPU whose report carries `gpuNonce` and is signed by the chain's leaf.
QJsonObject goodItem(const TestPki::Chain& chain, QByteArrayView gpuNonce, const QString& arch = {});

// The evidence object: "nonce" (hex), "evidence_list" and "arch" when not empty.
QJsonObject evidence(QByteArrayView setNonce, const QList<QJsonObject>& items, const QString& arch = {});

QString text(const QJsonObject& object);

}  // namespace TestGpuEvidence
