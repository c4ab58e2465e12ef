#pragma once

#include "app/ProofLedgerPlace.h"
#include "network/PrivateNetworkAddress.h"
#include "providers/AIConfiguration.h"
#include "providers/ChatSource.h"
#include "providers/ContextBuilder.h"
#include "providers/LocalFallbackRoute.h"
#include "providers/ModelCapabilities.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"
#include "providers/PreparedRequest.h"
#include "providers/PrivacyNotice.h"
#include "providers/PrivateCloudStatus.h"
#include "providers/PrivateModeVerdict.h"
#include "providers/ReplyEvent.h"
#include "providers/TurnRequest.h"
#include "support/AsyncStream.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

class Clock;
class EgressSession;
class ProofLedger;
class ProviderError;
class KeychainServicing;
class LocalModelService;
class SettingsStore;
class VeniceAttestationService;
class VeniceMeasurementLists;

// Decides where each chat turn runs and prepares its request. Holds the local runtime, the
// instructions, the tools and the memory notes weakly and treats a missing one as absent.
//
// The questions about the current choice and the configurations are answered on the main thread.
// The operations that ask a server or resolve a name (capabilities, the privacy check, routing,
// provider choice) block, so the turn runs them on its worker thread; the caches they fill are
// guarded by one mutex. A turn that carries the user's screen text, memory notes or an image is
// only ever sent to a model server on this computer or the local network.
class AIRequestRouter final : public QObject {
    Q_OBJECT

public:
    // Per model server, the installed model that image turns fall back to (none: there is none).
    using VisionFallbackCache = ModelCapabilities::VisionFallbackCache;

    AIRequestRouter(SettingsStore& settings, KeychainServicing& keychain,
                    std::unique_ptr<OpenAICompatibleProvider> provider,
                    std::unique_ptr<OllamaNativeProvider> nativeOllama, QObject* parent = nullptr);
    ~AIRequestRouter() override;

    LocalModelService* localModel() const;
    void setLocalModel(LocalModelService* localModel);
    // Where the user's custom instructions come from: the instructions store's text, or nothing
    // once that store is gone. Unset: the built-in prompt.
    using CustomInstructions = std::function<std::optional<QString>()>;
    void setCustomInstructions(CustomInstructions source) { m_customInstructions = std::move(source); }

    // The keychain account of the user's own AI service key.
    static QString apiKeyAccount();
    // The private cloud's API base: the hosted service's https origin followed by "/v1".
    static QString privateCloudBaseURL();
    // Whether `baseURL` is the private cloud's base, character for character.
    static bool isPrivateCloudEndpoint(const QString& baseURL);
    // Whether a host is this computer or on the local network: "localhost", a private address
    // literal, or a ".local" name. A public address literal is not local.
    static bool isLocalHost(const QString& host);
    // A short readable name for a model identifier ("qwen2.5:7b" gives "Qwen 2.5").
    static QString modelDisplayName(const QString& model);

    // What routing reads from the settings. A turn takes it on the main thread before its worker
    // starts and routes with it, so the worker never reads the settings store and a change made
    // while a turn routes does not reach that turn.
    struct RoutingSettings {
        QString baseURLString;
        QString model;
        double temperature = 0.7;
        qint64 maxOutputTokens = 1024;
        qint64 maxContextMessages = 0;
        bool hostedChatEnabled = false;
        bool hostedRelayEncrypted = false;
        QString hostedRelayModel;
        bool privateCloudThinksLonger = false;

        friend bool operator==(const RoutingSettings&, const RoutingSettings&) = default;
    };
    // The settings as they are now. Main thread only.
    RoutingSettings routingSettings() const;

