#include "localai/LocalModelService.h"

#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "localai/LocalSetupError.h"
#include "network/NetworkError.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "system/ReportText.h"

#include <QtCore/QFileInfo>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Phase = LocalModelService::Phase;

// The provider name the chat settings get once a model on the runtime is chosen.
constexpr char16_t localProviderName[] = u"Local model (this computer)";
constexpr int serverWaitAttempts = 30;
constexpr char16_t missingIdentityKeyError[] = u"open id_ed25519: no such file";

constexpr char16_t genericSetupFailure[] =
    u"Local AI setup failed. Check your internet connection and free disk space, then try again.";
constexpr char16_t restartFailure[] =
    u"Local AI didn't start back up. Open Settings \u2192 AI and press Retry under On This Computer.";
// A server of another user of this computer is never asked for its models nor sent a pull.
constexpr char16_t listenerOfAnotherUserSentence[] =
    u"A local AI server that belongs to another user of this computer is answering on port 11434, so "
    u"Lumaret won't use it. Quit it, then press Retry.";

// The simulated setup's progress: 0, 8 … 96, one step every 0.18 s.
constexpr int simulatedStep = 8;
constexpr auto simulatedInterval = 180ms;

// Whether a socket known to belong to another user of this computer listens on the runtime's
// port; asked before anything is sent there.
bool listenerOfAnotherUser(const LocalModelService& service)
{
    const auto& owner = service.environment().listenerOwner;
    if (!owner || !owner().has_value())
        return false;
    return !service.isListenerTrusted();
}

// Refuses the server that answers on the runtime's port unless it is our own child or its socket
// belongs to this user; asked once a server has answered.
void refuseUntrustedServer(const LocalModelService& service)
{
    if (service.isListenerTrusted())
        return;
    Log::aiProvider().error(u"The server on the local runtime's port is not this user's; it is not used");
    throw ProviderError::localSetupFailed(QString::fromUtf16(listenerOfAnotherUserSentence));
}

// The model setting with the Unicode space separators and tabs trimmed from both ends; line
// breaks are kept, so a model of only a line break still counts as set.
QString trimmedModel(const QString& model)
{
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = model.size();
    while (begin < end && isBlank(model.at(begin)))
        ++begin;
    while (end > begin && isBlank(model.at(end - 1)))
        --end;
    return model.mid(begin, end - begin);
}

QString providerErrorKindName(ProviderError::Kind kind)
{
    using Kind = ProviderError::Kind;
    switch (kind) {
    case Kind::invalidBaseURL: return u"invalidBaseURL"_s;
    case Kind::insecureBaseURL: return u"insecureBaseURL"_s;
    case Kind::serverError: return u"serverError"_s;
    case Kind::localSetupFailed: return u"localSetupFailed"_s;
    case Kind::modelError: return u"modelError"_s;
    case Kind::cloudModelInPrivateMode: return u"cloudModelInPrivateMode"_s;
    case Kind::enclaveUnverified: return u"enclaveUnverified"_s;
    case Kind::privateCloudBusy: return u"privateCloudBusy"_s;
    case Kind::privateCloudUnavailable: return u"privateCloudUnavailable"_s;
    case Kind::privateCloudCouldNotAnswer: return u"privateCloudCouldNotAnswer"_s;
    case Kind::notConfigured: return u"notConfigured"_s;
    case Kind::authenticationFailed: return u"authenticationFailed"_s;
    case Kind::rateLimited: return u"rateLimited"_s;
    case Kind::networkTimeout: return u"networkTimeout"_s;
    case Kind::networkUnavailable: return u"networkUnavailable"_s;
    case Kind::hostUnreachable: return u"hostUnreachable"_s;
    case Kind::cannotLookUpLocalNames: return u"cannotLookUpLocalNames"_s;
    case Kind::malformedResponse: return u"malformedResponse"_s;
    case Kind::cancelled: return u"cancelled"_s;
    case Kind::emptyResponse: return u"emptyResponse"_s;
    case Kind::modelLacksVision: return u"modelLacksVision"_s;
    case Kind::localModelRequired: return u"localModelRequired"_s;
    case Kind::replyCutOff: return u"replyCutOff"_s;
    }
    return u"unknown"_s;
}

