/*
 * Answers what a model server and its models can do by asking the server and keeping the answers
 * in maps keyed by server root, or by root and model. A question typically reduces the base URL to
 * its root, looks in a map under m_mutex, releases the mutex, asks through OllamaNativeProvider,
 * then locks again to store the answer. Because no lock is held during a request, two threads may
 * ask the same question at once, and the later store wins. Helpers such as setupSession() and
 * knownRuntime() lock the non-recursive mutex themselves, so code holding it must not call them.
 */
#include "providers/ModelCapabilities.h"

#include "localai/LocalModelService.h"
#include "network/AppNetwork.h"
#include "providers/AIRequestRouter.h"
#include "providers/OllamaNativeProvider.h"
#include "support/Clock.h"

using namespace Qt::StringLiterals;

std::shared_ptr<EgressSession> ModelCapabilities::setupSession()
{
    const std::lock_guard lock(m_mutex);
    // Making the session under the mutex keeps two first callers from each making one. A session
    // set beforehand is used instead, and setting null makes the next call create the default
    // again.
    if (!m_setupSession)
        m_setupSession = AppNetwork::session(EgressFeature::aiSetup);
    // The caller gets its own shared ownership, so a session replaced by setSetupSession()
    // meanwhile stays alive until the running request ends.
    return m_setupSession;
}

void ModelCapabilities::setSetupSession(std::shared_ptr<EgressSession> session)
{
    const std::lock_guard lock(m_mutex);
    m_setupSession = std::move(session);
}

ModelCapabilities::VisionFallbackCache ModelCapabilities::visionFallbackCache() const
{
    const std::lock_guard lock(m_mutex);
    return m_visionFallbackCache;
}

void ModelCapabilities::setVisionFallbackCache(VisionFallbackCache cache)
{
    const std::lock_guard lock(m_mutex);
    m_visionFallbackCache = std::move(cache);
}

Clock& ModelCapabilities::clock() const
{
    // The pointer is atomic, so this takes no lock and capabilitiesOf() can call it while holding
    // m_mutex.
    Clock* const clock = m_clock.load();
    return clock ? *clock : Clock::system();
}

std::optional<QSet<QString>> ModelCapabilities::capabilitiesOf(const QString& model, const QString& baseURL,
                                                               std::stop_token stop)
{
    const QString key = AIRequestRouter::serverRoot(baseURL).value_or(baseURL) + u'|' + model;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto failed = m_failedAt.find(key); failed != m_failedAt.end()) {
            // With 60 seconds of memory, a failure 59 seconds old still answers nothing, while one
            // exactly 60 seconds old is erased and the server is asked again.
            if (clock().monotonicNow() - failed->second < failureMemory)
                return std::nullopt;
            m_failedAt.erase(failed);
        }
    }
    const std::optional<QSet<QString>> answer =
        OllamaNativeProvider::capabilities(model, baseURL, *setupSession(), stop);
    // A question given up because the asker stopped says nothing about the server.
    if (!answer && !stop.stop_requested()) {
        const std::lock_guard lock(m_mutex);
        m_failedAt[key] = clock().monotonicNow();
    }
    return answer;
}

std::optional<QStringList> ModelCapabilities::installedNames(const QString& baseURL, std::stop_token stop)
{
    const std::optional<QList<QJsonObject>> models = OllamaNativeProvider::installedModels(baseURL, *setupSession(), stop);
    if (!models)
        return std::nullopt;
    return LocalModelService::localModelNames(*models);
}

std::optional<bool> ModelCapabilities::knownRuntime(const QString& root) const
{
    const std::lock_guard lock(m_mutex);
    if (auto found = m_runtimeDetection.find(root); found != m_runtimeDetection.end())
        return found->second;
    return std::nullopt;
}

void ModelCapabilities::rememberRuntime(const QString& root, bool isRuntime)
{
    const std::lock_guard lock(m_mutex);
    m_runtimeDetection[root] = isRuntime;
}

bool ModelCapabilities::knownNotRuntime(const QString& root) const
{
    const std::optional<bool> known = knownRuntime(root);
    return known && !*known;
}

bool ModelCapabilities::isRuntime(const QString& root, const QString& baseURL, std::stop_token stop)
{
    if (const std::optional<bool> known = knownRuntime(root))
        return *known;
    // A server that gave no answer is asked again next time: it may be the runtime once it is back.
    const std::optional<bool> detected = OllamaNativeProvider::probeVersion(baseURL, *setupSession(), stop);
    if (detected)
        rememberRuntime(root, *detected);
    return detected.value_or(false);
}