    // The current choice, computed afresh from the settings on every call. Main thread only; the
    // forms that take a RoutingSettings read only it.
    bool hasAddedService() const;
    bool hasAddedService(const RoutingSettings& settings) const;
    bool usesPrivateCloud() const;
    bool usesPrivateCloud(const RoutingSettings& settings) const;
    PrivateCloudStatus privateCloudStatus() const;
    std::optional<QString> privateCloudNotice(const PrivateCloudStatus& status) const;
    std::optional<QString> relayMoveNotice() const;
    bool isConfigured() const;
    bool isLocalEndpoint() const;
    ChatSource chatSource() const;
    QString displayHost() const;
    QString chatSourceStatusLine() const;
    std::optional<PrivacyNotice> privacyNotice() const;

    // The manager of the private cloud's accepted-servers list, built on first use and kept for the
    // router's life. Inside a test program it has no folder and no keychain. Main thread only.
    VeniceMeasurementLists& acceptedServersLists();
    // The address the accepted-servers list is fetched under: the relay the build names, else the
    // private cloud's base; empty when the build has neither.
    static QString acceptedServersBaseURL();
    // The private cloud's attestation service, built on first use over the accepted-servers list
    // manager and kept for the router's life; the private-cloud provider shares it. Main thread only.
    std::shared_ptr<VeniceAttestationService> veniceAttestation();
    // Drops the cached verified proof of `model`, so that the next private-cloud turn checks a fresh
    // one. Does nothing before the service was built. Any thread.
    void forgetVerifiedAttestation(const QString& model);
    // Whether this build has what it needs to verify a private-cloud server (its pins and the
    // relay's address). The default is what the build holds (inside a test program: configured);
    // tests set it.
    bool privateCloudPinsConfigured() const { return m_privateCloudPinsConfigured; }
    void setPrivateCloudPinsConfigured(bool configured) { m_privateCloudPinsConfigured = configured; }

    // The text of the last refused hardware proof of the private cloud; while present the private
    // cloud is not used.
    std::optional<QString> lastEnclaveRefusal() const;
    void setLastEnclaveRefusal(std::optional<QString> refusal);

    // Request settings of each source, built anew on every call: from the settings as they are now
    // (main thread only), or from a snapshot (any thread).
    AIConfiguration customConfiguration() const;
    AIConfiguration customConfiguration(const RoutingSettings& settings) const;
    // The OpenAI-compatible provider the router is built with (it also tests a connection).
    OpenAICompatibleProvider& provider() const { return *m_provider; }
    std::optional<AIConfiguration> localConfiguration() const;
    std::optional<AIConfiguration> localConfiguration(const RoutingSettings& settings) const;
    std::optional<AIConfiguration> privateCloudConfiguration() const;
    std::optional<AIConfiguration> privateCloudConfiguration(const RoutingSettings& settings) const;
    QString privateCloudModel() const;
    static QString privateCloudModel(const RoutingSettings& settings);
    QString systemPrompt() const;
    // The application's own data folder; none inside a test program. Not created here.
    std::optional<QString> applicationFolder() const;