// The name of an error's type as written in the code.
QString typeName(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                           &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

// The error as the setup log records it: its kind and what it carries.
QString describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& e) {
        QString text = u"ProviderError."_s + providerErrorKindName(e.kind());
        if (!e.text().isEmpty())
            text += u"(\""_s + e.text() + u"\")"_s;
        else if (e.statusCode() != 0)
            text += u"("_s + QString::number(e.statusCode()) + u")"_s;
        else if (!e.model().isEmpty())
            text += u"(\""_s + e.model() + u"\")"_s;
        return text;
    } catch (const UserPresentableError& e) {
        return typeName(e) + u"(\""_s + e.message() + u"\")"_s;
    } catch (const std::exception& e) {
        return typeName(e) + u"(\""_s + QString::fromUtf8(e.what()) + u"\")"_s;
    } catch (...) {
        return u"unknown error"_s;
    }
}

// The sentence the user reads for a setup error.
QString sentenceFor(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserPresentableError& e) {
        const QString message = e.message();
        return message.isEmpty() ? QString::fromUtf16(genericSetupFailure) : message;
    } catch (...) {
        return QString::fromUtf16(genericSetupFailure);
    }
}

// Logs `sentence` with the failure's reason as its argument. The description of one of the
// application's errors is its own sentence (a program or log path at most, with the user's folder
// names taken out) and is written, so the log says what went wrong; any other exception's text may
// carry what the user's system holds and stays private.
void logFailure(QStringView sentence, const std::exception_ptr& error, const QString& homeFolder)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserPresentableError& e) {
        Log::aiProvider().error(sentence, Log::pub(ReportText::redactHomeFolders(e.localizedDescription(), homeFolder)));
    } catch (const std::exception& e) {
        Log::aiProvider().error(sentence, QString::fromUtf8(e.what()));
    } catch (...) {
        Log::aiProvider().error(sentence, Log::pub(u"unknown error"_s));
    }
}

}  // namespace

void LocalModelService::startUp()
{
    ModelDigestPins::Loaded loaded = ModelDigestPins::load(modelPinsFilePath());
    m_modelPins = std::move(loaded.pins);
    m_pinsFileUnreadable.store(loaded.unreadable);

    if (!m_environment.refreshAtStart)
        return;
    // A runtime an earlier run started and left running is this run's to end at quit. A service
    // without a session cannot ask the runtime anything.
    m_refreshTask = Task::start(
        this, counted([this, asks = m_session != nullptr](std::stop_token stop) {
            adoptLeftRuntime(stop);
            if (asks)
                refreshPhase(stop);
        }),
        [](TaskOutcome<void>) {});
}

// ---- Phase refresh and the models on offer -----------------------------------------------------

void LocalModelService::refreshPhase(std::stop_token stop)
{
    if (m_environment.simulateFreshSetup) {
        onMain([this] { setPhase(Phase::of(Phase::Kind::notSetUp)); });
        return;
    }
    const auto refuse = [this] {
        Log::aiProvider().error(u"The server on the local runtime's port is not this user's; it is not used");
        onMain([this] {
            if (!phase().isBusy())
                setPhase(Phase::failed(QString::fromUtf16(listenerOfAnotherUserSentence)));
        });
    };
    if (listenerOfAnotherUser(*this)) {
        refuse();
        return;
    }
    const std::optional<QString> model = pickInstalledModel(stop);
    // A model list from a server that is not this user's is not trusted.
    if (model && !isListenerTrusted()) {
        refuse();
        return;
    }
    if (model) {
        // A setup or a pull in progress owns the phase: a model listed in the middle of it is not
        // what the setup will end with, and showing it ready would hide the download.
        const bool shown = MainThread::call(
            [this, model = *model] {
                if (phase().isBusy() || isSetupRunning())
                    return false;
                setPhase(Phase::ready(model));
                return true;
            },
            stop);
        if (!shown)
            return;
        refreshVisionSidecarOffer(stop);
        verifyModelFingerprints(stop);
        return;
    }
    onMain([this] {
        if (!phase().isBusy())
            setPhase(Phase::of(Phase::Kind::notSetUp));
    });
}

