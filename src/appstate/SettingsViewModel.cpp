/*
 * Stands between the settings window and the application's services: reads come straight from
 * them, writes go to them, and their change signals are passed on so that views can listen to this
 * one object. Slow work such as probing a server, testing a connection, checking a search key or
 * replacing identifiers runs as a task or a probe, and its outcome is compared with the current
 * state where that may have moved on. Keys the keyring refused are reported to a shared account of
 * unsaved things, and are cleared there once nothing is left to lose. Changes to chats and notes
 * are refused while the app lock is closed.
 */
#include "appstate/SettingsViewModel.h"

#include "agent/MemoryStore.h"
#include "agent/WebAccessError.h"
#include "agent/WebAccessService.h"
#include "app/KeychainError.h"
#include "app/UnsavedAccount.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/WindowPort.h"
#include "app/UserPresentableError.h"
#include "chat/ChatViewModel.h"
#include "app/ModelContext.h"
#include "app/ImportedDocument.h"
#include "localai/LocalModelService.h"
#include "network/CredentialRotation.h"
#include "providers/NetworkComputerBrowser.h"
#include "store/ConversationRepository.h"
#include "network/AppNetwork.h"
#include "network/UrlHost.h"
#include "providers/ModelServerBrowser.h"
#include "providers/OllamaNativeProvider.h"
#include "support/Constants.h"
#include "support/Task.h"
#include "providers/AIRequestRouter.h"
#include "store/KeychainServicing.h"
#include "store/LocalDataVault.h"
#include "system/GlobalShortcutService.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

// The AI service key's and the search key's items in the account of what is not saved.
const QString unsavedKeyPiece = u"aiServiceKey"_s;
// Each key has its own entry, so clearing the report about one leaves the other's in place.
const QString unsavedSearchKeyPiece = u"searchKey"_s;

// What the keyring did not do with the search key.
QString searchKeyRefused(const KeychainError& error)
{
    // Any kind of error other than a failed removal is worded as a failed save.
    return error.kind() == KeychainError::Kind::deleteFailed ? u"The search key could not be removed from the keyring."_s
                                                             : u"The search key could not be saved to the keyring."_s;
}

}  // namespace

// Connects the services to this object's signals first and reads the stored key last. The browser
// is a child of this object and shares its lifetime.
SettingsViewModel::SettingsViewModel(AppState& appState, QObject* parent)
    : QObject(parent), m_appState(&appState), m_unsaved(&appState.unsavedAccount()),
      m_browser(new ModelServerBrowser(AppNetwork::session(EgressFeature::aiSetup), this))
{
    m_browser->setAppHint(u"the model app"_s);
    connect(m_browser, &ModelServerBrowser::stateChanged, this, [this] {
        // A search of another computer uses the first model it lists.
        const ModelServerBrowser::State& state = m_browser->state();
        // The browser also serves refreshModelChoices, which just lists models. The flag tells the
        // two apart: without it, listing the models of the server in use would switch to the first
        // one. The searching state is skipped because the flag has to last until the outcome.
        if (!m_findingModels || state.kind == ModelServerBrowser::State::Kind::searching)
            return;
        // Lowered before the outcome is looked at, so a search that failed or found nothing also
        // ends here and a later list cannot be mistaken for its answer.
        m_findingModels = false;
        if (state.kind == ModelServerBrowser::State::Kind::found && !state.models.isEmpty())
            useChosenServer(state.models.first());
    });
    connect(m_browser, &ModelServerBrowser::probeFinished, this, [this](quint64, const QString& address) {
        // The mark is lifted when the address it names has answered. A late answer from an earlier
        // address leaves it alone, since the newer question is still open.
        if (m_modelChoicesAsking == address)
            m_modelChoicesAsking.reset();
    });
    // The values stay in the store and are not copied here. Passing on the store's signals keeps
    // the views right when something other than this window changes a setting.
    SettingsStore& settings = appState.settings();
    connect(&settings, &SettingsStore::showMenuBarIconChanged, this, &SettingsViewModel::showMenuBarIconChanged);
    connect(&settings, &SettingsStore::appearanceChanged, this, &SettingsViewModel::appearanceChanged);
    connect(&settings, &SettingsStore::galleryBackdropChanged, this, &SettingsViewModel::galleryBackdropChanged);
    connect(&settings, &SettingsStore::reduceAnimationChanged, this, &SettingsViewModel::reduceAnimationChanged);
    connect(&settings, &SettingsStore::chatTextSizeChanged, this, &SettingsViewModel::chatTextSizeChanged);
    connect(&settings, &SettingsStore::chatShortcutChanged, this, &SettingsViewModel::chatShortcutChanged);
    connect(&settings, &SettingsStore::pushToTalkShortcutChanged, this,
            &SettingsViewModel::pushToTalkShortcutChanged);
    // Many settings can change which model answers, so they share one signal and the views read
    // the whole source again. Each braced list needs pointers of a single type, so a signal with
    // another signature needs a list of its own.
    for (auto signal : {&SettingsStore::hostedChatEnabledChanged, &SettingsStore::hostedRelayEncryptedChanged,
                        &SettingsStore::hostedRelayStateKnownChanged})
        connect(&settings, signal, this, &SettingsViewModel::sourceChanged);
    for (auto signal : {&SettingsStore::baseURLStringChanged, &SettingsStore::modelChanged,
                        &SettingsStore::hostedRelayModelChanged})
        connect(&settings, signal, this, &SettingsViewModel::sourceChanged);
    // The local runtime becoming ready or stopping can change what the source rows show without
    // any setting being written.
    connect(&appState.localModel(), &LocalModelService::phaseChanged, this, &SettingsViewModel::sourceChanged);

    LaunchAtLoginService& login = appState.launchAtLogin();
    // State and message share one signal, because the view shows them together and reads both
    // again.
    connect(&login, &LaunchAtLoginService::stateChanged, this, &SettingsViewModel::launchAtLoginChanged);
    connect(&login, &LaunchAtLoginService::messageChanged, this, &SettingsViewModel::launchAtLoginChanged);
    connect(&appState.notifications(), &NotificationService::statusChanged, this,
            &SettingsViewModel::notificationStatusChanged);
    connect(&appState.appLock(), &AppLockService::isLockedChanged, this, &SettingsViewModel::isLockedChanged);

    // Fills the key field and the stored flag, so they are right before the window first appears.
    loadAPIKeyState();
}

