/*
 * Decides where a chat turn goes and builds what is sent there. Methods that take a
 * RoutingSettings snapshot let one turn keep the same settings from start to end; their shorter
 * overloads read the settings afresh. route picks a configuration, swaps the model where the turn
 * asks for it, gets a verdict from privateModeCheck and has prepare build prompt, tools and
 * messages. resolveProvider then supplies the provider, and streamReply relays its text and falls
 * back to a local model when the private cloud refuses. Worker threads and the main thread share
 * the lookup caches and private cloud objects through m_cacheMutex.
 */
#include "providers/AIRequestRouter.h"

#include "app/SettingsStore.h"
#include "localai/LocalModelService.h"
#include "network/AppNetwork.h"
#include "network/ProofLedger.h"
#include "providers/ModelCapabilities.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/VeniceE2EEProvider.h"
#include "privatecloud/VeniceAttestationService.h"
#include "support/MainThread.h"
#include "support/MainThreadDeleter.h"
#include "privatecloud/PrivateCloudPins.h"
#include "privatecloud/VeniceMeasurementLists.h"
#include "support/Task.h"
#include "network/PrivateNetworkAddress.h"
#include "network/ServiceIdentity.h"
#include "network/UrlHost.h"
#include "store/KeychainServicing.h"
#include "app/ProviderError.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"

#include "NetworkBuildSettings.h"

#include <QtCore/QDir>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Both numbers are taken from LocalFallbackRoute, so the router and the fallback route cannot
// drift apart.
constexpr qint64 localOutputFloor = LocalFallbackRoute::localOutputFloor;
constexpr double requestTimeoutSeconds = LocalFallbackRoute::requestTimeoutSeconds;
// How long a name lookup or a server's model list is trusted.
constexpr qint64 freshForSeconds = 60;

const QString& relayMoveText()
{
    static const QString text = u"Our relay is being moved to models that are sealed end to end; until then chat runs"_s;
    return text;
}

// Completes a sentence such as "Replies run ...", so each text begins with "on" and has no full
// stop. The private cloud and an unset source read the same as this computer.
QString whereText(const ChatSource& source)
{
    switch (source.kind) {
    case ChatSource::Kind::customCloud:
    case ChatSource::Kind::ollamaCloud:
        return u"on the service you chose"_s;
    case ChatSource::Kind::network:
        return u"on your network"_s;
    case ChatSource::Kind::zaravelCloud:
    case ChatSource::Kind::thisMac:
    case ChatSource::Kind::notConfigured:
        break;
    }
    return u"on this computer"_s;
}

// The host of a base URL read as URL components, with the letter case the text writes (it is shown
// and stored; comparisons ignore case); empty when it has none.
QString hostOf(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    return UrlHost::asWritten(text, url.host());
}

// An image anywhere in the history counts, not just one in the newest message. The search runs
// from the newest item back, which changes only how soon a recent image is found.
bool carriesImage(const QList<ContextBuilder::HistoryItem>& history)
{
    return std::any_of(history.crbegin(), history.crend(),
                       [](const ContextBuilder::HistoryItem& item) { return !item.images.isEmpty(); });
}

