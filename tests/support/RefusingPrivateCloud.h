#pragma once

#include "app/ProviderError.h"
#include "providers/AIProvider.h"
#include "support/Constants.h"

// A private cloud whose hardware proof never verifies: every turn sent to it fails before anything
// is sent, as the sealed provider fails when the attestation is refused.
class RefusingPrivateCloud final : public AIProvider {
public:
    static QString notVerifiedText()
    {
        return QString::fromUtf16(Constants::displayName)
            + QStringLiteral(" could not verify the private cloud's hardware proof, so this reply is from the model on your computer.");
    }

    AIEventStream send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token) override
    {
        throw ProviderError::enclaveUnverified(notVerifiedText());
    }
};
