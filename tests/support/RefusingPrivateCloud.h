#pragma once

#include "app/ProviderError.h"
#include "providers/AIProvider.h"
#include "support/Constants.h"
#include "support/WorkerGate.h"

// A private cloud whose hardware proof never verifies: every turn sent to it fails before anything
// is sent, as the sealed provider fails when the attestation is refused. With a gate, a turn waits
// there before it is refused, so a test can let the turn's owners go while the turn is under way.
class RefusingPrivateCloud final : public AIProvider {
public:
    explicit RefusingPrivateCloud(TestSupport::WorkerGate* gate = nullptr) : m_gate(gate) {}

    static QString notVerifiedText()
    {
        return QString::fromUtf16(Constants::displayName)
            + QStringLiteral(" could not verify the private cloud's hardware proof, so this reply is from the model on your computer.");
    }

    AIEventStream send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token) override
    {
        if (m_gate)
            m_gate->enterAndWait();
        throw ProviderError::enclaveUnverified(notVerifiedText());
    }

private:
    TestSupport::WorkerGate* m_gate;
};