// Expects the host in lower case. The bracketed form "[::1]" counts only when the caller asks for
// it: chatSource, placeForConfiguration and askServerFirst do, displayHost does not.
bool isThisMacHost(const QString& lowered, bool bracketedLoopback)
{
    static const std::array<QString, 4> names{u"localhost"_s, u"127.0.0.1"_s, u"::1"_s, u"0.0.0.0"_s};
    if (bracketedLoopback && lowered == u"[::1]"_s)
        return true;
    return std::find(names.begin(), names.end(), lowered) != names.end();
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order written here.
// m_provider and m_capabilities therefore have to be declared before m_route, which is built from
// both.
AIRequestRouter::AIRequestRouter(SettingsStore& settings, KeychainServicing& keychain,
                                 std::unique_ptr<OpenAICompatibleProvider> provider,
                                 std::unique_ptr<OllamaNativeProvider> nativeOllama, QObject* parent)
    : QObject(parent),
      m_settings(&settings),
      m_keychain(&keychain),
      m_provider(std::move(provider)),
      m_route(std::make_shared<LocalFallbackRoute>(m_provider, std::move(nativeOllama), m_capabilities)),
      m_hostedCredential([] { return ServiceIdentity::shared().credential(ServiceIdentity::Service::hosted); }),
      // Test programs run with a build's empty pins; they see the private cloud as configured unless
      // a test says otherwise, so the views' tests exercise the private cloud's own states.
      m_privateCloudPinsConfigured(Constants::isRunningUnitTests()
                                   || (PrivateCloudPins::isConfigured() && !acceptedServersBaseURL().isEmpty()
                                       && !privateCloudBaseURL().isEmpty()))
{
}

AIRequestRouter::~AIRequestRouter()
{
    // The provider shares the attestation service, which points to the list manager: both go
    // before the manager does.
    m_privateCloudProvider.reset();
    m_veniceAttestation.reset();
}

void AIRequestRouter::setLocalModel(LocalModelService* localModel) { m_route->setLocalModel(localModel); }

LocalModelService* AIRequestRouter::localModel() const { return m_route->localModel(); }

QString AIRequestRouter::apiKeyAccount() { return u"ai-provider-api-key"_s; }

QString AIRequestRouter::privateCloudBaseURL()
{
    const QString origin = QString::fromUtf16(NetworkBuildSettings::hostedApiOrigin);
    // A build without the hosted service has no private cloud base, so nothing matches it.
    return origin.isEmpty() ? QString() : origin + u"/v1"_s;
}

// A relay named in the pins wins; otherwise the private cloud base is used, which can itself be
// empty. Outside tests the constructor takes an empty result to mean that no private cloud is
// configured.
QString AIRequestRouter::acceptedServersBaseURL()
{
    const QString relay = PrivateCloudPins::relayBaseURL();
    return relay.isEmpty() ? privateCloudBaseURL() : relay;
}

// Creates the list manager on first use and returns the same one afterwards. No lock guards the
// creation, so this belongs on the main thread, as does veniceAttestation, which calls it.
VeniceMeasurementLists& AIRequestRouter::acceptedServersLists()
{
    if (!m_acceptedServersLists) {
        const bool testHost = Constants::isRunningUnitTests();
        // Its refreshes settle on the main thread, so it is deleted there, whoever lets go last.
        m_acceptedServersLists = std::shared_ptr<VeniceMeasurementLists>(
            new VeniceMeasurementLists(
                acceptedServersBaseURL(), VeniceMeasurementListStore(applicationFolder()),
                VeniceMeasurementAnchorStore(testHost ? nullptr : &VeniceMeasurementAnchorStore::sharedKeychain()),
                *VeniceMeasurementAllowlist::builtIn()),
            MainThreadDeleter());
    }
    return *m_acceptedServersLists;
}

// Builds the attestation service once and then hands out the same shared instance. resolveProvider
// runs on a worker and reaches this through MainThread::call.
std::shared_ptr<VeniceAttestationService> AIRequestRouter::veniceAttestation()
{
    if (!m_veniceAttestation) {
        // Called for its effect: it fills m_acceptedServersLists, which is copied next.
        acceptedServersLists();
        // The service points to the list manager; its owners keep the manager alive until it goes.
        std::shared_ptr<VeniceMeasurementLists> lists = m_acceptedServersLists;
        // The raw pointer is taken before the deleter's capture moves from lists. Function
        // arguments have no fixed order of evaluation, so calling lists.get() inside the call
        // below could find the pointer already emptied.
        VeniceMeasurementLists* listsPointer = lists.get();
        // The deleter deletes the service while its own capture still holds the lists, so the
        // manager outlives the service even if the router has already let go of it.
        auto service = std::shared_ptr<VeniceAttestationService>(
            new VeniceAttestationService(acceptedServersBaseURL(), *VeniceMeasurementAllowlist::builtIn(), listsPointer,
                                         nullptr, m_route->clockSetting()),
            [lists = std::move(lists)](VeniceAttestationService* attestation) { delete attestation; });
        service->setListWait(2.0);
        // The service is fully set up before it is published. Only the assignment needs the lock,
        // because forgetVerifiedAttestation reads the member under it.
        const std::lock_guard lock(m_cacheMutex);
        m_veniceAttestation = std::move(service);
    }
    return m_veniceAttestation;
}

// Does not create the service: if none exists yet, there is nothing to forget. The pointer is
// copied under the lock and used outside it, so the service stays alive during the call and the
// mutex is free meanwhile.
void AIRequestRouter::forgetVerifiedAttestation(const QString& model)
{
    std::shared_ptr<VeniceAttestationService> service;
    {
        const std::lock_guard lock(m_cacheMutex);
        service = m_veniceAttestation;
    }
    if (service)
        service->forget(model);
}

// An exact comparison, which works because privateCloudConfiguration copies the very same text.
// The test for an empty base matters: without it, an empty base URL would count as the private
// cloud in a build that has none.
bool AIRequestRouter::isPrivateCloudEndpoint(const QString& baseURL)
{
    const QString base = privateCloudBaseURL();
    return !base.isEmpty() && baseURL == base;
}

// Judges the spelling alone and looks no name up. "localhost" passes at once, a literal address is
// decided by its own value, and only what is left is tested as a local domain name.
// hostIsOnLocalNetwork is the check that resolves names.
bool AIRequestRouter::isLocalHost(const QString& host)
{
    const QString normalized = PrivateNetworkAddress::normalizedHost(host);
    if (normalized == u"localhost"_s)
        return true;
    if (const std::optional<bool> isPrivate = PrivateNetworkAddress::classifyLiteral(host))
        return *isPrivate;
    return PrivateNetworkAddress::isLocalDomainName(normalized);
}

// Makes a readable name from a model identifier. The tag after the colon is dropped and a known
// brand gets its usual spelling: "qwen3:8b" becomes "qwen3" and then "Qwen 3". A name without a
// rule only gets a capital first letter.
QString AIRequestRouter::modelDisplayName(const QString& model)
{
    QString base = model;
    // Takes the first piece that is not empty, so ":llama3" still yields "llama3". A text of
    // colons alone keeps its original form.
    for (const QString& piece : model.split(u':')) {
        if (!piece.isEmpty()) {
            base = piece;
            break;
        }
    }
    if (!model.contains(u':'))
        base = model;
    const QString lower = base.toLower();
    static const std::array<std::pair<QString, QString>, 6> brands{{
        {u"qwen"_s, u"Qwen"_s},
        {u"llama"_s, u"Llama"_s},
        {u"gemma"_s, u"Gemma"_s},
        {u"mistral"_s, u"Mistral"_s},
        {u"phi"_s, u"Phi"_s},
        {u"deepseek"_s, u"DeepSeek"_s},
    }};
    for (const auto& [prefix, brand] : brands) {
        if (lower.startsWith(prefix)) {
            // The rest is cut from base, not from lower, so its letter case survives:
            // "Llama3-Instruct" gives "Llama 3-Instruct".
            const QString rest = base.mid(prefix.size());
            return rest.isEmpty() ? brand : brand + u' ' + rest;
        }
    }
    if (lower.startsWith(u"gpt-oss"_s))
        return u"GPT-OSS"_s;
    // Needs its own rule, as the general one at the end would give "Glm-5-3-flash".
    if (lower == u"e2ee-glm-5-3-flash"_s || lower == u"glm-5-3-flash"_s)
        return u"GLM 5.3 Flash"_s;
    // Drops the five characters of the prefix and starts over, so the brand rules apply to the
    // rest: "e2ee-qwen3" becomes "Qwen 3". Each round shortens the text, so the recursion ends.
    if (lower.startsWith(u"e2ee-"_s))
        return modelDisplayName(base.mid(5));
    if (base.isEmpty())
        return base;
    return base.left(1).toUpper() + base.mid(1);
}

// Copies the settings that decide a turn into one value. Passing this value along keeps a turn
// consistent when the user changes a setting while it runs; the API key and the custom
// instructions are not part of it and are read when a configuration is built.
AIRequestRouter::RoutingSettings AIRequestRouter::routingSettings() const
{
    RoutingSettings settings;
    settings.baseURLString = m_settings->baseURLString();
    settings.model = m_settings->model();
    settings.temperature = m_settings->temperature();
    settings.maxOutputTokens = m_settings->maxOutputTokens();
    settings.maxContextMessages = m_settings->maxContextMessages();
    settings.hostedChatEnabled = m_settings->hostedChatEnabled();
    settings.hostedRelayEncrypted = m_settings->hostedRelayEncrypted();
    settings.hostedRelayModel = m_settings->hostedRelayModel();
    settings.privateCloudThinksLonger = m_settings->privateCloudThinksLonger();
    return settings;
}

bool AIRequestRouter::hasAddedService() const { return hasAddedService(routingSettings()); }

// A blank base URL means that nothing was added, and so does one that points to this computer or
// to a local name or address.
bool AIRequestRouter::hasAddedService(const RoutingSettings& settings) const
{
    const QString trimmed = settings.baseURLString.trimmed();
    if (trimmed.isEmpty())
        return false;
    // An unreadable base URL counts as an added service.
    return !isLocalHost(hostOf(trimmed));
}

bool AIRequestRouter::usesPrivateCloud() const { return usesPrivateCloud(routingSettings()); }

// All four conditions must hold. An added service switches the private cloud off even while hosted
// chat is enabled, and a recorded refusal keeps it off until setLastEnclaveRefusal clears it.
bool AIRequestRouter::usesPrivateCloud(const RoutingSettings& settings) const
{
    return settings.hostedChatEnabled && !hasAddedService(settings) && settings.hostedRelayEncrypted
        && !lastEnclaveRefusal();
}

// The first obstacle found is the one reported, so the order of the tests is the order of
// importance. hostedChatEnabled is not looked at: "available" means that nothing stands in the
// way, not that chat is using the private cloud now.
PrivateCloudStatus AIRequestRouter::privateCloudStatus() const
{
    // A build without a private cloud says so, whatever the relay or the settings say.
    if (!m_privateCloudPinsConfigured)
        return PrivateCloudStatus::pinsNotConfigured();
    if (!m_settings->hostedRelayEncrypted())
        return PrivateCloudStatus::relayNotSealed();
    if (hasAddedService())
        return PrivateCloudStatus::ownServiceAdded();
    // With a refusal on record usesPrivateCloud is false, so chatSource names the place that takes
    // over and not the private cloud itself.
    if (const std::optional<QString> refusal = lastEnclaveRefusal())
        return PrivateCloudStatus::lastProofRefused(*refusal, whereText(chatSource()));
    return PrivateCloudStatus::available();
}

// Gives the sentence for a status, or nothing when the private cloud is available. For a refused
// proof the place comes from the status, fixed when the status was made; for missing pins it is
// worked out now.
std::optional<QString> AIRequestRouter::privateCloudNotice(const PrivateCloudStatus& status) const
{
    switch (status.kind) {
    case PrivateCloudStatus::Kind::available:
        return std::nullopt;
    case PrivateCloudStatus::Kind::relayNotSealed:
        return relayMoveText() + u" on this computer."_s;
    case PrivateCloudStatus::Kind::ownServiceAdded:
        return u"Private cloud is off while chat goes to the AI service you added in Settings \u2192 AI."_s;
    case PrivateCloudStatus::Kind::pinsNotConfigured:
        return u"This build has no private cloud service configured. Replies run "_s + whereText(chatSource())
            + u"."_s;
    case PrivateCloudStatus::Kind::lastProofRefused:
        return u"Private cloud is off: the last hardware proof did not verify on this computer. Replies run "_s + status.where
            + u" until you try Private cloud again."_s;
    }
    return std::nullopt;
}

// Silent until the relay's state is known. hostedRelayEncrypted alone cannot tell "not sealed"
// from "not asked yet", and the second must not be announced as a move.
std::optional<QString> AIRequestRouter::relayMoveNotice() const
{
    if (m_settings->hostedRelayEncrypted() || !m_settings->hostedRelayStateKnown())
        return std::nullopt;
    return relayMoveText() + u' ' + whereText(chatSource()) + u'.';
}

// The private cloud needs no model or base URL from the user, so it is asked first. Any other
// destination needs both, and white space alone does not count.
bool AIRequestRouter::isConfigured() const
{
    if (usesPrivateCloud())
        return true;
    return !m_settings->model().trimmed().isEmpty() && !m_settings->baseURLString().trimmed().isEmpty();
}

// Looks only at the saved base URL. It can be true while the private cloud is in use, because a
// local base URL is not an added service; callers that care have to ask usesPrivateCloud as well.
bool AIRequestRouter::isLocalEndpoint() const
{
    const QString host = hostOf(m_settings->baseURLString());
    return !host.isEmpty() && isLocalHost(host);
}

// Sorts the current settings into one kind of source. The private cloud comes first since it
// overrides a local base URL, and a base URL without a readable host counts as not configured.
ChatSource AIRequestRouter::chatSource() const
{
    if (usesPrivateCloud())
        return ChatSource::zaravelCloud();
    if (!isConfigured())
        return ChatSource::notConfigured();
    const QString host = hostOf(m_settings->baseURLString()).toLower();
    if (host.isEmpty())
        return ChatSource::notConfigured();
    const bool local = isLocalHost(host);
    const QString model = m_settings->model();
    // Tested before the host is told apart: a cloud model offered by a runtime on this very
    // computer still runs elsewhere and must not be shown as local.
    if (local && LocalModelService::isCloudModel(model))
        return ChatSource::ollamaCloud(model);
    if (isThisMacHost(host, true))
        return ChatSource::thisMac(model);
    if (local)
        return ChatSource::network(displayHost(), model);
    return ChatSource::customCloud(displayHost());
}

// The host as shown to the user: "this computer" for the loopback names, "office-pc" for
// "office-pc.local", "example.com" for "api.example.com". Use hostOf where the real host is
// needed, as privacyNotice does.
QString AIRequestRouter::displayHost() const
{
    QString host = hostOf(m_settings->baseURLString());
    if (host.isEmpty())
        return {};
    if (isThisMacHost(host.toLower(), false))
        return u"this computer"_s;
    // A computer of the network is shown in the letters it is named in, never in the IDNA form the
    // address carries ("bürö-pc", not "xn--br-pc-kua4b"), and without its domain in any letter case.
    if (isLocalHost(host)) {
        QString shown = UrlHost::localNameInLetters(host);
        if (shown.endsWith(u".local"_s, Qt::CaseInsensitive))
            shown.chop(6);
        return shown;
    }
    return host.remove(u"api."_s, Qt::CaseSensitive);
}

// Puts the place before the model, as in "Local" and "Qwen 3" with a dot between them. A cloud
// model behind a local runtime has its place after the name instead, and an added service shows
// the model alone.
QString AIRequestRouter::chatSourceStatusLine() const
{
    static const QString dot = u" \u00B7 "_s;
    if (!isConfigured())
        return u"Not set up yet"_s;
    if (usesPrivateCloud())
        return u"Private cloud"_s + dot + modelDisplayName(privateCloudModel());
    const QString model = m_settings->model();
    if (isLocalEndpoint()) {
        if (LocalModelService::isCloudModel(model))
            return modelDisplayName(model) + dot + u"Ollama's cloud"_s;
        if (chatSource().kind == ChatSource::Kind::network)
            return u"Network"_s + dot + modelDisplayName(model);
        return u"Local"_s + dot + modelDisplayName(model);
    }
    return modelDisplayName(model);
}

// A notice is due when text goes to an added service or to a cloud model, or crosses the network
// without encryption. The remaining sources give none.
std::optional<PrivacyNotice> AIRequestRouter::privacyNotice() const
{
    const ChatSource source = chatSource();
    switch (source.kind) {
    case ChatSource::Kind::customCloud: {
        // Names the full host, because the one in the source was shortened for display: the notice
        // says "api.example.com" where the status would say "example.com".
        const QString host = hostOf(m_settings->baseURLString().trimmed());
        return PrivacyNotice::notPrivate(host.isEmpty() ? source.host : host);
    }
    case ChatSource::Kind::ollamaCloud:
        return PrivacyNotice::notPrivate(QString::fromUtf16(NetworkBuildSettings::ollamaCloudHost));
    case ChatSource::Kind::network: {
        const QUrl url(m_settings->baseURLString().trimmed(), QUrl::StrictMode);
        // The scheme decides here: a network server reached over https needs no warning, while
        // http or an unreadable URL gets one.
        if (url.isValid() && url.scheme().toLower() == u"https"_s)
            return std::nullopt;
        return PrivacyNotice::unencryptedOnNetwork(source.host);
    }
    case ChatSource::Kind::zaravelCloud:
    case ChatSource::Kind::thisMac:
    case ChatSource::Kind::notConfigured:
        break;
    }
    return std::nullopt;
}

AIConfiguration AIRequestRouter::customConfiguration() const { return customConfiguration(routingSettings()); }

// Builds the configuration for the saved base URL, whether it is local or remote. The key is read
// from the keychain at each call, so a changed key takes effect with the next configuration.
AIConfiguration AIRequestRouter::customConfiguration(const RoutingSettings& settings) const
{
    AIConfiguration configuration;
    configuration.baseURLString = settings.baseURLString;
    try {
        configuration.apiKey = m_keychain->read(apiKeyAccount());
    } catch (...) {
        // A refused read means no key; the provider then sends no authorisation.
        configuration.apiKey.reset();
    }
    configuration.model = settings.model;
    configuration.temperature = settings.temperature;
    configuration.maxOutputTokens = settings.maxOutputTokens;
    configuration.systemPrompt = systemPrompt();
    configuration.requestTimeout = requestTimeoutSeconds;
    configuration.preferStreaming = true;
    return configuration;
}

std::optional<AIConfiguration> AIRequestRouter::localConfiguration() const
{
    return localConfiguration(routingSettings());
}

std::optional<AIConfiguration> AIRequestRouter::localConfiguration(const RoutingSettings& settings) const
{
    // The route supplies address and model and may have none to offer. It is not given the system
    // prompt, which is therefore added here.
    std::optional<AIConfiguration> configuration = m_route->localConfiguration(settings.temperature, settings.maxOutputTokens);
    if (configuration)
        configuration->systemPrompt = systemPrompt();
    return configuration;
}

std::optional<AIConfiguration> AIRequestRouter::privateCloudConfiguration() const
{
    return privateCloudConfiguration(routingSettings());
}

// Nothing unless the snapshot allows the private cloud, which lets route use the custom
// configuration in its place.
std::optional<AIConfiguration> AIRequestRouter::privateCloudConfiguration(const RoutingSettings& settings) const
{
    if (!usesPrivateCloud(settings))
        return std::nullopt;
    AIConfiguration configuration;
    configuration.baseURLString = privateCloudBaseURL();
    // The credential is fetched for each configuration instead of being kept from construction.
    configuration.apiKey = u"zr_"_s + m_hostedCredential();
    configuration.model = privateCloudModel(settings);
    configuration.temperature = settings.temperature;
    configuration.maxOutputTokens = settings.maxOutputTokens;
    configuration.systemPrompt = systemPrompt();
    configuration.requestTimeout = requestTimeoutSeconds;
    configuration.preferStreaming = true;
    configuration.thinksLonger = settings.privateCloudThinksLonger;
    return configuration;
}

QString AIRequestRouter::privateCloudModel() const { return privateCloudModel(routingSettings()); }

// A blank relay model selects the default. applyHostedRelayStatus stores an empty name when the
// relay is not sealed, so the empty case is a normal one.
QString AIRequestRouter::privateCloudModel(const RoutingSettings& settings)
{
    const QString model = settings.hostedRelayModel.trimmed();
    return model.isEmpty() ? u"e2ee-glm-5-3-flash"_s : model;
}

// The user's own instructions replace the default prompt, they are not added to it. Missing or
// blank ones leave the default in place, and the sentence with the name follows in either case.
QString AIRequestRouter::systemPrompt() const
{
    QString instructions = Constants::defaultSystemPrompt();
    if (m_customInstructions) {
        if (const std::optional<QString> own = m_customInstructions()) {
            const QString trimmed = own->trimmed();
            if (!trimmed.isEmpty())
                instructions = trimmed;
        }
    }
    return instructions + u"\n\nYour name is "_s + QString::fromUtf16(Constants::displayName) + u'.';
}

// Under unit tests there is no folder, and acceptedServersLists hands that on to the list store.
std::optional<QString> AIRequestRouter::applicationFolder() const
{
    if (Constants::isRunningUnitTests())
        return std::nullopt;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(home).filePath(QString::fromUtf16(Constants::bundleIdentifier));
}

AIRequestRouter::VisionFallbackCache AIRequestRouter::visionFallbackCache() const
{
    return m_capabilities->visionFallbackCache();
}

void AIRequestRouter::setVisionFallbackCache(VisionFallbackCache cache)
{
    m_capabilities->setVisionFallbackCache(std::move(cache));
}

// Strips path, query and fragment and keeps the rest, port included. modelInventory uses the
// result as its cache key, so two base URLs that differ only in their path share one entry;
// askServerFirst files a server's runtime under it.
std::optional<QString> AIRequestRouter::serverRoot(const QString& baseURL)
{
    QUrl url(baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    url.setPath(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    const QString root = url.toString();
    if (root.isEmpty())
        return std::nullopt;
    return root;
}

// Reads the size in billions out of a model name, and the last match wins: "qwen2.5:7b" gives 7,
// "mixtral:8x7b" also 7, and "phi:3.8b-mini" gives 3.8. A name without such a number gives 0,
// because converting the empty text fails.
double AIRequestRouter::parameterSize(const QString& model)
{
    static const QRegularExpression size(u"(\\d+(?:\\.\\d+)?)b\\b"_s);
    QString last;
    QRegularExpressionMatchIterator matches = size.globalMatch(model.toLower());
    while (matches.hasNext())
        last = matches.next().captured(1);
    bool ok = false;
    const double value = last.toDouble(&ok);
    return ok ? value : 0;
}

std::shared_ptr<EgressSession> AIRequestRouter::setupSession() { return m_capabilities->setupSession(); }

std::optional<bool> AIRequestRouter::supportsVision(std::stop_token stop)
{
    return supportsVision(routingSettings(), stop);
}

// The answer has three states: yes, no, or nothing when it is not known. Callers must not read
// nothing as no.
std::optional<bool> AIRequestRouter::supportsVision(const RoutingSettings& settings, std::stop_token stop)
{
    return m_capabilities->supportsVision(settings.baseURLString, settings.model, stop);
}

std::optional<bool> AIRequestRouter::supportsTools(std::stop_token stop)
{
    return supportsTools(routingSettings(), stop);
}

std::optional<bool> AIRequestRouter::supportsTools(const RoutingSettings& settings, std::stop_token stop)
{
    return m_capabilities->supportsTools(settings.baseURLString, settings.model, stop);
}

std::optional<QString> AIRequestRouter::visionFallbackModel(std::stop_token stop)
{
    return visionFallbackModel(routingSettings(), stop);
}

std::optional<QString> AIRequestRouter::visionFallbackModel(const RoutingSettings& settings, std::stop_token stop)
{
    return m_capabilities->visionFallbackModel(settings.baseURLString, settings.model, stop);
}

std::optional<QString> AIRequestRouter::toolsFallbackModel(std::stop_token stop)
{
    return toolsFallbackModel(routingSettings(), stop);
}

std::optional<QString> AIRequestRouter::toolsFallbackModel(const RoutingSettings& settings, std::stop_token stop)
{
    return m_capabilities->toolsFallbackModel(settings.baseURLString, settings.model, stop);
}

std::optional<QString> AIRequestRouter::visionModelForTurn(const QList<ContextBuilder::HistoryItem>& history,
                                                           std::stop_token stop)
{
    return visionModelForTurn(history, routingSettings(), stop);
}

// Names a model to use instead of the chosen one for a turn with images. Nothing means "keep the
// chosen model", and the history is examined first so that a turn without images asks no further.
std::optional<QString> AIRequestRouter::visionModelForTurn(const QList<ContextBuilder::HistoryItem>& history,
                                                           const RoutingSettings& settings, std::stop_token stop)
{
    if (!carriesImage(history))
        return std::nullopt;
    const std::optional<bool> vision = supportsVision(settings, stop);
    // An unknown ability counts like a present one here: the user's model is replaced only on a
    // definite no.
    if (!vision || *vision)
        return std::nullopt;
    return visionFallbackModel(settings, stop);
}

std::optional<QString> AIRequestRouter::toolsModelForTurn(const QList<ContextBuilder::HistoryItem>& history,
                                                          bool toolsOffered, std::stop_token stop)
{
    return toolsModelForTurn(history, toolsOffered, routingSettings(), stop);
}

std::optional<QString> AIRequestRouter::toolsModelForTurn(const QList<ContextBuilder::HistoryItem>& history,
                                                          bool toolsOffered, const RoutingSettings& settings,
                                                          std::stop_token stop)
{
    // A turn with images is left to visionModelForTurn. route applies the tools model after the
    // vision model, so naming both would overwrite the choice made for the images.
    if (!toolsOffered || carriesImage(history))
        return std::nullopt;
    const std::optional<bool> tools = supportsTools(settings, stop);
    if (!tools || *tools)
        return std::nullopt;
    return toolsFallbackModel(settings, stop);
}

// The output limit for continuing a reply. A negative setting counts as 0, and each multiplication
// is guarded by a division first, so a huge setting ends at the largest value instead of
// overflowing.
qint64 AIRequestRouter::continueTokenBudget() const
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const qint64 m = std::max<qint64>(m_settings->maxOutputTokens(), 0);
    // Both tests are needed, since a local base URL may be saved while the private cloud answers.
    // Locally the setting is multiplied by four with a minimum of 8192: 1000 gives 8192 and 4096
    // gives 16384.
    if (isLocalEndpoint() && !usesPrivateCloud())
        return std::max(m > largest / 4 ? largest : 4 * m, qint64{8192});
    // Elsewhere the doubled setting is held between 2048 and 4096: 1000 gives 2048, 1500 gives
    // 3000 and 4000 gives 4096.
    return std::clamp(m > largest / 2 ? largest : 2 * m, qint64{2048}, qint64{4096});
}

// The whole history is sent with a turn, so an image in an old message marks the new turn as well.
SensitiveDataSet AIRequestRouter::sensitiveDataInHistory(const QList<ContextBuilder::HistoryItem>& history)
{
    if (carriesImage(history))
        return {SensitiveData::image};
    return {};
}

Clock& AIRequestRouter::clock() const { return m_route->clock(); }

// Looks for a model the way a user may have written it. A blank name is in no inventory, and
// letter case matters.
bool AIRequestRouter::inventoryContainsModel(const QSet<QString>& names, const QString& model)
{
    const QString m = model.trimmed();
    if (m.isEmpty())
        return false;
    if (names.contains(m))
        return true;
    // A name without a tag stands for its "latest" tag: "qwen3" is found as "qwen3:latest".
    if (!m.contains(u':') && names.contains(m + u":latest"_s))
        return true;
    // The name followed by a dot is accepted as a prefix: "llama3" is found through "llama3.2:1b",
    // but not through "llama3:8b".
    const QString prefix = m + u'.';
    return std::any_of(names.cbegin(), names.cend(), [&prefix](const QString& name) { return name.startsWith(prefix); });
}

// Resolves a name and tells whether it lies on the local network. A lookup set from outside
// replaces the system's and bypasses the cache in both directions, so its answer is asked for each
// time.
bool AIRequestRouter::hostIsOnLocalNetwork(const QString& host)
{
    const QString key = host.toLower();
    std::optional<QStringList> addresses;
    std::vector<PrivateNetworkAddress::Subnet> subnets;
    const bool injected = static_cast<bool>(m_hostAddressLookup);
    if (injected) {
        addresses = m_hostAddressLookup(host);
        if (m_localSubnetsLookup)
            subnets = m_localSubnetsLookup();
    } else {
        if (m_route->injectedProvider())
            return true;
        const QDateTime now = clock().now();
        {
            // The lock covers only the look into the cache and is released before the name is
            // resolved. An entry 59 seconds old is still used; at 60 seconds the name is resolved
            // again.
            std::lock_guard lock(m_cacheMutex);
            if (auto found = m_hostResolutionCache.find(key);
                found != m_hostResolutionCache.end() && found->second.first.secsTo(now) < freshForSeconds)
                return found->second.second;
        }
        // Blocks while the system resolves the name; this runs on the turn's worker thread.
        const QString normalized = PrivateNetworkAddress::normalizedHost(host);
        addresses = m_systemResolver ? m_systemResolver(normalized) : PrivateNetworkAddress::resolve(normalized);
        subnets = m_localSubnetsLookup ? m_localSubnetsLookup() : PrivateNetworkAddress::localSubnets();
    }
    // Each address has to be local: a name with one private and one public address fails, since a
    // connection could take either. An unresolved name or an empty list fails too; the explicit
    // test is needed because all_of is true for an empty list.
    const bool result = addresses && !addresses->isEmpty()
        && std::all_of(addresses->cbegin(), addresses->cend(), [&subnets](const QString& address) {
               return PrivateNetworkAddress::isOnLocalNetwork(address, subnets);
           });
    if (!injected) {
        std::lock_guard lock(m_cacheMutex);
        // A negative result is kept as well, so a failed lookup is not repeated within the minute.
        // The time is read anew because resolving may have taken a while.
        m_hostResolutionCache[key] = {clock().now(), result};
    }
    return result;
}

// Returns two sets for a server: the names that count as local models and all names it lists. The
// difference between them is how privateModeCheck recognises a cloud model whose name does not
// give it away.
std::optional<AIRequestRouter::ModelInventory> AIRequestRouter::modelInventory(const QString& baseURL,
                                                                                 std::stop_token stop)
{
    const std::optional<QString> key = serverRoot(baseURL);
    if (!key)
        return std::nullopt;
    if (m_modelInventoryLookup)
        return m_modelInventoryLookup(baseURL);
    if (m_route->injectedProvider())
        return std::nullopt;
    {
        const QDateTime now = clock().now();
        std::lock_guard lock(m_cacheMutex);
        if (auto found = m_modelInventoryCache.find(*key);
            found != m_modelInventoryCache.end() && found->second.first.secsTo(now) < freshForSeconds)
            return found->second.second;
    }
    // Asked without the lock, so two workers may ask the same server at once and the later answer
    // replaces the earlier one. A failed request is not stored, and the next call asks again.
    const std::optional<QList<QJsonObject>> models = OllamaNativeProvider::installedModels(baseURL, *setupSession(), stop);
    if (!models)
        return std::nullopt;
    ModelInventory inventory;
    for (const QString& name : LocalModelService::localModelNames(*models))
        inventory.local.insert(name);
    for (const QJsonObject& entry : *models) {
        if (const QJsonValue name = entry.value(u"name"_s); name.isString())
            inventory.listed.insert(name.toString());
    }
    std::lock_guard lock(m_cacheMutex);
    m_modelInventoryCache[*key] = {clock().now(), inventory};
    return inventory;
}

// Judges where a configuration would send its text. The tests run from cheap to costly: spelling
// of the host, name of the model, name lookup, and last the server's own model list.
PrivateModeVerdict AIRequestRouter::privateModeCheck(const AIConfiguration& configuration, std::stop_token stop)
{
    if (isPrivateCloudEndpoint(configuration.baseURLString))
        return PrivateModeVerdict::leavesNetwork();
    const QString trimmed = configuration.baseURLString.trimmed();
    const QString host = hostOf(trimmed);
    if (host.isEmpty())
        return PrivateModeVerdict::leavesNetwork();
    const QString h = PrivateNetworkAddress::normalizedHost(host);
    const std::optional<bool> literal = PrivateNetworkAddress::classifyLiteral(h);
    // A literal address is decided by its value, a name by its form. Passing makes it only a
    // candidate; a name other than localhost must also resolve to local addresses below.
    const bool candidate = h == u"localhost"_s || (literal ? *literal : PrivateNetworkAddress::isLocalDomainName(h));
    if (!candidate)
        return PrivateModeVerdict::leavesNetwork();
    // The name is enough to tell here, so the verdict falls before a lookup or a request is made.
    if (LocalModelService::isCloudModel(configuration.model))
        return PrivateModeVerdict::cloudModel(configuration.model);
    if (h != u"localhost"_s && !literal && !hostIsOnLocalNetwork(host))
        return PrivateModeVerdict::leavesNetwork();
    const std::optional<ModelInventory> inventory = modelInventory(trimmed, stop);
    if (!inventory)
        return PrivateModeVerdict::staysLocal();
    // The local set is asked before the full list, since a local model is in both. A model found
    // only in the full list is offered by the server but runs in the cloud, and a model in neither
    // gets a verdict of its own.
    if (inventoryContainsModel(inventory->local, configuration.model))
        return PrivateModeVerdict::staysLocal();
    if (inventoryContainsModel(inventory->listed, configuration.model))
        return PrivateModeVerdict::cloudModel(configuration.model);
    return PrivateModeVerdict::modelNotListed();
}

AIConfiguration AIRequestRouter::enforcePrivateMode(const AIConfiguration& configuration, std::stop_token stop)
{
    return enforcePrivateMode(configuration, routingSettings(), stop);
}

// Returns a configuration that stays local or throws. route calls this for turns that carry
// sensitive data.
AIConfiguration AIRequestRouter::enforcePrivateMode(const AIConfiguration& configuration,
                                                    const RoutingSettings& settings, std::stop_token stop)
{
    const PrivateModeVerdict first = privateModeCheck(configuration, stop);
    if (first.kind == PrivateModeVerdict::Kind::staysLocal)
        return configuration;
    // The fallback has to pass the same check as the original before it may replace it.
    if (const std::optional<AIConfiguration> fallback = localConfiguration(settings);
        fallback && privateModeCheck(*fallback, stop).kind == PrivateModeVerdict::Kind::staysLocal)
        return *fallback;
    // The error follows the first verdict, so the message concerns the model the user chose and
    // not the fallback that was tried afterwards.
    if (first.kind == PrivateModeVerdict::Kind::cloudModel)
        throw ProviderError::cloudModelInPrivateMode(first.model);
    throw ProviderError::localModelRequired();
}

// Starts from the tools on offer and removes those the destination may not have. When the turn
// leaves the computer, reading the screen and both memory tools go; when it stays but memory is
// not allowed, only the memory tools go.
QList<AITool> AIRequestRouter::selectTools(bool staysHere, bool memoryAllowed) const
{
    if (!m_offeredTools)
        return {};
    QList<AITool> tools = m_offeredTools();
    const auto remove = [&tools](std::initializer_list<QString> names) {
        tools.removeIf([&names](const AITool& tool) { return std::find(names.begin(), names.end(), tool.name) != names.end(); });
    };
    if (!staysHere)
        remove({u"look_at_screen"_s, u"remember"_s, u"forget"_s});
    else if (!memoryAllowed)
        remove({u"remember"_s, u"forget"_s});
    return tools;
}

// Appends to the prompt the rules for the tools that were really selected, and then the memory
// block if memory is allowed and not empty. prepare therefore selects the tools first.
QString AIRequestRouter::groundingRules(const QString& systemPrompt, const QList<AITool>& tools, bool memoryAllowed) const
{
    QString result = systemPrompt + u"\n\n"_s + (m_toolGrounding ? m_toolGrounding(tools) : QString());
    if (memoryAllowed && m_memoryBlock) {
        const QString block = m_memoryBlock();
        if (!block.isEmpty())
            result += u"\n\n"_s + block;
    }
    return result;
}

PreparedRequest AIRequestRouter::prepare(AIConfiguration configuration, const PrivateModeVerdict& verdict,
                                         const TurnRequest& turn) const
{
    return prepare(std::move(configuration), verdict, turn, routingSettings());
}

// Turns a configuration and its verdict into the final request. The verdict must belong to this
// configuration, with its final model, because tools and memory depend on it.
PreparedRequest AIRequestRouter::prepare(AIConfiguration configuration, const PrivateModeVerdict& verdict,
                                         const TurnRequest& turn, const RoutingSettings& settings) const
{
    bool staysHere = verdict.kind == PrivateModeVerdict::Kind::staysLocal;
    // A turn that carries sensitive data stops here unless the verdict says that it stays local.
    // This comes before the prompt and the messages are put together.
    if (!turn.carrying.empty()) {
        if (verdict.kind == PrivateModeVerdict::Kind::cloudModel)
            throw ProviderError::cloudModelInPrivateMode(verdict.model);
        if (!staysHere)
            throw ProviderError::localModelRequired();
    }
    const bool toPrivateCloud = isPrivateCloudEndpoint(configuration.baseURLString);
    // Memory needs a local destination as well as a turn that is eligible for it.
    const bool memoryAllowed = staysHere && !toPrivateCloud && turn.memoryEligible;
    QList<AITool> tools;
    // A turn switched to a vision model and a turn for the private cloud get no tools; the
    // grounding rules below then see an empty list.
    if (!turn.visionModel && !toPrivateCloud)
        tools = selectTools(staysHere, memoryAllowed);
    configuration.systemPrompt = groundingRules(configuration.systemPrompt, tools, memoryAllowed);
    // Built after the grounding because the finished system prompt goes into the messages.
    QList<AIMessage> messages = ContextBuilder::build(turn.history, settings.maxContextMessages,
                                                      configuration.systemPrompt, turn.rollingSummary);

    const QString host = hostOf(configuration.baseURLString);
    // Only a local or unreadable host is refused for a blank model; with a remote host the
    // configuration goes on without one.
    if ((host.isEmpty() || isLocalHost(host)) && configuration.model.trimmed().isEmpty())
        throw ProviderError::notConfigured();
    const QUrl url = configuration.validatedBaseURL();
    // Applies the rule for sensitive data once more, this time to the validated URL and the model
    // in the configuration itself, so it holds even if the verdict handed in was made for
    // something else.
    if (!turn.carrying.empty()) {
        if (url.host().isEmpty() || !isLocalHost(url.host()))
            throw ProviderError::localModelRequired();
        if (LocalModelService::isCloudModel(configuration.model))
            throw ProviderError::cloudModelInPrivateMode(configuration.model);
    }
    configuration.carrying = turn.carrying;
    return PreparedRequest{std::move(messages), std::move(configuration), std::move(tools), memoryAllowed};
}

// Waits while the local runtime is still starting, for at most about 30 seconds, and looks every
// 250 milliseconds. Without a local model service it returns at once. Returning does not mean that
// the model is ready: the deadline, a stop or a failed start end the wait too.
void AIRequestRouter::waitForLocalModel(std::stop_token stop)
{
    const QPointer<LocalModelService> local = m_route->localModel();
    if (!local)
        return;
    Clock& time = clock();
    const Clock::Instant deadline = time.monotonicNow() + std::chrono::seconds(30);
    const auto starting = [&local] {
        // The QPointer turns null when the service is deleted during the wait, which then ends.
        if (!local)
            return false;
        const LocalModelService::Phase::Kind kind = local->phase().kind;
        return kind == LocalModelService::Phase::Kind::unknown || kind == LocalModelService::Phase::Kind::startingRuntime;
    };
    while (starting() && time.monotonicNow() < deadline && !stop.stop_requested()) {
        if (!time.sleepFor(std::chrono::milliseconds(250), stop))
            return;
    }
}

PreparedRequest AIRequestRouter::route(const TurnRequest& turn, std::stop_token stop)
{
    return route(turn, routingSettings(), stop);
}

// Works out the complete request for a turn. The order matters: private mode may replace the whole
// configuration, so the model swaps come after it, and the verdict comes after the swaps because
// it depends on the model.
PreparedRequest AIRequestRouter::route(const TurnRequest& turn, const RoutingSettings& settings, std::stop_token stop)
{
    AIConfiguration configuration = privateCloudConfiguration(settings).value_or(customConfiguration(settings));
    const QString host = hostOf(configuration.baseURLString);
    // Decided on the configuration as first chosen, before private mode can replace it. An
    // unreadable host does not count as remote.
    const bool remote = isPrivateCloudEndpoint(configuration.baseURLString) || (!host.isEmpty() && !isLocalHost(host));
    if (!turn.carrying.empty())
        configuration = enforcePrivateMode(configuration, settings, stop);
    const bool toPrivateCloud = isPrivateCloudEndpoint(configuration.baseURLString);
    // The private cloud keeps its own model: the vision and tools models were chosen for the saved
    // base URL.
    if (turn.visionModel && !toPrivateCloud) {
        Log::aiProvider().info(u"Image turn: routing to vision model %1", Log::pub(*turn.visionModel));
        configuration.model = *turn.visionModel;
    }
    if (turn.toolsModel && !toPrivateCloud) {
        Log::aiProvider().info(u"Tools turn: routing to %1", Log::pub(*turn.toolsModel));
        configuration.model = *turn.toolsModel;
    }
    // A limit given with the turn is used as it is, even below the floor. Otherwise a local turn
    // is raised to at least localOutputFloor, while a remote one keeps the user's setting.
    // Carrying is tested separately because such a turn is local by now although remote may still
    // be true.
    if (turn.maxTokens)
        configuration.maxOutputTokens = *turn.maxTokens;
    else if (!turn.carrying.empty() || !remote)
        configuration.maxOutputTokens = std::max(configuration.maxOutputTokens, localOutputFloor);
    configuration.purpose = u"chat"_s;
    const PrivateModeVerdict verdict = privateModeCheck(configuration, stop);
    return prepare(std::move(configuration), verdict, turn, settings);
}

// Names the destination for the proof ledger from the configuration alone. Unlike privateModeCheck
// it does no lookup, so a name with a local form is recorded as network whatever it resolves to.
ProofLedgerPlace AIRequestRouter::placeForConfiguration(const AIConfiguration& configuration)
{
    const QString& model = configuration.model;
    if (isPrivateCloudEndpoint(configuration.baseURLString))
        return ProofLedgerPlace::zaravelCloud(model);
    const QString host = hostOf(configuration.baseURLString);
    if (host.isEmpty())
        return ProofLedgerPlace::yourOwnService(u"unknown"_s, model);
    const QString lower = host.toLower();
    const QString h = PrivateNetworkAddress::normalizedHost(lower);
    const std::optional<bool> literal = PrivateNetworkAddress::classifyLiteral(h);
    const bool local = h == u"localhost"_s || (literal ? *literal : PrivateNetworkAddress::isLocalDomainName(h));
    // As in chatSource, the cloud model is recognised before the loopback host, so that text
    // leaving through a local runtime is not recorded as having stayed on this computer.
    if (local && LocalModelService::isCloudModel(model))
        return ProofLedgerPlace::ollamaCloud(model);
    if (isThisMacHost(lower, true))
        return ProofLedgerPlace::thisMac(model);
    return local ? ProofLedgerPlace::network(UrlHost::localNameInLetters(host), model)
                 : ProofLedgerPlace::yourOwnService(host, model);
}

// Probes the server before a turn so that an unreachable one is reported early. Nothing is asked
// for an injected provider, for the private cloud or for a base URL without a readable root.
void AIRequestRouter::askServerFirst(const RoutingSettings& settings, std::stop_token stop)
{
    if (m_route->injectedProvider() || usesPrivateCloud(settings) || isPrivateCloudEndpoint(settings.baseURLString))
        return;
    const std::optional<QString> root = serverRoot(settings.baseURLString);
    if (!root)
        return;
    const QString host = hostOf(settings.baseURLString).toLower();
    const bool otherComputer = isLocalHost(host) && !isThisMacHost(host, true);
    // A known runtime spares the probe, except on another computer of the network: that one may
    // have been switched off since it was last seen.
    if (!otherComputer && m_capabilities->knownRuntime(*root))
        return;
    const OllamaNativeProvider::VersionProbe probe =
        OllamaNativeProvider::probeVersionWithFailure(settings.baseURLString, *m_capabilities->setupSession(), stop);
    // A stop can also end the probe, so it is looked at first; otherwise a cancelled turn could be
    // reported as an unreachable server.
    throwIfStopRequested(stop);
    // Any definite answer is remembered, and it also proves that the server was reached.
    if (probe.isRuntime) {
        m_capabilities->rememberRuntime(*root, *probe.isRuntime);
        return;
    }
    // Only these two failures end the turn here. After any other the turn goes on and meets the
    // problem, if it persists, in its own request.
    if (probe.failure == NetworkError::Kind::hostUnreachable || probe.failure == NetworkError::Kind::cannotFindHost)
        throw ProviderError::hostUnreachable();
}

// Returns the provider for a finished configuration. An injected provider takes every request, the
// private cloud has one shared provider made on first use, and the rest is left to the route.
std::shared_ptr<AIProvider> AIRequestRouter::resolveProvider(const AIConfiguration& configuration, const QUuid& turn,
                                                             std::stop_token stop)
{
    if (m_route->injectedProvider())
        return m_provider;
    if (isPrivateCloudEndpoint(configuration.baseURLString)) {
        {
            const std::lock_guard lock(m_cacheMutex);
            if (m_privateCloudProvider)
                return m_privateCloudProvider;
        }
        // The attestation service and its list manager live on the main thread; a turn's worker asks
        // there for them, without holding the lock the main thread may need meanwhile. The wait ends
        // with the turn's stop: the main thread may itself be waiting for this worker (a chat closing
        // at quit), and a stopped wait drops the call before it reaches the router.
        std::shared_ptr<VeniceAttestationService> attestation =
            MainThread::call([this] { return veniceAttestation(); }, stop);
        const std::lock_guard lock(m_cacheMutex);
        // Looked at again because the lock was free during the call to the main thread, and
        // another worker may have made the provider meanwhile. All turns then share the first one.
        if (!m_privateCloudProvider)
            m_privateCloudProvider = std::make_shared<VeniceE2EEProvider>(
                std::move(attestation), nullptr, nullptr, 2.0, m_route->clockSetting(), m_route->proofLedgerSetting());
        return m_privateCloudProvider;
    }
    return m_route->resolveProvider(configuration, turn);
}

AIConfiguration AIRequestRouter::localFallback(const ProviderError& error, const AIConfiguration& refused)
{
    return localFallback(error, refused, routingSettings());
}

AIConfiguration AIRequestRouter::localFallback(const ProviderError& error, const AIConfiguration& refused,
                                               const RoutingSettings& settings)
{
    return m_route->localFallback(error, refused, settings.temperature, settings.maxOutputTokens);
}

AsyncStream<ReplyEvent>::Consumer AIRequestRouter::streamReply(std::shared_ptr<AIProvider> provider,
                                                                const QList<AIMessage>& messages,
                                                                const AIConfiguration& configuration,
                                                                const QUuid& turn)
{
    return streamReply(std::move(provider), messages, configuration, turn, routingSettings());
}

// Starts a detached worker and returns the reading end at once. The worker holds copies of
// messages, configuration and settings, so the caller's own may go away.
AsyncStream<ReplyEvent>::Consumer AIRequestRouter::streamReply(std::shared_ptr<AIProvider> provider,
                                                                const QList<AIMessage>& messages,
                                                                const AIConfiguration& configuration,
                                                                const QUuid& turn, const RoutingSettings& settings)
{
    auto [producer, consumer] = AsyncStream<ReplyEvent>::make();
    auto out = std::make_shared<AsyncStream<ReplyEvent>::Producer>(std::move(producer));
    // On the fallback path the worker uses the shared route, never the router, which may be gone by
    // the time the private cloud refuses.
    Task::detach([route = m_route, provider = std::move(provider), messages, configuration, turn, settings,
                  out](std::stop_token shutdown) {
        // Declared before the two callbacks that refer to it, so that they are gone before it is
        // destroyed.
        std::stop_source stopReading;
        const std::stop_callback onConsumerGone(out->stopToken(), [&stopReading] { stopReading.request_stop(); });
        const std::stop_callback onShutdown(shutdown, [&stopReading] { stopReading.request_stop(); });
        // Relays one provider's text until it ends or is stopped. It serves both the first attempt
        // and the fallback, and an error of either leaves it as an exception.
        const auto relayText = [&](AIProvider& source, const AIConfiguration& sent, std::function<void()> onThinking) {
            AsyncStream<QString>::Consumer text = source.streamText(messages, sent, std::move(onThinking),
                                                                    stopReading.get_token());
            while (auto piece = text.next(stopReading.get_token()))
                out->yield(ReplyEvent::textPiece(*piece));
        };
        try {
            // The inner try sees only the first attempt. What is thrown inside its handler, by the
            // fallback or by the rethrow, goes to the outer handler and ends the stream with that
            // error, so there is no second fallback.
            try {
                relayText(*provider, configuration, [&out] { out->yield(ReplyEvent::thinking()); });
            } catch (const ProviderError& error) {
                // Only an unverified enclave or a busy private cloud leads to the local model.
                // Other errors are passed on to the reader.
                if (error.kind() != ProviderError::Kind::enclaveUnverified
                    && error.kind() != ProviderError::Kind::privateCloudBusy)
                    throw;
                const AIConfiguration fallback =
                    route->localFallback(error, configuration, settings.temperature, settings.maxOutputTokens);
                // The reason is sent as ordinary text ahead of the local answer, with a blank line
                // between, so the reader learns why the place has changed.
                out->yield(ReplyEvent::textPiece(error.text() + u"\n\n"_s));
                // No thinking callback is given here, so the fallback reports text only.
                relayText(*route->resolveProvider(fallback, turn), fallback, {});
            }
            out->finish();
        } catch (...) {
            out->finishWithError(std::current_exception());
        }
    });
    return std::move(consumer);
}

// Takes over what the relay reports about itself. Each setting is written only when it differs, so
// a repeated status changes nothing.
void AIRequestRouter::applyHostedRelayStatus(const QString& mode, const QString& model, SettingsStore& settings)
{
    const bool encrypted = mode == u"venice-e2ee"_s;
    if (settings.hostedRelayEncrypted() != encrypted)
        settings.setHostedRelayEncrypted(encrypted);
    // White space is trimmed, line breaks are kept.
    QString relayModel;
    // For a relay that is not sealed the name stays empty, which also clears one stored earlier.
    if (encrypted) {
        qsizetype begin = 0;
        qsizetype end = model.size();
        // Only spaces and tabs are blank here: from a tab, "glm", a line break and a space, "glm"
        // with its line break remains. The checks of begin against end keep a text of blanks alone
        // from being read past its bounds.
        const auto blank = [&model](qsizetype i) { return model.at(i) == u' ' || model.at(i) == u'\t'; };
        while (begin < end && blank(begin))
            ++begin;
        while (end > begin && blank(end - 1))
            --end;
        relayModel = model.mid(begin, end - begin);
    }
    if (settings.hostedRelayModel() != relayModel)
        settings.setHostedRelayModel(relayModel);
    // Set last, because relayMoveNotice keeps silent until then and by now finds the new
    // encryption state in place.
    if (!settings.hostedRelayStateKnown())
        settings.setHostedRelayStateKnown(true);
}

std::optional<QString> AIRequestRouter::lastEnclaveRefusal() const { return m_route->lastEnclaveRefusal(); }

void AIRequestRouter::setLastEnclaveRefusal(std::optional<QString> refusal)
{
    m_route->setLastEnclaveRefusal(std::move(refusal));
}

ProofLedger& AIRequestRouter::proofLedger() const { return m_route->proofLedger(); }