    // What the configured model server can do. These ask the server and block, so they run on a
    // worker thread with the settings taken before it started (the forms without them read the
    // settings now and are for the main thread); the answers are kept in the shared capabilities
    // (below) for as long as the router or a worker holds them. Nothing means the question had no
    // answer.
    std::optional<bool> supportsVision(std::stop_token stop = {});
    std::optional<bool> supportsVision(const RoutingSettings& settings, std::stop_token stop = {});
    std::optional<bool> supportsTools(std::stop_token stop = {});
    std::optional<bool> supportsTools(const RoutingSettings& settings, std::stop_token stop = {});
    std::optional<QString> visionFallbackModel(std::stop_token stop = {});
    std::optional<QString> visionFallbackModel(const RoutingSettings& settings, std::stop_token stop = {});
    std::optional<QString> toolsFallbackModel(std::stop_token stop = {});
    std::optional<QString> toolsFallbackModel(const RoutingSettings& settings, std::stop_token stop = {});
    // The capability answers, shared: a worker that asks while the router may go away holds them
    // instead of the router.
    std::shared_ptr<ModelCapabilities> capabilities() const { return m_capabilities; }
    // The model to use instead of the configured one for an image turn; nothing keeps it.
    std::optional<QString> visionModelForTurn(const QList<ContextBuilder::HistoryItem>& history,
                                              std::stop_token stop = {});
    std::optional<QString> visionModelForTurn(const QList<ContextBuilder::HistoryItem>& history,
                                              const RoutingSettings& settings, std::stop_token stop = {});
    // The model to use instead of the configured one for a turn that offers tools; nothing keeps it.
    std::optional<QString> toolsModelForTurn(const QList<ContextBuilder::HistoryItem>& history, bool toolsOffered,
                                             std::stop_token stop = {});
    std::optional<QString> toolsModelForTurn(const QList<ContextBuilder::HistoryItem>& history, bool toolsOffered,
                                             const RoutingSettings& settings, std::stop_token stop = {});
    // The output budget of a request that continues a reply that was cut off.
    qint64 continueTokenBudget() const;
    static SensitiveDataSet sensitiveDataInHistory(const QList<ContextBuilder::HistoryItem>& history);
    // The size in billions of parameters a model name states ("qwen2.5:7b" gives 7); 0 when none.
    static double parameterSize(const QString& model);
    // The server root of a base URL ("http://localhost:11434/v1" gives "http://localhost:11434").
    static std::optional<QString> serverRoot(const QString& baseURL);

    // The privacy check of a turn that carries the user's data. Blocking like the questions above.
    struct ModelInventory {
        QSet<QString> local;   // held on the server
        QSet<QString> listed;  // every name the server lists, also the ones it only relays
        friend bool operator==(const ModelInventory&, const ModelInventory&) = default;
    };
    using HostAddressLookup = std::function<std::optional<QStringList>(const QString& host)>;
    using LocalSubnetsLookup = std::function<std::vector<PrivateNetworkAddress::Subnet>()>;
    using ModelInventoryLookup = std::function<std::optional<ModelInventory>(const QString& baseURL)>;

    PrivateModeVerdict privateModeCheck(const AIConfiguration& configuration, std::stop_token stop = {});
    // The configuration that keeps the turn local: `configuration` itself, or the model on this
    // computer. Throws ProviderError localModelRequired or cloudModelInPrivateMode.
    AIConfiguration enforcePrivateMode(const AIConfiguration& configuration, std::stop_token stop = {});
    AIConfiguration enforcePrivateMode(const AIConfiguration& configuration, const RoutingSettings& settings,
                                       std::stop_token stop = {});
    // Whether every address of a host is on the local network; kept for 60 seconds per host.
    bool hostIsOnLocalNetwork(const QString& host);
    // The model lists of a server; kept for 60 seconds per server root. Nothing: no readable list.
    std::optional<ModelInventory> modelInventory(const QString& baseURL, std::stop_token stop = {});
    static bool inventoryContainsModel(const QSet<QString>& names, const QString& model);

    // Request preparation. `selectTools` keeps the offered order; without the turn staying here the
    // screen and memory tools go, without memory the memory tools go.
    QList<AITool> selectTools(bool staysHere, bool memoryAllowed) const;
    QString groundingRules(const QString& systemPrompt, const QList<AITool>& tools, bool memoryAllowed) const;
    // Builds the request of a turn from its final configuration and that configuration's verdict.
    // Throws ProviderError: localModelRequired, cloudModelInPrivateMode, notConfigured,
    // invalidBaseURL, insecureBaseURL. Nothing is sent.
    PreparedRequest prepare(AIConfiguration configuration, const PrivateModeVerdict& verdict,
                            const TurnRequest& turn) const;
    PreparedRequest prepare(AIConfiguration configuration, const PrivateModeVerdict& verdict, const TurnRequest& turn,
                            const RoutingSettings& settings) const;

