/*
 * Picks the provider that carries a turn and builds the configuration for answering on this
 * computer when another route was refused. resolveProvider() notes the turn in the ledger, then
 * chooses between the native Ollama and the OpenAI-compatible provider from a remembered runtime
 * or a fresh probe. localFallback() builds on localConfiguration() and throws when no local model
 * is ready. The settings share one mutex, which each accessor holds just long enough to copy or
 * assign a value, so no lock is held during a probe or a ledger call.
 */
#include "providers/LocalFallbackRoute.h"

#include "app/ProviderError.h"
#include "localai/LocalModelService.h"
#include "network/ProofLedger.h"
#include "providers/AIRequestRouter.h"
#include "providers/ModelCapabilities.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"
#include "support/Clock.h"
#include "support/Log.h"

#include <QtCore/QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

LocalFallbackRoute::LocalFallbackRoute(std::shared_ptr<OpenAICompatibleProvider> provider,
                                       std::shared_ptr<OllamaNativeProvider> nativeOllama,
                                       std::shared_ptr<ModelCapabilities> capabilities)
    : m_provider(std::move(provider)), m_nativeOllama(std::move(nativeOllama)), m_capabilities(std::move(capabilities))
{
}

QPointer<LocalModelService> LocalFallbackRoute::localModel() const
{
    const std::lock_guard lock(m_mutex);
    return m_localModel;
}

void LocalFallbackRoute::setLocalModel(LocalModelService* localModel)
{
    const std::lock_guard lock(m_mutex);
    m_localModel = localModel;
}

QString LocalFallbackRoute::localRuntimeBaseURL() const
{
    const std::lock_guard lock(m_mutex);
    return m_localRuntimeBaseURL;
}

void LocalFallbackRoute::setLocalRuntimeBaseURL(QString baseURL)
{
    const std::lock_guard lock(m_mutex);
    m_localRuntimeBaseURL = std::move(baseURL);
}

ProofLedger* LocalFallbackRoute::proofLedgerSetting() const
{
    const std::lock_guard lock(m_mutex);
    return m_proofLedger;
}

void LocalFallbackRoute::setProofLedger(ProofLedger* ledger)
{
    const std::lock_guard lock(m_mutex);
    m_proofLedger = ledger;
}

ProofLedger& LocalFallbackRoute::proofLedger() const
{
    // The pointer is read once, so a setProofLedger() call on another thread cannot turn it null
    // between the test and the dereference. A ledger set here must outlive the references handed
    // out.
    ProofLedger* ledger = proofLedgerSetting();
    return ledger ? *ledger : ProofLedger::shared();
}

Clock* LocalFallbackRoute::clockSetting() const
{
    const std::lock_guard lock(m_mutex);
    return m_clock;
}

void LocalFallbackRoute::setClock(Clock* clock)
{
    const std::lock_guard lock(m_mutex);
    m_clock = clock;
}

Clock& LocalFallbackRoute::clock() const
{
    // Null selects the system clock; the single read matters for the same reason as in
    // proofLedger().
    Clock* clock = clockSetting();
    return clock ? *clock : Clock::system();
}

bool LocalFallbackRoute::injectedProvider() const
{
    const std::lock_guard lock(m_mutex);
    return m_injectedProvider;
}

void LocalFallbackRoute::setInjectedProvider(bool injected)
{
    const std::lock_guard lock(m_mutex);
    m_injectedProvider = injected;
}

std::optional<QString> LocalFallbackRoute::lastEnclaveRefusal() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastEnclaveRefusal;
}

void LocalFallbackRoute::setLastEnclaveRefusal(std::optional<QString> refusal)
{
    const std::lock_guard lock(m_mutex);
    m_lastEnclaveRefusal = std::move(refusal);
}

