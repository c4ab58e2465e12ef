#pragma once

#include "privatecloud/VeniceAttestationVerifier.h"

#include <QtCore/QString>

#include <stop_token>

// Where the private-cloud provider gets a verified server for a model, drops a cached one, and reads
// the name of the accepted-servers list in force.
class VeniceEnclaveSource {
public:
    virtual ~VeniceEnclaveSource() = default;

    // The record of a server verified for `model`, possibly from a cache. Blocks the calling worker
    // thread (never the main thread); throws the source's failures, or CancelledError once `stop`
    // fires.
    virtual VeniceAttestationVerifier::Verified verify(const QString& model, std::stop_token stop = {}) = 0;
    // Drops the cached record of `model`, so that the next verify fetches and checks a fresh proof.
    virtual void forget(const QString& model) = 0;
    // The one-line description of the accepted-servers list in force now.
    virtual QString acceptedServersList() = 0;
};
