#pragma once

#include "network/EgressFeature.h"
#include "network/EgressSession.h"
#include "network/SensitiveData.h"

#include <compare>
#include <memory>

// Where every outgoing request of the application gets its session: one per feature and set of
// carried personal data, cached for the process. No other code makes HTTP requests.
namespace AppNetwork {

// The cache key; equal sets make equal keys whatever the order they were built in.
struct Key {
    EgressFeature feature = EgressFeature::aiModel;
    SensitiveDataSet carrying;
    friend auto operator<=>(const Key&, const Key&) = default;
    friend bool operator==(const Key&, const Key&) = default;
};

// The cached session for the feature and carried data; the same object for the same pair until the
// cache is flushed (at 64 sessions). Callers without personal data pass an empty set. Any thread.
std::shared_ptr<EgressSession> session(EgressFeature feature, const SensitiveDataSet& carrying = {});

// A new session of the caller's own, outside the cache (the runtime archive download uses one).
std::shared_ptr<EgressSession> makeSession(EgressFeature feature, const SensitiveDataSet& carrying,
                                           EgressSession::Options options = {});

}  // namespace AppNetwork