std::optional<AIConfiguration> LocalFallbackRoute::localConfiguration(double temperature, qint64 maxOutputTokens) const
{
    // The QPointer reads as null once the service is destroyed, which then counts as having no
    // local model.
    const QPointer<LocalModelService> local = localModel();
    if (!local)
        return std::nullopt;
    // One reading of the phase: it may change on the main thread while a turn prepares.
    const LocalModelService::Phase phase = local->phase();
    if (phase.kind != LocalModelService::Phase::Kind::ready)
        return std::nullopt;
    AIConfiguration configuration;
    configuration.baseURLString = localRuntimeBaseURL();
    configuration.model = phase.model;
    configuration.temperature = temperature;
    // A smaller limit is raised to localOutputFloor, while a larger one passes through unchanged.
    configuration.maxOutputTokens = std::max(maxOutputTokens, localOutputFloor);
    configuration.requestTimeout = requestTimeoutSeconds;
    configuration.preferStreaming = true;
    return configuration;
}

AIConfiguration LocalFallbackRoute::localFallback(const ProviderError& error, const AIConfiguration& refused,
                                                  double temperature, qint64 maxOutputTokens)
{
    // Stored before the local lookup, so the refusal is kept even when this call ends by throwing.
    // Other error kinds leave an earlier refusal in place.
    if (error.kind() == ProviderError::Kind::enclaveUnverified)
        setLastEnclaveRefusal(error.text());
    std::optional<AIConfiguration> local = localConfiguration(temperature, maxOutputTokens);
    if (!local) {
        static const QString fromHere = u", so this reply is from the model on your computer."_s;
        QString text = error.text();
        // The error text may already promise a local reply, which is untrue on this path. That
        // ending is cut first: "X, so this reply is from the model on your computer." becomes "X,
        // and no model is set up on this computer, ...".
        if (text.endsWith(fromHere))
            text.chop(fromHere.size());
        throw ProviderError::privateCloudCouldNotAnswer(
            text + u", and no model is set up on this computer, so this message was not answered. Settings \u2192 AI sets one up."_s);
    }
    Log::aiProvider().info(u"Enclave not verified; answering on the local model");
    // localConfiguration() sets neither field, so both are carried over: the local model gets the
    // same instructions, and the ledger entry made from this configuration names the same purpose.
    local->systemPrompt = refused.systemPrompt;
    local->purpose = refused.purpose;
    return *local;
}

std::shared_ptr<AIProvider> LocalFallbackRoute::resolveProvider(const AIConfiguration& configuration, const QUuid& turn)
{
    // An injected provider bypasses everything below: no ledger entry is made and no server is
    // probed.
    if (injectedProvider())
        return m_provider;
    ProofLedger::Entry entry;
    entry.turn = turn;
    entry.startedAt = clock().now();
    entry.place = AIRequestRouter::placeForConfiguration(configuration);
    entry.purpose = configuration.purpose.value_or(u"chat"_s);
    entry.carrying = configuration.carrying;
    // Recorded before the server is contacted, so the turn has an entry even if the probe gets no
    // answer, and its start time includes the wait for the probe.
    proofLedger().record(std::move(entry));

    // The root is the key for remembered runtimes; without one there is nothing to look up, and
    // the OpenAI-compatible provider is used.
    const std::optional<QString> root = AIRequestRouter::serverRoot(configuration.baseURLString);
    if (!root)
        return m_provider;
    // Three states matter here: known to be Ollama, known not to be, and unknown. Testing the
    // optional rather than its value lets a remembered "no" skip the probe too.
    if (const std::optional<bool> known = m_capabilities->knownRuntime(*root))
        return *known ? std::shared_ptr<AIProvider>(m_nativeOllama) : m_provider;
    // Only an answer is remembered: a server that was down when asked (the reply then fails as
    // unreachable) is asked again at the next turn, so a runtime that is back is used as one.
    const std::optional<bool> answer =
        OllamaNativeProvider::probeVersion(configuration.baseURLString, *m_capabilities->setupSession());
    if (answer)
        m_capabilities->rememberRuntime(*root, *answer);
    // A missing answer counts as "not Ollama" for this turn only, since nothing was remembered for
    // it.
    const bool isOllama = answer.value_or(false);
    // A base URL may carry a user name and password; the log line names the server without them.
    const QString shown = QUrl(*root).adjusted(QUrl::RemoveUserInfo).toString();
    Log::aiProvider().info(u"Server probe: %1 is Ollama = %2", Log::pub(shown), Log::pub(isOllama ? u"1" : u"0"));
    return isOllama ? std::shared_ptr<AIProvider>(m_nativeOllama) : m_provider;
}