// Typed keys that were not kept go away with this object, so their entries are removed from the
// account. Left behind, they would go on warning about text that can no longer be saved.
SettingsViewModel::~SettingsViewModel()
{
    if (m_unsaved) {
        m_unsaved->clear(unsavedKeyPiece);
        m_unsaved->clear(unsavedSearchKeyPiece);
    }
}

void SettingsViewModel::setSelectedTab(SettingsTab tab)
{
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged(tab);
}

// Brings what other programs may have changed up to date: the stored key, the permissions and the
// login item. Reading the key again replaces whatever was typed in the field and not saved. The
// tab another part asked for is applied last.
void SettingsViewModel::refreshOnAppear()
{
    loadAPIKeyState();
    m_appState->permissions().refresh();
    m_appState->launchAtLogin().refresh();
    // The permission question may take a while on other desktops; the window does not wait for it.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<SettingsViewModel>(this)] {
            // The call runs on a later turn of the event loop, so the view model is checked again
            // before use.
            if (self)
                self->m_appState->notifications().refreshStatus();
        },
        Qt::QueuedConnection);
    applyRequestedTab();
}

// A request for a tab is used once. Without clearing it, the next time the window appears it would
// jump back to that tab instead of staying where the user left it.
void SettingsViewModel::applyRequestedTab()
{
    const std::optional<SettingsTab> requested = m_appState->requestedSettingsTab();
    if (!requested)
        return;
    setSelectedTab(*requested);
    // Selecting the tab sends a signal, and its handlers may have dealt with the request already,
    // so it is read again before being cleared.
    if (m_appState->requestedSettingsTab())
        m_appState->setRequestedSettingsTab(std::nullopt);
}

// The key of the user's own service.

void SettingsViewModel::setAPIKeyDraft(const QString& draft)
{
    if (m_apiKeyDraft == draft)
        return;
    m_apiKeyDraft = draft;
    Q_EMIT apiKeyDraftChanged(draft);
}

void SettingsViewModel::setAPIKeyStored(bool stored)
{
    if (m_apiKeyStored == stored)
        return;
    m_apiKeyStored = stored;
    Q_EMIT apiKeyStoredChanged(stored);
}

// Makes the field and the stored flag follow the keyring. A missing key gives an empty field and a
// false flag.
void SettingsViewModel::loadAPIKeyState()
{
    std::optional<QString> key;
    try {
        key = m_appState->keychain().read(AIRequestRouter::apiKeyAccount());
    } catch (const KeychainError&) {
        // The keyring could not be read, which says nothing about whether a key exists. The flag,
        // the typed text and any report of an unsaved key therefore stay as they were.
        return;
    }
    setAPIKeyStored(key && !key->isEmpty());
    setAPIKeyDraft(key.value_or(QString()));
    // A key typed and not kept is no longer in the field: there is nothing left to lose.
    m_appState->unsavedAccount().clear(unsavedKeyPiece);
}

// An empty field means removal, and blanks alone count as empty. The flag is set after the keyring
// call has returned, so a call that throws skips it and the flag keeps matching what is stored.
// The trimmed text is saved, while the field keeps what was typed.
void SettingsViewModel::saveAPIKey()
{
    const QString trimmed = m_apiKeyDraft.trimmed();
    try {
        if (trimmed.isEmpty()) {
            m_appState->keychain().deleteItem(AIRequestRouter::apiKeyAccount());
            setAPIKeyStored(false);
        } else {
            m_appState->keychain().save(trimmed, AIRequestRouter::apiKeyAccount());
            setAPIKeyStored(true);
        }
        // Reached after a successful save or removal, so an earlier failure no longer shows.
        setAPIKeyFailure({});
        m_appState->unsavedAccount().clear(unsavedKeyPiece);
    } catch (const KeychainError& error) {
        // The stored state stays as it was, and so does what the key field shows; the failure is said.
        setAPIKeyFailure(error.message() + u' ' + error.suggestion().value_or(QString()));
        // A key typed and not kept is lost at quit; a removal that failed leaves the stored key as
        // it was, which a quit does not change.
        if (!trimmed.isEmpty()) {
            // The reason goes into the account's entry, which is read away from the key field. The
            // message beside the field carries the suggestion instead.
            const QString reason = error.reason().isEmpty() ? QString() : u' ' + error.reason();
            m_appState->unsavedAccount().report(
                unsavedKeyPiece,
                {error.message() + reason + u" Save it again in Settings, or quit and lose it."_s, {}});
        }
    }
}

void SettingsViewModel::setAPIKeyFailure(const QString& failure)
{
    if (m_apiKeyFailure == failure)
        return;
    m_apiKeyFailure = failure;
    Q_EMIT apiKeyFailureChanged();
}