    // Routing. Waits, at most 30 seconds, while the runtime on this computer is still starting;
    // returns early when stopped. Never fails.
    void waitForLocalModel(std::stop_token stop = {});
    // Picks the configuration of a turn, enforces that the user's data stays local, applies the
    // vision or tools model and the output budget, and prepares the request. Throws ProviderError.
    // A turn's worker routes with the settings its turn took on the main thread.
    PreparedRequest route(const TurnRequest& turn, std::stop_token stop = {});
    PreparedRequest route(const TurnRequest& turn, const RoutingSettings& settings, std::stop_token stop = {});

    // A turn's first question to its server, before the others (capabilities, the runtime
    // probe of resolveProvider, the request): whether it is the runtime, asked once; the answer is
    // remembered, so the later questions of the turn and of later turns do not ask it again. A
    // server on another computer of the local network is asked at every turn even when its answer
    // is known, as that computer may have gone to sleep. When the computer cannot be found or does
    // not respond, the turn ends at once with ProviderError::hostUnreachable, within the probe's few
    // seconds, rather than after each later question's own wait. Nothing of that failure is kept:
    // the next turn asks again, so a computer that woke up is used. Blocking; worker threads.
    void askServerFirst(const RoutingSettings& settings, std::stop_token stop = {});

    // Provider choice and relays. resolveProvider records, for a turn that does not go to the
    // private cloud, where it was sent in the proof ledger under `turn`; it may ask the server
    // once whether it is the runtime (blocking). A turn's worker passes its stop token: the first
    // private-cloud turn waits for the main thread to build the attestation service, and a stop
    // (the turn's, or the application quitting while it waits for that worker) ends the wait with
    // CancelledError.
    // The provider is shared with the worker that streams through it, so it stays alive for that
    // worker's reply when the router goes first.
    std::shared_ptr<AIProvider> resolveProvider(const AIConfiguration& configuration, const QUuid& turn,
                                                std::stop_token stop = {});
    // What a relay's worker uses once the private cloud refused or was busy: the local fallback and
    // the provider choice for it, shared so that the worker never calls into the router.
    std::shared_ptr<LocalFallbackRoute> localFallbackRoute() const { return m_route; }
    static ProofLedgerPlace placeForConfiguration(const AIConfiguration& configuration);
    // Relays a reply without tools. When the private cloud refuses its proof or is busy, the
    // reply goes on with the model on this computer after a sentence saying why.
    // The fallback uses `settings`; without them, the settings as they are when this is called.
    // The relay's worker holds `provider` until the reply ends.
    AsyncStream<ReplyEvent>::Consumer streamReply(std::shared_ptr<AIProvider> provider, const QList<AIMessage>& messages,
                                                  const AIConfiguration& configuration, const QUuid& turn);
    AsyncStream<ReplyEvent>::Consumer streamReply(std::shared_ptr<AIProvider> provider, const QList<AIMessage>& messages,
                                                  const AIConfiguration& configuration, const QUuid& turn,
                                                  const RoutingSettings& settings);
    // The configuration of the model on this computer for a turn the private cloud refused.
    // Throws ProviderError privateCloudCouldNotAnswer when no model is ready here.
    AIConfiguration localFallback(const ProviderError& error, const AIConfiguration& refused);
    AIConfiguration localFallback(const ProviderError& error, const AIConfiguration& refused,
                                  const RoutingSettings& settings);
    // Stores what the hosted service reports about its relay.
    static void applyHostedRelayStatus(const QString& mode, const QString& model, SettingsStore& settings);

    // Seams: the ledger the turns are recorded in (default: the process-wide one) and the
    // private-cloud provider (default: the sealed provider over the router's attestation service).
    void setProofLedger(ProofLedger* ledger) { m_route->setProofLedger(ledger); }
    // The ledger the turns are recorded in.
    ProofLedger& proofLedger() const;
    // The runtime's base URL (default "http://localhost:11434/v1"); tests point it at their server.
    void setLocalRuntimeBaseURL(QString baseURL) { m_route->setLocalRuntimeBaseURL(std::move(baseURL)); }
    void setPrivateCloudProvider(std::shared_ptr<AIProvider> provider) { m_privateCloudProvider = std::move(provider); }

