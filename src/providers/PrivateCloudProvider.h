#pragma once

#include "providers/AIProvider.h"

// The private cloud's provider. This build has no private-cloud service yet: every turn sent to
// it fails as unverified, so the relays answer it with the model on this computer.
class PrivateCloudProvider final : public AIProvider {
public:
    AIEventStream send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                       const QList<AITool>& tools, std::stop_token stop = {}) override;

    // The sentence of that refusal.
    static QString notVerifiedText();
};