// The current source.

QString SettingsViewModel::sourceSymbolName() const
{
    // The filled cloud is kept for the private cloud; both other cloud sources share the outlined
    // one, so the symbol alone shows the difference in privacy.
    switch (m_appState->router().chatSource().kind) {
    case ChatSource::Kind::zaravelCloud:
        return u"cloud.fill"_s;
    case ChatSource::Kind::customCloud:
    case ChatSource::Kind::ollamaCloud:
        return u"cloud"_s;
    case ChatSource::Kind::thisMac:
        return u"laptopcomputer"_s;
    case ChatSource::Kind::network:
        return u"desktopcomputer"_s;
    case ChatSource::Kind::notConfigured:
        return u"questionmark.circle"_s;
    }
    return u"questionmark.circle"_s;
}

// A custom service's model name is read from the settings, the private cloud's from the router,
// and the others' from the source itself. All of them pass through the same display name function,
// so a model is named alike whichever source runs it.
QString SettingsViewModel::currentModelLine() const
{
    const AIRequestRouter& router = m_appState->router();
    const ChatSource source = router.chatSource();
    switch (source.kind) {
    case ChatSource::Kind::zaravelCloud:
        return u"Private cloud · "_s + AIRequestRouter::modelDisplayName(router.privateCloudModel());
    case ChatSource::Kind::customCloud:
        return AIRequestRouter::modelDisplayName(m_appState->settings().model());
    case ChatSource::Kind::ollamaCloud:
    case ChatSource::Kind::thisMac:
    case ChatSource::Kind::network:
        return AIRequestRouter::modelDisplayName(source.model);
    case ChatSource::Kind::notConfigured:
        return u"No model yet"_s;
    }
    return u"No model yet"_s;
}

// The wording has to follow the source exactly, since users decide from it what to send. The two
// sources whose operator can read the messages say so outright.
QString SettingsViewModel::privacyDescription() const
{
    const AIRequestRouter& router = m_appState->router();
    const ChatSource source = router.chatSource();
    switch (source.kind) {
    case ChatSource::Kind::zaravelCloud:
        return u"Encrypted on this computer to a sealed server whose hardware this computer checked first."_s;
    case ChatSource::Kind::customCloud:
        return u"Your own AI service at "_s + source.host
               + u". Not private: whoever runs it can read what you send."_s;
    case ChatSource::Kind::ollamaCloud:
        return u"Runs in Ollama's cloud, not on this computer. Not private: whoever runs it can read what you send."_s;
    case ChatSource::Kind::thisMac:
        return u"Running on this computer"_s;
    case ChatSource::Kind::network: {
        // Being on the network does not by itself say whether the traffic is encrypted. The
        // router's notice decides between the two sentences, and without that notice no claim
        // about encryption is made.
        const std::optional<PrivacyNotice> notice = router.privacyNotice();
        if (notice && notice->kind == PrivacyNotice::Kind::unencryptedOnNetwork)
            return u"Running on "_s + source.host + u", unencrypted on your network"_s;
        return u"Running on "_s + source.host + u", on your network"_s;
    }
    case ChatSource::Kind::notConfigured:
        return u"Set up a model below to get started."_s;
    }
    return u"Set up a model below to get started."_s;
}

