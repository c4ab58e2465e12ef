// Reading GPU evidence: any text either parses to evidence with at least one GPU or fails with a
// payload failure; parsed evidence goes through the offline verification against a fixed nonce
// and fails only with a verification failure naming a GPU that exists. With a pin no certificate
// can have it is never accepted; with the pin of the first chain's last certificate (so the chain
// and signature checks are reached) it is accepted only when every report carries the nonce.

#include "FuzzSupport.h"

#include "privatecloud/NvidiaGPUEvidence.h"
#include "support/Encoding.h"
#include "support/crypto/Crypto.h"

#include <QtCore/QTimeZone>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Kind = NvidiaGPUEvidence::Failure::Kind;

    Fuzz::Input input(data, size);
    const bool pinFromInput = input.takeBool();
    const QString text = QString::fromUtf8(input.rest());

    std::optional<NvidiaGPUEvidence> evidence;
    try {
        evidence = NvidiaGPUEvidence::parse(text);
    } catch (const NvidiaGPUEvidence::Failure& failure) {
        FUZZ_CHECK(failure.kind() == Kind::malformedPayload || failure.kind() == Kind::noEvidence);
        return 0;
    }
    FUZZ_CHECK(!evidence->gpus.isEmpty());

    // The nonce of the seed corpus: the bytes 1, 2, ... 32.
    QByteArray nonce(32, '\0');
    for (int i = 0; i < nonce.size(); ++i)
        nonce[i] = char(i + 1);
    const QDateTime at(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

    QString pin = QString(64, u'0');
    const QList<QByteArray>& firstChain = evidence->gpus.first().certificateChain;
    if (pinFromInput && !firstChain.isEmpty())
        pin = Hex::encodeToString(Crypto::sha256(firstChain.last()));

    try {
        evidence->verify(nonce, at, pin);
    } catch (const NvidiaGPUEvidence::Failure& failure) {
        FUZZ_CHECK(failure.kind() != Kind::malformedPayload && failure.kind() != Kind::noEvidence);
        FUZZ_CHECK(failure.gpuIndex() >= -1 && failure.gpuIndex() < evidence->gpus.size());
        FUZZ_CHECK((failure.gpuIndex() == -1) == (failure.kind() == Kind::nonceMismatch && evidence->nonce != nonce));
        FUZZ_CHECK(failure.what() != nullptr);
        return 0;
    }

    FUZZ_CHECK(pin != QString(64, u'0'));
    FUZZ_CHECK(evidence->nonce == nonce);
    for (const NvidiaGPUEvidence::GPU& gpu : evidence->gpus) {
        FUZZ_CHECK(gpu.nonce == nonce && gpu.report.size() > 132 && gpu.report.sliced(4, 32) == nonce);
        FUZZ_CHECK(!gpu.certificateChain.isEmpty());
    }
    return 0;
}