std::optional<QString> LocalModelService::pickInstalledModel(std::stop_token stop)
{
    const std::optional<QStringList> names = installedModels(stop);
    if (!names)
        return std::nullopt;
    const QString recommended = recommendedModel();
    for (const QString& name : *names) {
        if (name == recommended || name.startsWith(recommended + u'.'))
            return recommended;
    }
    if (names->isEmpty())
        return std::nullopt;
    return names->first();
}

bool LocalModelService::isRecommendedModelInstalled(std::stop_token stop)
{
    const std::optional<QString> picked = pickInstalledModel(stop);
    return picked && *picked == recommendedModel();
}

void LocalModelService::refreshVisionSidecarOffer(std::stop_token stop)
{
    using Kind = VisionSidecarState::Kind;
    // An installation in progress is left alone.
    if (MainThread::call([this] { return m_visionSidecar.kind == Kind::downloading; }, stop))
        return;
    const bool installed = isModelInstalled(visionSidecarModel(), stop);
    const double gibibytes = double(m_environment.physicalMemory) / double(1ULL << 30);
    const bool eligible = m_environment.appleSilicon && gibibytes >= 14;
    // Decided on the main thread, after every phase change queued before it.
    MainThread::call(
        [this, installed, eligible] {
            if (m_visionSidecar.kind == Kind::downloading)
                return;
            if (installed)
                setVisionSidecar(VisionSidecarState::of(Kind::installed));
            else if (phase().kind == Phase::Kind::ready && eligible)
                setVisionSidecar(VisionSidecarState::of(Kind::available));
            else
                setVisionSidecar(VisionSidecarState::of(Kind::notOffered));
        },
        stop);
}

QString LocalModelService::chatBaseURL() const
{
    QUrl url = m_environment.runtimeBaseUrl;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + u"/v1"_s);
    return url.toString();
}

void LocalModelService::useModelForChat(const QString& model)
{
    m_settings->setBaseURLString(chatBaseURL());
    m_settings->setModel(model);
    m_settings->setProviderName(QString::fromUtf16(localProviderName));
}

// ---- Restart of a runtime set up earlier -------------------------------------------------------

void LocalModelService::restartIfConfigured(std::function<void()> done)
{
    if (done)
        m_restartDone.append(std::move(done));
    // A restart asked for while one runs waits for that one.
    if (m_restartTask.isValid() && !m_restartTask.isFinished())
        return;
    m_restartTask = Task::start(
        this, counted([this](std::stop_token stop) { restartIfConfiguredNow(stop); }),
        [this](TaskOutcome<void>) {
            const QList<std::function<void()>> waiting = std::exchange(m_restartDone, {});
            for (const std::function<void()>& callback : waiting)
                callback();
        });
}

void LocalModelService::restartIfConfiguredNow(std::stop_token stop)
{
    if (m_environment.simulateFreshSetup)
        return;
    if (phase().isBusy())
        return;
    const auto [baseURL, model] = MainThread::call(
        [this] { return std::pair(m_settings->baseURLString(), m_settings->model()); }, stop);
    if (!isLocalRuntimeURL(baseURL))
        return;
    if (trimmedModel(model).isEmpty())
        return;
    const std::optional<QString> runtime = findRuntime();
    if (!runtime)
        return;
    if (isServerUp(stop)) {
        // refreshPhase reports a server of another user instead of reading its models.
        refreshPhase(stop);
        return;
    }

    onMain([this] { setPhase(Phase::of(Phase::Kind::startingRuntime)); });
    try {
        startRuntime(*runtime, stop);
        waitForServer(serverWaitAttempts, stop);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (stop.stop_requested())
            throw CancelledError();
        // A runtime that ended at once is named, with where its log is; any other failure gets
        // the general sentence.
        QString sentence = QString::fromUtf16(restartFailure);
        try {
            std::rethrow_exception(error);
        } catch (const LocalSetupError& ended) {
            sentence = ended.userMessage();
        } catch (...) {
        }
        onMain([this, sentence] { setPhase(Phase::failed(sentence)); });
        logFailure(u"Local runtime restart failed: %1", error, m_environment.homeFolder);
        return;
    }
    onMain([this] { setPhase(Phase::of(Phase::Kind::unknown)); });
    refreshPhase(stop);
    Log::aiProvider().info(u"Restarted the local AI runtime for a previously configured install");
}