bool SettingsViewModel::isServerInUse(const QString& host) const
{
    const QUrl url(m_appState->settings().baseURLString(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // One computer however its name is written: the list gives it in its letters ("bürö-pc.local"),
    // a parsed address in IDNA form, a typed one in any letter case, with or without ".local".
    return UrlHost::sameLocalHost(url.host(), host);
}

// Choosing where replies run.

void SettingsViewModel::setModelCapabilitySummary(std::optional<QString> summary)
{
    if (m_modelCapabilitySummary == summary)
        return;
    m_modelCapabilitySummary = std::move(summary);
    Q_EMIT modelCapabilitySummaryChanged();
}

// Asks the server what the chosen model can do and turns the answer into one line. The old line
// stays on show while the question runs. With no model or no address there is nobody to ask, so
// the line is removed at once.
void SettingsViewModel::refreshCapabilitySummary()
{
    const QString model = m_appState->settings().model();
    const QString baseURL = m_appState->settings().baseURLString();
    if (model.isEmpty() || baseURL.isEmpty()) {
        setModelCapabilitySummary(std::nullopt);
        return;
    }
    // Each call asks anew, unless the same question is still in flight: its answer serves this call
    // too. An answer for a model no longer chosen is dropped when it arrives.
    const std::pair<QString, QString> question{model, baseURL};
    // Model and address together identify a question. The same model on another server is a new
    // question, as the answer could differ.
    if (m_capabilityAsking == question)
        return;
    // Set before the task starts, so a second call made straight afterwards already finds it.
    m_capabilityAsking = question;
    Task::start(
        this,
        [model, baseURL](std::stop_token stop) {
            return OllamaNativeProvider::capabilities(model, baseURL, *AppNetwork::session(EgressFeature::aiSetup),
                                                      stop);
        },
        [this, model, question](TaskOutcome<std::optional<QSet<QString>>> outcome) {
            // A question asked later has replaced the mark by now if the model or address changed.
            // Clearing it without this check would let that later question be asked twice.
            if (m_capabilityAsking == question)
                m_capabilityAsking.reset();
            // The user chose another model in the meantime, and this answer must not be shown
            // beside its name.
            if (m_appState->settings().model() != model)
                return;
            // A task that failed and a server that gave no answer are treated alike: both lead to
            // no line, not to a claim that the model can do nothing.
            const std::optional<QSet<QString>> capabilities =
                outcome.succeeded() ? outcome.value() : std::optional<QSet<QString>>();
            if (!capabilities) {
                setModelCapabilitySummary(std::nullopt);
                return;
            }
            // The two halves are decided separately. A model with "tools" and without "vision"
            // reads "Can search the web & use abilities · can't see images".
            setModelCapabilitySummary(
                (capabilities->contains(u"tools"_s) ? u"Can search the web & use abilities"_s
                                                    : u"Can't search or use abilities"_s)
                + u" \u00B7 "_s + (capabilities->contains(u"vision"_s) ? u"sees images"_s : u"can't see images"_s));
        });
}

void SettingsViewModel::setOtherComputerName(const QString& name)
{
    if (m_otherComputerName == name)
        return;
    m_otherComputerName = name;
    Q_EMIT otherComputerNameChanged(name);
}

void SettingsViewModel::setOtherComputerApp(ModelServerApp app)
{
    if (m_otherComputerApp == app)
        return;
    m_otherComputerApp = app;
    Q_EMIT otherComputerAppChanged(app);
}

// Turns the hosted chat off in any case, then points the settings at the local runtime if it is
// ready with a model. If it is not, the address, model and provider name keep their values, so
// nothing names a model that cannot answer yet.
void SettingsViewModel::useThisMac()
{
    SettingsStore& settings = m_appState->settings();
    settings.setHostedChatEnabled(false);
    const LocalModelService::Phase phase = m_appState->localModel().phase();
    if (phase.kind != LocalModelService::Phase::Kind::ready || phase.model.isEmpty())
        return;
    // The runtime's own chat address: http://localhost:11434/v1 in the application.
    settings.setBaseURLString(m_appState->localModel().chatBaseURL());
    // Address and model are written as a pair from one reading of the phase. The capability line
    // is asked for after both, because it reads them back from the settings.
    settings.setModel(phase.model);
    settings.setProviderName(u"This computer"_s);
    refreshCapabilitySummary();
}

// Used for the first model of a finished search as well as for one picked by hand. When the typed
// name gives no address, the server address and provider name stay, and the model is set for the
// server already in the settings.
void SettingsViewModel::useChosenServer(const QString& model)
{
    SettingsStore& settings = m_appState->settings();
    settings.setHostedChatEnabled(false);
    if (const std::optional<QString> address =
            ModelServerBrowser::normalizedBaseURL(m_otherComputerName, m_otherComputerApp)) {
        settings.setBaseURLString(*address);
        const QString appName = m_otherComputerApp == ModelServerApp::ollama    ? u"Ollama"_s
                                : m_otherComputerApp == ModelServerApp::lmStudio ? u"LM Studio"_s
                                                                                 : u"Something else"_s;
        // Combines the app with the name as typed: LM Studio and "studio" give "LM Studio on
        // studio".
        settings.setProviderName(appName + u" on "_s + m_otherComputerName);
    }
    settings.setModel(model);
    refreshCapabilitySummary();
}

// Encryption is checked first: until the relay is known to be encrypted, the cloud counts as not
// sealed even if it is switched on. After that it is either in use or merely available.
SettingsViewModel::PrivateCloudState SettingsViewModel::privateCloudState() const
{
    if (!m_appState->settings().hostedRelayEncrypted())
        return PrivateCloudState::notSealedYet;
    return m_appState->router().usesPrivateCloud() ? PrivateCloudState::inUse : PrivateCloudState::available;
}

// True when the private cloud is switched on and encrypted, yet the router sends chats elsewhere.
// All three must hold; with the switch off, another source is simply the user's choice and nothing
// is overridden.
bool SettingsViewModel::privateCloudOverridden() const
{
    const SettingsStore& settings = m_appState->settings();
    return settings.hostedChatEnabled() && settings.hostedRelayEncrypted()
        && m_appState->router().chatSource().kind != ChatSource::Kind::zaravelCloud;
}

// Switches the private cloud on again after a refusal. It does nothing when the relay is not
// sealed or the user added a service of their own, since trying again changes neither.
void SettingsViewModel::retryPrivateCloud()
{
    AIRequestRouter& router = m_appState->router();
    const PrivateCloudStatus status = router.privateCloudStatus();
    if (status.kind == PrivateCloudStatus::Kind::relayNotSealed || status.kind == PrivateCloudStatus::Kind::ownServiceAdded)
        return;
    // The refusal and the model's verified attestation are dropped together, before the hosted
    // chat is switched on, so the new attempt does not start from the earlier result.
    if (router.lastEnclaveRefusal()) {
        router.forgetVerifiedAttestation(router.privateCloudModel());
        router.setLastEnclaveRefusal(std::nullopt);
    }
    m_appState->settings().setHostedChatEnabled(true);
}

// The General pane's settings.

bool SettingsViewModel::showMenuBarIcon() const { return m_appState->settings().showMenuBarIcon(); }
// This setter and those below emit nothing themselves. The store announces a change, and the
// connections made in the constructor pass it on, so a signal here would reach the views twice.
void SettingsViewModel::setShowMenuBarIcon(bool show) { m_appState->settings().setShowMenuBarIcon(show); }
AppAppearance SettingsViewModel::appearance() const { return m_appState->settings().appearance(); }
void SettingsViewModel::setAppearance(AppAppearance appearance) { m_appState->settings().setAppearance(appearance); }
QString SettingsViewModel::galleryBackdrop() const { return m_appState->settings().galleryBackdrop(); }
void SettingsViewModel::setGalleryBackdrop(const QString& backdrop)
{
    m_appState->settings().setGalleryBackdrop(backdrop);
}
bool SettingsViewModel::reduceAnimation() const { return m_appState->settings().reduceAnimation(); }
void SettingsViewModel::setReduceAnimation(bool reduce) { m_appState->settings().setReduceAnimation(reduce); }
ChatTextSize SettingsViewModel::chatTextSize() const { return m_appState->settings().chatTextSize(); }
void SettingsViewModel::setChatTextSize(ChatTextSize size) { m_appState->settings().setChatTextSize(size); }
ShortcutPreset SettingsViewModel::chatShortcut() const { return m_appState->settings().chatShortcut(); }
ShortcutPreset SettingsViewModel::pushToTalkShortcut() const { return m_appState->settings().pushToTalkShortcut(); }

// Returns a sentence when the choice is refused and nothing when it was taken. The two shortcuts
// may not share a key, but both may be disabled, so that value skips the comparison. A refusal
// comes before anything is written, which keeps the old shortcut working.
std::optional<QString> SettingsViewModel::setChatShortcut(ShortcutPreset preset)
{
    if (preset != ShortcutPreset::disabled && preset == pushToTalkShortcut())
        return label(preset) + u" is already the push-to-talk shortcut. Choose another key to show or hide "_s
               + QString::fromUtf16(Constants::displayName) + u", or change push to talk first."_s;
    m_appState->settings().setChatShortcut(preset);
    // Saved first and registered second, so the registration finds the new value in the settings.
    applyShortcuts();
    return std::nullopt;
}

// The same rule from the other side: each setter compares with the other shortcut's saved value,
// which together keeps the two from being set to one key here.
std::optional<QString> SettingsViewModel::setPushToTalkShortcut(ShortcutPreset preset)
{
    if (preset != ShortcutPreset::disabled && preset == chatShortcut())
        return label(preset) + u" already shows or hides "_s + QString::fromUtf16(Constants::displayName)
               + u". Choose another key for push to talk."_s;
    m_appState->settings().setPushToTalkShortcut(preset);
    applyShortcuts();
    return std::nullopt;
}

// The signal goes out after each registration, even if the errors are the same as before. The
// error text is not kept here; views read it again through shortcutError.
void SettingsViewModel::applyShortcuts()
{
    m_appState->applyShortcuts();
    Q_EMIT shortcutErrorChanged();
}

std::optional<QString> SettingsViewModel::shortcutError() const
{
    // Each shortcut's refusal once, the chat's first; a session without hot keys is said once.
    const GlobalShortcutService& shortcuts = m_appState->shortcuts();
    QStringList messages;
    // The list holds pointers, so the errors are looked at in place. Messages are compared by
    // their text: the same refusal for both shortcuts gives one line, two different ones give two
    // lines with the chat's on top.
    for (const std::optional<ShortcutError>* error : {&shortcuts.chatError(), &shortcuts.pushToTalkError()}) {
        if (*error && !messages.contains((*error)->message()))
            messages.append((*error)->message());
    }
    if (messages.isEmpty())
        return std::nullopt;
    return messages.join(u'\n');
}

// The login item.

bool SettingsViewModel::launchAtLoginOn() const
{
    // Any state other than on shows as a switch that is off.
    return m_appState->launchAtLogin().state() == LaunchAtLoginService::State::on;
}

// Gives no result. Success or failure arrives through the service's signals, after which
// launchAtLoginOn and launchAtLoginMessage have the new values.
void SettingsViewModel::setLaunchAtLogin(bool enabled) { m_appState->launchAtLogin().setEnabled(enabled); }

std::optional<QString> SettingsViewModel::launchAtLoginMessage() const
{
    return m_appState->launchAtLogin().lastError();
}

// The button needs a page to open, a remedy that lies on that page, and an error that is still
// showing. If one is missing, the button would lead nowhere or answer a problem nobody sees.
bool SettingsViewModel::showsOpenLoginItems() const
{
    return desktopHasLoginItemsPage
           && m_appState->launchAtLogin().remedy() == LaunchAtLoginService::Remedy::openLoginItems
           && m_appState->launchAtLogin().lastError().has_value();
}

// Notifications.

NotificationService::AuthorizationStatus SettingsViewModel::notificationStatus() const
{
    return m_appState->notifications().status();
}

QString SettingsViewModel::notificationValueText() const
{
    using Status = NotificationService::AuthorizationStatus;
    switch (notificationStatus()) {
    // Provisional and ephemeral permission let notifications through as well, so they read as
    // allowed.
    case Status::authorized:
    case Status::provisional:
    case Status::ephemeral:
        return u"Allowed"_s;
    case Status::notDetermined:
        return u"Not requested"_s;
    case Status::denied:
        return u"Off"_s;
    }
    return u"Off"_s;
}

// Picks the extra rows below the status. Once notifications are allowed in any form there is
// nothing left for the user to do, so no rows are shown.
SettingsViewModel::NotificationRows SettingsViewModel::notificationRows() const
{
    using Status = NotificationService::AuthorizationStatus;
    switch (notificationStatus()) {
    case Status::denied:
        return NotificationRows::denied;
    case Status::notDetermined:
        return NotificationRows::notDetermined;
    case Status::authorized:
    case Status::provisional:
    case Status::ephemeral:
        return NotificationRows::none;
    }
    return NotificationRows::none;
}

bool SettingsViewModel::showsOpenNotificationSettings() const
{
    return desktopHasNotificationSettingsPage && notificationRows() == NotificationRows::denied;
}

void SettingsViewModel::allowNotifications()
{
    // Queued, so the caller returns before the question is asked, and the view model is checked
    // again when the call runs. The application is activated before the permission is requested.
    QMetaObject::invokeMethod(
        this,
        [weak = QPointer<SettingsViewModel>(this)] {
            SettingsViewModel* const self = weak.data();
            if (!self)
                return;
            self->m_appState->windows().activateApplication();
            self->m_appState->notifications().ensureAuthorization();
        },
        Qt::QueuedConnection);
}

void SettingsViewModel::openNotificationSettings() { m_appState->notifications().openSystemSettings(); }

// Starts a search whose first model will be used by the handler in the constructor. A name that
// gives no address starts nothing and leaves the flag down.
void SettingsViewModel::findModels()
{
    m_browser->setAppHint(m_otherComputerApp == ModelServerApp::ollama     ? u"Ollama"_s
                          : m_otherComputerApp == ModelServerApp::lmStudio ? u"LM Studio"_s
                                                                           : u"the model app"_s);
    const std::optional<QString> address = ModelServerBrowser::normalizedBaseURL(m_otherComputerName, m_otherComputerApp);
    if (!address)
        return;
    // Raised before the probe, because an address refused at once can end the probe inside the
    // call. Raised afterwards, the flag would stay up and a later list would be taken for this
    // search.
    m_findingModels = true;
    m_browser->probe(*address);
}

// Lists the models of the server in the settings, not of the name typed in the search field. It
// does not raise the search flag, so by itself it fills the list without changing the chosen
// model.
void SettingsViewModel::refreshModelChoices()
{
    const QString address = m_appState->settings().baseURLString();
    if (address.trimmed().isEmpty())
        return;
    // The list of this address is already being asked for.
    if (m_modelChoicesAsking == address && m_browser->state().kind == ModelServerBrowser::State::Kind::searching)
        return;
    // Noted before the probe starts, so an answer that comes inside the call still finds the mark
    // and lifts it.
    m_modelChoicesAsking = address;
    // The address in use is a computer the user chose only when it is another computer's.
    const bool chosen = m_appState->router().chatSource().kind == ChatSource::Kind::network;
    m_browser->probe(address, chosen ? ModelServerBrowser::Asked::chosenComputer : ModelServerBrowser::Asked::addressInUse);
}

NetworkComputerBrowser& SettingsViewModel::networkBrowser()
{
    // Made when the list is first needed: an idle browser asks nothing of the network.
    if (!m_networkBrowser)
        m_networkBrowser = new NetworkComputerBrowser(m_discovery, m_appState->clock(), {}, this);
    return *m_networkBrowser;
}

void SettingsViewModel::setConnectionTest(const ConnectionTestState& state)
{
    if (m_connectionTest == state)
        return;
    m_connectionTest = state;
    Q_EMIT connectionTestChanged();
}

// The typed key is saved before the configuration is taken, so that the test is made with what the
// field holds now. A key the keyring refuses does not stop the test; that failure has its own
// message beside the field.
void SettingsViewModel::testConnection()
{
    setConnectionTest({ConnectionTestState::Kind::testing, {}});
    saveAPIKey();
    const AIConfiguration configuration = m_appState->router().customConfiguration();
    // The task works on a copy of the configuration, so edits made while it runs do not affect it.
    // It reaches the provider through a pointer and does not use this object.
    OpenAICompatibleProvider* provider = &m_appState->router().provider();
    Task::start(
        this,
        [provider, configuration](std::stop_token stop) -> std::optional<QString> {
            // Turns each exception into text: no text means success. Errors written for users keep
            // their own message, and others become one general sentence.
            try {
                provider->testConnection(configuration, stop);
                return std::nullopt;
            } catch (const UserPresentableError& error) {
                return error.message();
            } catch (...) {
                return u"Connection failed."_s;
            }
        },
        [this](TaskOutcome<std::optional<QString>> outcome) {
            // A task that did not run to its end, for instance because it was stopped, counts as a
            // failed test and not as a success.
            const std::optional<QString> failure =
                outcome.succeeded() ? outcome.value() : std::optional<QString>(u"Connection failed."_s);
            setConnectionTest(failure ? ConnectionTestState::failure(*failure)
                                      : ConnectionTestState{ConnectionTestState::Kind::success, {}});
        });
}

// The app lock.

bool SettingsViewModel::isLocked() const { return m_appState->appLock().isLocked(); }

// Runs `action` at once when nothing is locked; otherwise it asks for an unlock and lets the
// outcome choose between `action` and `refused`. Both may be empty. The wait is tied to
// `receiver`, so if that object goes first, neither is called.
void SettingsViewModel::runUnlocked(QObject* receiver, std::function<void()> action, std::function<void()> refused,
                                    UnlockNeed need)
{
    AppLockService& lock = m_appState->appLock();
    if (!lock.isLocked()) {
        if (action)
            action();
        return;
    }
    // One answer per request: the first attempt that ends after this call decides.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        &lock, &AppLockService::unlockFinished, receiver ? receiver : this,
        [connection, need, lock = &lock, action = std::move(action),
         refused = std::move(refused)](AppLockService::UnlockOutcome outcome) {
            // Local copies keep both callbacks alive while one of them runs, whatever happens to
            // the connection that holds the captured ones.
            const std::function<void()> run = action;
            const std::function<void()> refuse = refused;
            // Disconnected before a callback runs, so an unlock attempt started from inside it
            // cannot answer this request a second time. The connection is shared because its
            // handle is not known until connect has returned.
            QObject::disconnect(*connection);
            // The reported outcome is not enough by itself: the app may have been locked again by
            // the time this runs, so the lock is asked too.
            const bool unlocked = outcome == AppLockService::UnlockOutcome::unlocked && !lock->isLocked();
            // The user proved who they are, but the key could not be had. That is enough for an
            // action that needs just the proof; with any other need, the same outcome leads to
            // `refused`.
            const bool authenticated = outcome == AppLockService::UnlockOutcome::keyUnavailable;
            if (unlocked || (need == UnlockNeed::authenticated && authenticated)) {
                if (run)
                    run();
            } else if (refuse) {
                refuse();
            }
        });
    // Nothing starts when an attempt already runs (the curtain's): its end answers this request.
    lock.unlock();
}

QString SettingsViewModel::notesLockedSentence()
{
    return u"Unlock "_s + QString::fromUtf16(Constants::displayName) + u" to change your notes."_s;
}

QString SettingsViewModel::instructionsLockedSentence()
{
    return u"Unlock "_s + QString::fromUtf16(Constants::displayName) + u" to change your instructions."_s;
}

// Returns true when nothing is left to delete, which includes having no repository. A locked app
// or a failed deletion gives false.
bool SettingsViewModel::deleteAllChats()
{
    if (isLocked())
        return false;
    ChatViewModel* chat = m_appState->chatViewModel();
    if (chat) {
        // The running reply is stopped and a ghost chat ended before the store is emptied, so
        // neither is still going on when the conversations disappear.
        chat->stopResponding();
        if (chat->isGhost())
            chat->endGhostChat();
    }
    if (ConversationRepository* repository = m_appState->repository()) {
        try {
            repository->deleteAll();
        } catch (const DeletionError& failure) {
            // Every conversation stays, and the chat as it was.
            setDeletionFailure(failure);
            return false;
        }
    }
    // Reached when the deletion went through: an old failure is cleared first, and the chat then
    // moves to a fresh conversation instead of showing one that no longer exists.
    setDeletionFailure(std::nullopt);
    if (chat)
        chat->newConversation();
    return true;
}

// The deletions of chats, documents and notes share this one value, so it describes the latest
// attempt. A later success clears the message an earlier failure left.
void SettingsViewModel::setDeletionFailure(const std::optional<DeletionError>& failure)
{
    if (m_deletionFailure == failure)
        return;
    m_deletionFailure = failure;
    Q_EMIT deletionFailureChanged();
}

// Deletes the records in one call with the whole list, so one failure is reported for all of them.
// Without a repository there are no records, and that counts as done.
bool SettingsViewModel::deleteAllDocumentRecords()
{
    if (isLocked())
        return false;
    ConversationRepository* repository = m_appState->repository();
    if (!repository)
        return true;
    try {
        repository->deleteDocuments(repository->context().documents());
    } catch (const DeletionError& failure) {
        setDeletionFailure(failure);
        return false;
    }
    setDeletionFailure(std::nullopt);
    return true;
}

bool SettingsViewModel::clearMemoryNotes()
{
    if (isLocked())
        return false;
    MemoryStore& memory = m_appState->memory();
    const bool cleared = memory.clear();
    // Taken from the store whether or not clearing worked, so the message follows what the store
    // reports now.
    setDeletionFailure(memory.deletionFailure());
    return cleared;
}

// Allows one replacement at a time: a second call while the first runs is ignored. The flag is
// raised before the task starts and lowered when its outcome arrives, whichever way it ended.
void SettingsViewModel::resetIdentifiers()
{
    if (m_isResettingIdentifiers)
        return;
    m_isResettingIdentifiers = true;
    Q_EMIT isResettingIdentifiersChanged(true);
    // A replacement function set on this object is used in place of the real one. Both follow the
    // same rule: text means a problem to show, no text means success.
    IdentifierRotation rotate = m_rotateIdentifiers ? m_rotateIdentifiers : IdentifierRotation([](std::stop_token stop) {
        return CredentialRotation().rotateServiceCredentials(stop);
    });
    // The function is copied into the task, so it stays valid even if the member is set to another
    // one meanwhile.
    Task::start(
        this, [rotate](std::stop_token stop) { return rotate(stop); },
        [this](TaskOutcome<std::optional<QString>> outcome) {
            // "Replaced" only when the replacement ran to its end and reported no problem: a
            // replacement that failed or was stopped says so.
            if (outcome.wasCancelled())
                m_identityResetNotice = u"Replacing the identifiers was stopped before it finished. Try again."_s;
            else if (!outcome.succeeded())
                m_identityResetNotice = u"The identifiers could not be replaced. Try again in a moment."_s;
            else
                m_identityResetNotice = outcome.value().value_or(u"Replaced. "_s
                                                                 + QString::fromUtf16(Constants::displayName)
                                                                 + u" looks like a new install to every service."_s);
            // The notice is announced before the flag is lowered, so a view that reacts to the end
            // of the replacement already finds its result.
            Q_EMIT identityResetNoticeChanged();
            m_isResettingIdentifiers = false;
            Q_EMIT isResettingIdentifiersChanged(false);
        });
}

// A keyring that cannot be read gives the same answer as one without a key. Callers that need to
// tell the two apart cannot do it from this value.
std::optional<QString> SettingsViewModel::storedSearchKey() const
{
    try {
        return m_appState->keychain().read(WebAccessService::searchKeyAccount());
    } catch (const KeychainError&) {
        return std::nullopt;
    }
}

bool SettingsViewModel::hasOwnSearchKey() const
{
    return m_appState->web().hasOwnSearchKey();
}

int SettingsViewModel::builtInSearchesRemaining() const
{
    return m_appState->web().builtInSearchesRemaining();
}

std::optional<QString> SettingsViewModel::dataKeyFile() const
{
    // The vault's store was chosen once for the process when the state checked the key.
    return LocalDataVault::keychain().itemsFile();
}

bool SettingsViewModel::hasBuiltInSearch() const { return m_appState->web().hasBuiltInSearch(); }

// Checks the key in a task, updates the account of unsaved keys with the outcome, and then tells
// the caller. `done` gets nothing on success and a sentence on failure. It must hold a function,
// since it is called without a check.
void SettingsViewModel::verifySearchKey(const QString& key, QObject* receiver,
                                        std::function<void(std::optional<QString>)> done)
{
    // A check set on this object takes the place of the web service's own.
    SearchKeyCheck check = m_checkSearchKey;
    if (!check) {
        // The service outlives every task: running tasks are stopped before the state goes.
        WebAccessService* web = &m_appState->web();
        check = [web](const QString& candidate, std::stop_token stop) -> std::optional<QString> {
            // The service reports a failure as an error object; just its message travels on.
            // Keyring errors are not caught here and reach the handler below as exceptions.
            const std::optional<WebAccessError> error = web->testSearchKey(candidate, stop);
            return error ? std::optional<QString>(error->message()) : std::nullopt;
        };
    }
    // Delivered to this view model, which keeps the account, and handed to `receiver` while it lives.
    Task::start(
        this, [check, key](std::stop_token stop) { return check(key, stop); },
        [this, receiver = QPointer<QObject>(receiver), key,
         done = std::move(done)](TaskOutcome<std::optional<QString>> outcome) {
            std::optional<QString> failure;
            std::optional<QString> unsaved;
            try {
                // Read inside the try because a task that ended with an exception throws it again
                // at this point, which lets one place word the different failures.
                failure = outcome.value();
            } catch (const KeychainError& error) {
                // The text beside the field ends with the suggestion, while the account's text
                // below ends with what is lost on quitting.
                failure = searchKeyRefused(error) + u' ' + error.suggestion().value_or(QString());
                // A key typed and not kept is lost at quit; a removal that failed leaves the stored
                // key as it was, which a quit does not change.
                if (error.kind() == KeychainError::Kind::saveFailed && !key.trimmed().isEmpty()) {
                    const QString reason = error.reason().isEmpty() ? QString() : u' ' + error.reason();
                    unsaved = searchKeyRefused(error) + reason + u" Save it again in Settings, or quit and lose it."_s;
                }
            } catch (...) {
                // A check that ended some other way failed as a search that did not come back.
                failure = WebAccessError::searchFailed().message();
            }
            // Done before the caller is told and regardless of whether `receiver` still lives, so
            // closing the pane during a check does not lose the warning about an unsaved key.
            if (m_unsaved) {
                // Any other end leaves no key the keyring refused in the field.
                if (unsaved)
                    m_unsaved->report(unsavedSearchKeyPiece, {*unsaved, {}});
                else
                    m_unsaved->clear(unsavedSearchKeyPiece);
            }
            if (receiver)
                done(failure);
        });
}

// Clears the search key's entry and nothing else: the stored key and the AI service key's entry
// stay as they are.
void SettingsViewModel::forgetSearchKeyDraft()
{
    if (m_unsaved)
        m_unsaved->clear(unsavedSearchKeyPiece);
}

// Returns nothing when the edit was taken and otherwise the sentence to show. The store decides
// whether the text is acceptable; this method puts its outcome into words.
std::optional<QString> SettingsViewModel::editMemoryNote(const QUuid& id, const QString& text)
{
    // While locked the notes are neither read nor written: an edit accepted now would be lost.
    if (isLocked())
        return notesLockedSentence();
    MemoryStore& memory = m_appState->memory();
    switch (memory.editFact(id, text)) {
    case MemoryStore::EditOutcome::edited:
        return std::nullopt;
    case MemoryStore::EditOutcome::emptyText:
        return u"A note can't be empty. To remove it, use its Forget button."_s;
    case MemoryStore::EditOutcome::sameAsAnotherNote:
        return u"Another note already says this, so this one was left as it was."_s;
    case MemoryStore::EditOutcome::noSuchNote:
        // The note went while it was being edited (forgotten in a chat, say): the edited text is
        // kept as a note of its own rather than thrown away.
        if (memory.record(text))
            return std::nullopt;
        // The note is gone and its text was not recorded either, so the user gets the same
        // sentence as for an empty edit.
        return u"A note can't be empty. To remove it, use its Forget button."_s;
    }
    return std::nullopt;
}

// The lock is the one refusal that comes back as a sentence; otherwise the text is handed to the
// store and the answer is empty.
std::optional<QString> SettingsViewModel::addMemoryNote(const QString& text)
{
    if (isLocked())
        return notesLockedSentence();
    m_appState->memory().record(text);
    return std::nullopt;
}

bool SettingsViewModel::forgetMemoryNote(const QUuid& id)
{
    if (isLocked())
        return false;
    MemoryStore& memory = m_appState->memory();
    // The result and the failure are read separately: the result goes to the caller, and the
    // failure goes to the shared message, which this call also clears if the store reports none.
    const bool deleted = memory.deleteFact(id);
    setDeletionFailure(memory.deletionFailure());
    return deleted;
}

// The restart itself is a function supplied from outside. Until one is set, the call does nothing.
void SettingsViewModel::quitAndReopen()
{
    if (m_relaunch)
        m_relaunch();
}
