/*
 * Drives the first-run pages, finds a model server on another computer, and builds the texts that
 * depend on the chosen model. A typed name and app become an address, the address is probed, and
 * the outcome comes back through probeFinished, which writes the settings through configure when
 * it still fits what is typed. The same configure runs when the user picks a model from the list.
 * Page moves go through setPage, so views hear of each change once. The constructor takes the chat
 * hot key and finish hands it back before it completes onboarding. The application state is held
 * weakly, so each use checks it first.
 */
#include "appstate/OnboardingViewModel.h"

#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "network/AppNetwork.h"
#include "network/EgressFeature.h"
#include "network/UrlHost.h"
#include "providers/AIRequestRouter.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "system/GlobalShortcutService.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QUrl>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString displayName() { return QString::fromUtf16(Constants::displayName); }

// The app's name as written into the provider name ("Ollama", "LM Studio", "Something else").
QString appTitle(ModelServerApp app)
{
    // Listing each case without a default lets the compiler warn when an app is added. The return
    // after the switch covers a value outside the enumerators.
    switch (app) {
    case ModelServerApp::ollama:
        return u"Ollama"_s;
    case ModelServerApp::lmStudio:
        return u"LM Studio"_s;
    case ModelServerApp::other:
        return u"Something else"_s;
    }
    return u"Something else"_s;
}

// Starting the runtime counts as downloading too, so the finish page keeps saying "Still
// downloading" between the runtime's arrival and the model being ready.
bool isDownloading(LocalModelService::Phase::Kind kind)
{
    using Kind = LocalModelService::Phase::Kind;
    return kind == Kind::downloadingRuntime || kind == Kind::downloadingModel || kind == Kind::startingRuntime;
}

}  // namespace

QList<OnboardingViewModel::Page> OnboardingViewModel::allPages()
{
    return {Page::welcome, Page::positionAndShortcut, Page::voicePermissions,
            Page::aiProvider, Page::privacy, Page::finish};
}

// Steps through the enumerators' numbers, so these must stay without gaps and finish must stay the
// highest. From privacy (4) the result is 5, finish; from finish the sum is 6, above 5, and
// nothing comes back.
std::optional<OnboardingViewModel::Page> OnboardingViewModel::pageAfter(Page page)
{
    const int raw = int(page) + 1;
    if (raw > int(Page::finish))
        return std::nullopt;
    return Page(raw);
}

// The mirror of pageAfter: positionAndShortcut (1) gives 0, welcome, while welcome gives -1 and so
// nothing.
std::optional<OnboardingViewModel::Page> OnboardingViewModel::pageBefore(Page page)
{
    const int raw = int(page) - 1;
    if (raw < int(Page::welcome))
        return std::nullopt;
    return Page(raw);
}

OnboardingViewModel::OnboardingViewModel(AppState& appState, std::shared_ptr<ServiceBrowserBackend> discovery,
                                         QObject* parent)
    : QObject(parent), m_appState(&appState),
      m_browser(new ModelServerBrowser(AppNetwork::session(EgressFeature::aiSetup), this)),
      m_discovery(std::move(discovery))
{
    // A neutral wording until findModels sets the name of the app the user picked.
    m_browser->setAppHint(u"the model app"_s);
    connect(m_browser, &ModelServerBrowser::probeFinished, this, &OnboardingViewModel::probeFinished);

    // The hot keys are registered before the handler is put in place. The handler stays with the
    // shortcut service, so it holds this model weakly, and a press after the model has gone does
    // nothing.
    appState.applyShortcuts();
    appState.shortcuts().setOnChatToggle([self = QPointer<OnboardingViewModel>(this)] {
        if (OnboardingViewModel* model = self.data())
            model->chatShortcutPressed();
    });
}

OnboardingViewModel::~OnboardingViewModel() = default;