// ---- Starting and cancelling a setup -----------------------------------------------------------

void LocalModelService::startSetup()
{
    // Two setups never run at once.
    if (phase().isBusy() || isSetupRunning())
        return;
    const auto finished = [this](TaskOutcome<void>) { Q_EMIT setupFinished(); };
    if (m_environment.simulateFreshSetup)
        m_setupTask = Task::start(this, counted([this](std::stop_token stop) { runSimulatedSetup(stop); }), finished);
    else
        m_setupTask = Task::start(this, counted([this](std::stop_token stop) { runSetup(stop); }), finished);
}

void LocalModelService::cancelSetup()
{
    if (m_setupTask.isValid()) {
        m_setupTask.cancel();
        m_setupTask = Task();
    }
    if (phase().isBusy())
        setPhase(Phase::of(Phase::Kind::notSetUp));
}

void LocalModelService::runSimulatedSetup(std::stop_token stop)
{
    for (int percent = 0; percent < 100; percent += simulatedStep) {
        if (stop.stop_requested()) {
            onMain([this] { setPhase(Phase::of(Phase::Kind::notSetUp)); });
            return;
        }
        onMain([this, percent] { setPhase(Phase::downloadingModel(percent)); });
        clock().sleepFor(simulatedInterval, stop);
    }
    // A cancel during the last step ends the setup as a cancel, not as ready.
    if (stop.stop_requested()) {
        onMain([this] { setPhase(Phase::of(Phase::Kind::notSetUp)); });
        return;
    }
    onMain([this, model = recommendedModel()] { setPhase(Phase::ready(model)); });
}

// ---- The setup road ----------------------------------------------------------------------------

void LocalModelService::restartForIdentityKey(bool restarted, std::stop_token stop)
{
    const std::shared_ptr<ServeWatch> watch = serveWatch();
    const QString program = watch ? watch->program : QString();
    // Only the managed copy can take our runtime's place, and only while this build can check it;
    // the managed copy just restarted for its key would not make it a second time.
    const QFileInfo managed(managedRuntimePath());
    const bool managedCopyUsable = managed.isFile() && managed.isExecutable()
                                   && !m_environment.release.executableSha256.isEmpty()
                                   && !(restarted && program == managedRuntimePath());
    if (!managedCopyUsable) {
        breadcrumb(u"identity key missing under our runtime: "_s + program);
        const QString key = identityKeyPath(m_environment.homeFolder);
        throw LocalSetupError(u"The local AI runtime at "_s + program + u" started but hasn't made its identity key, "_s
                              + key + u", which it needs to download models. Check that it can write to "_s
                              + QFileInfo(key).path() + u", then press Retry."_s);
    }
    breadcrumb(u"identity key missing under our runtime: restarting it"_s);
    // The managed copy takes the place of our runtime; the old one is ended first so that it
    // frees the port the new one listens on.
    endRuntime(stop);
    startRuntime(managedRuntimePath(), stop);
    waitForServer(serverWaitAttempts, stop);
    refuseUntrustedServer(*this);
}

void LocalModelService::restartOurRuntimeForIdentityKey(std::stop_token stop)
{
    const std::shared_ptr<ServeWatch> watch = serveWatch();
    if (!watch)
        return;
    breadcrumb(u"identity key missing under our runtime: restarting it"_s);
    onMain([this] { setPhase(Phase::of(Phase::Kind::startingRuntime)); });
    // The same program again, once the old one has freed the port.
    endRuntime(stop);
    startRuntime(watch->program, stop);
    waitForServer(serverWaitAttempts, stop);
    refuseUntrustedServer(*this);
}