std::optional<bool> ModelCapabilities::cachedCapability(std::map<QString, bool>& cache, const QString& key,
                                                        const QString& model, const QString& baseURL,
                                                        const QString& capability, std::stop_token stop)
{
    {
        // `cache` is one of the member maps, so it is touched only under m_mutex. This scope must
        // end before capabilitiesOf(), which locks the same mutex.
        const std::lock_guard lock(m_mutex);
        if (auto found = cache.find(key); found != cache.end())
            return found->second;
    }
    const std::optional<QSet<QString>> capabilities = capabilitiesOf(model, baseURL, stop);
    if (!capabilities)
        return std::nullopt;
    // A model that answered without the capability is stored as false and not asked again; only a
    // missing answer stays out of the cache.
    const bool supported = capabilities->contains(capability);
    const std::lock_guard lock(m_mutex);
    cache[key] = supported;
    return supported;
}

std::optional<bool> ModelCapabilities::supportsVision(const QString& baseURL, const QString& model,
                                                      std::stop_token stop)
{
    if (m_answersNothing)
        return std::nullopt;
    const std::optional<QString> root = AIRequestRouter::serverRoot(baseURL);
    // Vision is asked only once the server is confirmed as the runtime, so a first call may send
    // two requests: the version probe and the model question.
    if (!root || !isRuntime(*root, baseURL, stop))
        return std::nullopt;
    return cachedCapability(m_visionCache, *root + u'|' + model, model, baseURL, u"vision"_s, stop);
}

std::optional<bool> ModelCapabilities::supportsTools(const QString& baseURL, const QString& model,
                                                     std::stop_token stop)
{
    if (m_answersNothing)
        return std::nullopt;
    const std::optional<QString> root = AIRequestRouter::serverRoot(baseURL);
    if (!root)
        return std::nullopt;
    // Only a server known not to be the runtime is spared the question.
    if (knownNotRuntime(*root))
        return std::nullopt;
    return cachedCapability(m_toolsSupportCache, *root + u'|' + model, model, baseURL, u"tools"_s, stop);
}

std::optional<QString> ModelCapabilities::visionFallbackModel(const QString& baseURL, const QString& model,
                                                              std::stop_token stop)
{
    if (m_answersNothing)
        return std::nullopt;
    const std::optional<QString> root = AIRequestRouter::serverRoot(baseURL);
    if (!root)
        return std::nullopt;
    {
        const std::lock_guard lock(m_mutex);
        // A stored entry may itself hold no name: that is a remembered "none", distinct from a
        // server without an entry.
        if (auto found = m_visionFallbackCache.find(*root); found != m_visionFallbackCache.end())
            return found->second;
    }
    if (knownNotRuntime(*root))
        return std::nullopt;
    const std::optional<QStringList> names = installedNames(baseURL, stop);
    if (!names)
        return std::nullopt;
    std::optional<QString> chosen;
    for (const QString& name : *names) {
        if (name == model)
            continue;
        const std::optional<QSet<QString>> capabilities = capabilitiesOf(name, baseURL, stop);
        if (capabilities && capabilities->contains(u"vision"_s)) {
            // The search stops at the first match, so the order of the installed names decides and
            // later models cost no request.
            chosen = name;
            break;
        }
    }
    const std::lock_guard lock(m_mutex);
    m_visionFallbackCache[*root] = chosen;
    return chosen;
}

std::optional<QString> ModelCapabilities::toolsFallbackModel(const QString& baseURL, const QString& model,
                                                             std::stop_token stop)
{
    const std::optional<QString> root = AIRequestRouter::serverRoot(baseURL);
    if (!root)
        return std::nullopt;
    {
        const std::lock_guard lock(m_mutex);
        if (auto found = m_toolsFallbackCache.find(*root); found != m_toolsFallbackCache.end())
            return found->second;
    }
    const std::optional<QStringList> names = installedNames(baseURL, stop);
    if (!names)
        return std::nullopt;
    std::optional<QString> best;
    double bestSize = 0;
    for (const QString& name : *names) {
        if (name == model)
            continue;
        const std::optional<QSet<QString>> capabilities = capabilitiesOf(name, baseURL, stop);
        if (!capabilities || !capabilities->contains(u"tools"_s))
            continue;
        const double size = AIRequestRouter::parameterSize(name);
        // The first candidate is taken whatever its size, and the strict comparison keeps the
        // earlier of equals: sizes 7, 13, 13 choose the second model.
        if (!best || bestSize < size) {
            best = name;
            bestSize = size;
        }
    }
    const std::lock_guard lock(m_mutex);
    // With no match the entry is dropped, so the next call searches again and can find a model
    // installed since; visionFallbackModel() keeps its empty result instead.
    if (best)
        m_toolsFallbackCache[*root] = best;
    else
        m_toolsFallbackCache.erase(*root);
    return best;
}