// Creates the browser on the first call and returns the same one afterwards. It is a child of this
// model and is deleted with it. If the application state has gone, the system clock stands in for
// the state's own.
NetworkComputerBrowser& OnboardingViewModel::networkBrowser()
{
    // Made when the section first needs it: an idle browser asks nothing of the network.
    if (!m_networkBrowser) {
        const AppState* const state = m_appState.data();
        m_networkBrowser =
            new NetworkComputerBrowser(m_discovery, state ? state->clock() : Clock::system(), {}, this);
    }
    return *m_networkBrowser;
}

// Accepts any page and not just a neighbour; next and back are what keep the order. Setting the
// page already shown emits nothing.
void OnboardingViewModel::setPage(Page page)
{
    if (m_page == page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void OnboardingViewModel::setOtherComputerName(const QString& name)
{
    if (m_otherComputerName == name)
        return;
    m_otherComputerName = name;
    Q_EMIT otherComputerNameChanged();
}

void OnboardingViewModel::setOtherComputerApp(ModelServerApp app)
{
    if (m_otherComputerApp == app)
        return;
    m_otherComputerApp = app;
    Q_EMIT otherComputerAppChanged();
}

// Cleared when a new search starts and filled by configure, so a value set there means the
// settings were written with that model.
void OnboardingViewModel::setChosenRemoteModel(std::optional<QString> model)
{
    if (m_chosenRemoteModel == model)
        return;
    m_chosenRemoteModel = std::move(model);
    Q_EMIT chosenRemoteModelChanged();
}

// Worked out anew from the name and the app on each call, so a change to either one changes the
// answer at once. The other methods compare against this value to notice that the user has edited
// the fields.
std::optional<QString> OnboardingViewModel::typedAddress() const
{
    return ModelServerBrowser::normalizedBaseURL(m_otherComputerName, m_otherComputerApp);
}

// False until a first probe has finished, because the listed address is still empty then.
bool OnboardingViewModel::listMatchesTypedAddress() const
{
    const std::optional<QString> address = typedAddress();
    return address && !m_listedAddress.isEmpty() && *address == m_listedAddress;
}

// The name goes through typedAddress first, so a port or a path is split off by the URL parser and
// just the host is compared. A name that gives no address matches no computer.
bool OnboardingViewModel::isChosenComputer(const QString& hostName) const
{
    const std::optional<QString> address = typedAddress();
    if (!address)
        return false;
    const QUrl url(*address, QUrl::StrictMode);
    return url.isValid() && UrlHost::sameLocalHost(url.host(), hostName);
}

// Moves two ends inward over blanks without copying the text. For two spaces, "pc" and one space,
// start stops at 2 and end at 4, so a name is left. For two spaces alone start reaches 2, which is
// also the end, and the answer is false.
bool OnboardingViewModel::canFindModels() const
{
    qsizetype start = 0;
    qsizetype end = m_otherComputerName.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(m_otherComputerName.at(start)))
        ++start;
    while (end > start && blank(m_otherComputerName.at(end - 1)))
        --end;
    return end > start && m_browser->state().kind != ModelServerBrowser::State::Kind::searching;
}

void OnboardingViewModel::next()
{
    if (const std::optional<Page> after = pageAfter(m_page))
        setPage(*after);
}

void OnboardingViewModel::back()
{
    if (const std::optional<Page> before = pageBefore(m_page))
        setPage(*before);
}

// The finish page is decided first and needs no application state. "Skip for now" is offered on
// the voice page while a permission is still missing; if the state has gone, that page falls back
// to "Continue".
OnboardingViewModel::PrimaryAction OnboardingViewModel::primaryAction() const
{
    if (m_page == Page::finish)
        return PrimaryAction::startChatting;
    const AppState* const state = m_appState.data();
    if (m_page == Page::voicePermissions && state && !state->permissions().allGranted())
        return PrimaryAction::skipForNow;
    return PrimaryAction::continueOn;
}

// Continuing and skipping both lead to the next page, so skipping is a matter of the button's
// wording and records nothing.
void OnboardingViewModel::performPrimaryAction()
{
    if (primaryAction() == PrimaryAction::startChatting)
        finish();
    else
        next();
}

// When the application state has gone, nothing is asked and `done` is dropped without being
// called, so a caller must not depend on an answer. The speech request below behaves the same.
void OnboardingViewModel::requestMicrophone(std::function<void(bool granted)> done)
{
    if (AppState* const state = m_appState.data())
        state->permissions().requestMicrophone(std::move(done));
}

void OnboardingViewModel::requestSpeechRecognition(std::function<void(bool granted)> done)
{
    if (AppState* const state = m_appState.data())
        state->permissions().requestSpeechRecognition(std::move(done));
}

// Starts the probe and returns; the result arrives in probeFinished. The earlier choice is cleared
// once there is an address to ask, so an unusable name leaves it as it was.
void OnboardingViewModel::findModels()
{
    m_browser->setAppHint(ModelServerApps::messageName(m_otherComputerApp));
    const std::optional<QString> address = typedAddress();
    if (!address)
        return;
    setChosenRemoteModel(std::nullopt);
    // Number 0 marks a probe whose number is not known yet. The name and app are kept as typed
    // now, because the fields can change before the answer comes.
    PendingProbe pending{0, *address, m_otherComputerName, m_otherComputerApp};
    // The number is known only once the probe started; an address that is refused at once ends
    // the probe inside the call, so the pending probe is recorded first.
    m_pendingProbe = pending;
    // If the probe ended inside the call, probeFinished has already removed the pending entry and
    // there is nothing left to number. Otherwise the entry still has number 0 and gets the real
    // one, which tells it apart from an earlier probe of the same address.
    const quint64 number = m_browser->probe(*address);
    if (m_pendingProbe && m_pendingProbe->number == 0 && m_pendingProbe->address == *address)
        m_pendingProbe->number = number;
}

// Runs for each probe that ends, whether or not it is the one waited for. It first records which
// address the browser now lists, then decides in steps whether the outcome may configure the
// settings.
void OnboardingViewModel::probeFinished(quint64 number, const QString& address)
{
    if (m_listedAddress != address) {
        m_listedAddress = address;
        Q_EMIT listedAddressChanged();
    }
    if (!m_pendingProbe)
        return;
    // A probe that ended inside probe() has not had its number recorded yet.
    const bool ours = m_pendingProbe->number == number || (m_pendingProbe->number == 0 && m_pendingProbe->address == address);
    if (!ours)
        return;  // an earlier probe ending late: its server is not the one asked for now
    // Copied before the reset, since configure below still needs its fields. Resetting first means
    // one probe can configure the settings at most once.
    const PendingProbe pending = *m_pendingProbe;
    m_pendingProbe.reset();
    // The user typed another computer or chose another app while the probe ran: its models
    // belong to a server that is no longer asked for.
    if (typedAddress() != pending.address)
        return;
    // An empty list is treated like a failed search: the settings keep what they had.
    const ModelServerBrowser::State& state = m_browser->state();
    if (state.kind != ModelServerBrowser::State::Kind::found || state.models.isEmpty())
        return;
    configure(pending.address, pending.name, pending.app, state.models.first());
}

// Works from the fields as they are now, unlike the automatic choice, which uses what the probe
// was started with. Before any probe has finished there is no listed address to contradict the
// typed one, so the model is accepted.
void OnboardingViewModel::useChosenServer(const QString& model)
{
    const std::optional<QString> address = typedAddress();
    if (!address)
        return;
    // A list from another address than the one typed now would pair this server with a model
    // it does not have.
    if (!m_listedAddress.isEmpty() && m_listedAddress != *address)
        return;
    configure(*address, m_otherComputerName, m_otherComputerApp, model);
}

// The one place where a server on the network is written into the settings. Address, model and
// provider name belong together, so the callers check that the model goes with the address before
// they come here. If the state has gone, the chosen model is not set either.
void OnboardingViewModel::configure(const QString& address, const QString& name, ModelServerApp app,
                                    const QString& model)
{
    AppState* const state = m_appState.data();
    if (!state)
        return;
    setChosenRemoteModel(model);
    SettingsStore& settings = state->settings();
    settings.setBaseURLString(address);
    settings.setModel(model);
    // Keeps the name as it was typed: Ollama with "office-pc" becomes "Ollama on office-pc".
    settings.setProviderName(appTitle(app) + u" on "_s + name);
    // The chosen server answers the chats, as choosing it in the settings does.
    settings.setHostedChatEnabled(false);
    Log::aiProvider().info(u"Configured a model server on the local network");
}

bool OnboardingViewModel::localModelAnswersAfterFinish() const
{
    const AppState* const state = m_appState.data();
    if (!state)
        return false;
    const LocalModelService::Phase phase = state->localModel().phase();
    if (phase.kind != LocalModelService::Phase::Kind::ready || phase.model.trimmed().isEmpty())
        return false;
    // With nothing configured, finish points the settings at the local model itself, so the answer
    // is yes before that has happened.
    if (!state->router().isConfigured())
        return true;
    // Something is configured already, so the local model answers only if the settings name
    // exactly it: no private cloud in use, the same model name, and the runtime's chat address.
    // The same model name on another computer's address gives false.
    const SettingsStore& settings = state->settings();
    return !state->router().usesPrivateCloud() && settings.model() == phase.model
           && settings.baseURLString().trimmed() == state->localModel().chatBaseURL();
}

QString OnboardingViewModel::localReadyText(const QString& model, bool answers, const QString& chosen)
{
    // The model by the name the mode menu gives it.
    const QString name = AIRequestRouter::modelDisplayName(model);
    if (answers)
        return u"Free local AI ready: "_s + name;
    return u"Free local AI has "_s + name + u", but chats go to the model you chose ("_s + chosen + u")."_s;
}

// The order matters. The local model is chosen first, then the hot key is handed over, and
// completing onboarding comes last, because that can end this model. Nothing here touches a member
// after that call.
void OnboardingViewModel::finish()
{
    AppState* state = m_appState.data();
    if (!state)
        return;
    // The model page said the local model is ready: finishing makes it the one that answers.
    if (localModelAnswersAfterFinish() && !state->router().isConfigured()) {
        // Reached when no source is configured. If the settings already name the local model, it
        // answers as it is and there is nothing to write.
        const QString model = state->localModel().phase().model;
        state->localModel().useModelForChat(model);
        Log::aiProvider().info(u"Onboarding chose the local model %1", Log::pub(model));
    }
    state->shortcuts().setOnChatToggle([weak = QPointer<AppState>(state)] {
        if (AppState* target = weak.data())
            target->toggleMainWindow();
    });
    state->completeOnboarding();
}

// On the shortcut page a press is taken as the test and the window is not toggled. The signal goes
// out for the first press; later ones on that page change nothing.
void OnboardingViewModel::chatShortcutPressed()
{
    if (m_page == Page::positionAndShortcut) {
        if (!m_shortcutTestPassed) {
            m_shortcutTestPassed = true;
            Q_EMIT shortcutTestPassedChanged();
        }
        return;
    }
    if (AppState* const state = m_appState.data())
        state->toggleMainWindow();
}

QString OnboardingViewModel::chatShortcutLabel() const
{
    const AppState* const state = m_appState.data();
    return state ? label(state->settings().chatShortcut()) : label(ShortcutPreset::disabled);
}

// Takes the source and address as arguments, so the rule can be applied without the application
// state. For a source on this computer the address decides: the local runtime's own address gives
// false, a server at another local address gives true.
bool OnboardingViewModel::answersWithoutLocalRuntime(const ChatSource& source, const QString& baseURL)
{
    // A source is configured only with a model, so each of these has one.
    switch (source.kind) {
    case ChatSource::Kind::network:
    case ChatSource::Kind::customCloud:
        return true;
    case ChatSource::Kind::thisMac:
        return !LocalModelService::isLocalRuntimeURL(baseURL);
    case ChatSource::Kind::zaravelCloud:
    case ChatSource::Kind::ollamaCloud:
    case ChatSource::Kind::notConfigured:
        return false;
    }
    return false;
}

bool OnboardingViewModel::answersWithoutLocalRuntime() const
{
    const AppState* const state = m_appState.data();
    if (!state)
        return false;
    return answersWithoutLocalRuntime(state->router().chatSource(), state->settings().baseURLString());
}

// The checks run in order of weight: a model chosen elsewhere wins over the phase, so a download
// still running in the background does not make setup look unfinished.
QString OnboardingViewModel::finishTitle(const LocalModelService::Phase& phase, bool answeredElsewhere)
{
    if (answeredElsewhere)
        return u"You're all set"_s;
    if (isDownloading(phase.kind))
        return u"Still downloading"_s;
    if (phase.kind == LocalModelService::Phase::Kind::ready)
        return u"You're all set"_s;
    return u"One thing left"_s;
}

// Builds the sentence about opening the window first, then puts a warning before it when no model
// can answer yet. The order of the checks matches finishTitle, so title and message agree.
QString OnboardingViewModel::afterSetupMessage(const LocalModelService::Phase& phase, ShortcutPreset chatShortcut,
                                               bool answeredElsewhere)
{
    // Without a hot key only the panel click is left to name.
    const QString base = chatShortcut == ShortcutPreset::disabled
                             ? displayName() + u" opens in its own window. Click its icon in your desktop's panel "
                                               u"whenever you need it."_s
                             : displayName() + u" opens in its own window. Press "_s + label(chatShortcut)
                                   + u" or click its icon in your desktop's panel whenever you need it."_s;
    if (answeredElsewhere || phase.kind == LocalModelService::Phase::Kind::ready)
        return base;
    if (isDownloading(phase.kind))
        return u"The model is still downloading. "_s + displayName()
               + u" can answer as soon as it finishes, and the sidebar shows how it is going. "_s + base;
    return u"No model is set up yet, so "_s + displayName()
           + u" cannot answer questions. Open Settings \u2192 AI to set up the free local model, or add your own AI service. "_s
           + base;
}

qint64 OnboardingViewModel::suggestedModelSize(const QString& model)
{
    return LocalModelService::downloadSize(model);
}

QString OnboardingViewModel::localSetupDescription(quint64 physicalMemory, bool appleSilicon,
                                                  LocalModelService::RuntimeOffer runtime)
{
    using Offer = LocalModelService::RuntimeOffer;
    const QString model = LocalModelService::recommendedModel(physicalMemory, appleSilicon);
    // Divides by 2 to the power of 30, so the figure counts 1024-based units: 5368709120 bytes
    // gives "about 5.0 GB".
    const double gigabytes = double(suggestedModelSize(model)) / 1073741824.0;
    const QString download = model + u", sized for this computer, from Ollama's library, "_s
                             + QString::asprintf("about %.1f GB", gigabytes);
    const QString stays = u"Your conversations with it stay on this computer."_s;
    // Says what the click will do in this build: install the runtime only with its verified
    // download, else use the one installed here, else ask for one first.
    switch (runtime) {
    case Offer::download:
        return u"One click: downloads "_s + download
               + u". It also installs Ollama, the small free program that runs the model. "_s + stays;
    case Offer::installed:
        return u"One click: downloads "_s + download + u", and runs it with the Ollama already on this computer. "_s
               + stays;
    case Offer::none:
        break;
    }
    return u"Needs Ollama, the small free program that runs the model, which this build of "_s + displayName()
           + u" can't install: install or start it first. Then one click downloads "_s + download + u". "_s + stays;
}

// sysconf gives -1 for a value it cannot supply, which ends in 0 here. Both factors are widened
// before the product: 4194304 pages of 4096 bytes make 17179869184, which a 32-bit long could not
// hold.
quint64 OnboardingViewModel::physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return quint64(pages) * quint64(pageSize);
}

// The percentage is optional: 40 gives "Downloading model (40%)…", and without one the brackets
// are left out. Zero is a value like any other and shows as "(0%)".
QString OnboardingViewModel::downloadText(const LocalModelService::Phase& phase)
{
    const QString what = phase.kind == LocalModelService::Phase::Kind::downloadingRuntime ? u"Downloading runtime"_s
                                                                                            : u"Downloading model"_s;
    return what + (phase.percent ? u" ("_s + QString::number(*phase.percent) + u"%)"_s : QString()) + u"…"_s;
}