void LocalModelService::runSetup(std::stop_token stop)
{
    const QString recommended = recommendedModel();
    breadcrumb(u"setup start; recommended "_s + recommended);

    QString chosen;
    try {
        const QString model = pickModelForDisk();

        // A server of another user is not asked for its models, and no server that is not this
        // user's is used.
        if (listenerOfAnotherUser(*this))
            refuseUntrustedServer(*this);
        if (pickInstalledModel(stop)) {
            // A server answers with a usable model.
            refuseUntrustedServer(*this);
            if (!isRecommendedModelInstalled(stop))
                pullModel(model, stop);
        } else {
            // Whether our runtime was started again in this setup for its identity key.
            bool restarted = false;
            if (isServerUp(stop)) {
                refuseUntrustedServer(*this);
                // Ours: the runtime an earlier setup started still runs (this setup is a Retry).
                const bool ours = m_hasServeProcess.load();
                breadcrumb(u"a server already answers on 11434: "_s + (ours ? u"ours"_s : u"not ours"_s));
                // It makes its identity key only as it starts: one that could not (its folder was
                // not writable) is started again, so that it can make it now.
                if (ours && !hasIdentityKey(m_environment.homeFolder)) {
                    restartOurRuntimeForIdentityKey(stop);
                    restarted = true;
                }
            } else {
                const QString runtime = ensureRuntime(stop);
                startRuntime(runtime, stop);
                breadcrumb(u"runtime started; waiting for the server"_s);
                onMain([this] { setPhase(Phase::of(Phase::Kind::startingRuntime)); });
                waitForServer(serverWaitAttempts, stop);
                // Another program may have taken the port before our runtime.
                refuseUntrustedServer(*this);
            }

            // The runtime needs its identity key to download models.
            if (!hasIdentityKey(m_environment.homeFolder)) {
                if (!m_hasServeProcess.load()) {
                    breadcrumb(u"identity key missing under a foreign server"_s);
                    throw ProviderError::localSetupFailed(
                        pullFailureMessage(QString::fromUtf16(missingIdentityKeyError), model));
                }
                // Our runtime makes its key as it starts; it may answer a moment before the key
                // is written.
                if (!waitForIdentityKey(stop))
                    restartForIdentityKey(restarted, stop);
            }
            if (!isModelInstalled(model, stop))
                pullModel(model, stop);
        }

        const std::optional<QString> installed = pickInstalledModel(stop);
        if (!installed)
            throw ProviderError::networkUnavailable();
        chosen = *installed;

        // The settings change only here, together with the phase.
        MainThread::call(
            [this, chosen] {
                useModelForChat(chosen);
                setPhase(Phase::ready(chosen));
            },
            stop);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A user's cancel is a cancellation whatever error the interrupted step raised.
        if (isCancellation(error) || stop.stop_requested()) {
            onMain([this, stop] {
                // A newer setup started after this one was cancelled owns the phase.
                if (!m_setupTask.isValid() || m_setupTask.stopToken() == stop)
                    setPhase(Phase::of(Phase::Kind::notSetUp));
            });
            return;
        }
        const QString sentence = sentenceFor(error);
        onMain([this, sentence] { setPhase(Phase::failed(sentence)); });
        breadcrumb(u"FAILED: "_s + describeError(error) + u"; shown: "_s + sentence);
        logFailure(u"Local AI setup failed: %1", error, m_environment.homeFolder);
        return;
    }

    // The model is ready and the settings are written: a cancel from here on leaves it ready.
    try {
        verifyModelFingerprints(stop);
        breadcrumb(u"ready: "_s + chosen);
        Log::aiProvider().info(u"Local AI ready with model %1", Log::pub(chosen));
        refreshVisionSidecarOffer(stop);
    } catch (const CancelledError&) {
    }
}
