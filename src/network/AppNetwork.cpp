#include "network/AppNetwork.h"

#include "network/EgressSessionCache.h"

namespace AppNetwork {

std::shared_ptr<EgressSession> session(EgressFeature feature, const SensitiveDataSet& carrying)
{
    // Never destroyed: sessions may still be asked for while the process ends.
    static auto* cache = new EgressSessionCache();
    return cache->session(Key{feature, carrying});
}

std::shared_ptr<EgressSession> makeSession(EgressFeature feature, const SensitiveDataSet& carrying,
                                           EgressSession::Options options)
{
    return std::make_shared<EgressSession>(feature, carrying, std::move(options));
}

}  // namespace AppNetwork