    // Where the offered tools, their grounding paragraphs and the memory block come from; the tool
    // registry and the memory store fill these once they offer them.
    using OfferedTools = std::function<QList<AITool>()>;
    using ToolGrounding = std::function<QString(const QList<AITool>&)>;
    using MemoryBlock = std::function<QString()>;
    void setOfferedTools(OfferedTools source) { m_offeredTools = std::move(source); }
    void setToolGrounding(ToolGrounding source) { m_toolGrounding = std::move(source); }
    void setMemoryBlock(MemoryBlock source) { m_memoryBlock = std::move(source); }

    // Test seams. The lookups replace the system's and their answers are not kept; the resolver
    // replaces the system resolver under the cache.
    void setHostAddressLookup(HostAddressLookup lookup) { m_hostAddressLookup = std::move(lookup); }
    void setLocalSubnetsLookup(LocalSubnetsLookup lookup) { m_localSubnetsLookup = std::move(lookup); }
    void setModelInventoryLookup(ModelInventoryLookup lookup) { m_modelInventoryLookup = std::move(lookup); }
    void setSystemResolver(HostAddressLookup resolver) { m_systemResolver = std::move(resolver); }
    void setClock(Clock* clock)
    {
        m_route->setClock(clock);
        m_capabilities->setClock(clock);
    }

    // For test doubles: while set, the default provider answers every turn and the capability
    // questions answer nothing.
    void setInjectedProvider(bool injected)
    {
        m_route->setInjectedProvider(injected);
        m_capabilities->setAnswersNothing(injected);
    }
    // The session the capability questions use (default: the per-feature set-up session).
    void setSetupSession(std::shared_ptr<EgressSession> session) { m_capabilities->setSetupSession(std::move(session)); }

    // Where the private-cloud credential comes from (default: this install's hosted credential).
    void setHostedCredentialSource(std::function<QString()> source) { m_hostedCredential = std::move(source); }

    VisionFallbackCache visionFallbackCache() const;
    void setVisionFallbackCache(VisionFallbackCache cache);

private:
    SettingsStore* m_settings;
    KeychainServicing* m_keychain;
    // The providers are shared with the workers that stream through them.
    // What the model servers can do, shared with the workers that ask.
    std::shared_ptr<ModelCapabilities> m_capabilities = std::make_shared<ModelCapabilities>();
    std::shared_ptr<OpenAICompatibleProvider> m_provider;
    // The local runtime, the ledger, the clock, the native provider and the last refusal, shared with
    // the relays' workers (declared after the capabilities it holds).
    std::shared_ptr<LocalFallbackRoute> m_route;
    CustomInstructions m_customInstructions;
    std::shared_ptr<EgressSession> setupSession();

    // Guards the caches below, which turns on worker threads use.
    mutable std::mutex m_cacheMutex;
    HostAddressLookup m_hostAddressLookup;
    LocalSubnetsLookup m_localSubnetsLookup;
    ModelInventoryLookup m_modelInventoryLookup;
    HostAddressLookup m_systemResolver;
    std::map<QString, std::pair<QDateTime, bool>> m_hostResolutionCache;
    std::map<QString, std::pair<QDateTime, ModelInventory>> m_modelInventoryCache;
    Clock& clock() const;
    OfferedTools m_offeredTools;
    ToolGrounding m_toolGrounding;
    MemoryBlock m_memoryBlock;
    std::shared_ptr<AIProvider> m_privateCloudProvider;
    std::function<QString()> m_hostedCredential;
    // Shared with the attestation service, which points to it and may outlive the router in a
    // worker's private-cloud provider.
    std::shared_ptr<VeniceMeasurementLists> m_acceptedServersLists;
    // Declared after the list manager it points to, so that it goes first.
    std::shared_ptr<VeniceAttestationService> m_veniceAttestation;
    bool m_privateCloudPinsConfigured;
};
