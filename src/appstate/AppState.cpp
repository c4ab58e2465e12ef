#include "appstate/AppState.h"

#include "agent/DesktopActionService.h"
#include "agent/GroundingRules.h"
#include "agent/MemoryStore.h"
#include "agent/ScreenGlanceService.h"
#include "agent/SystemPromptStore.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/AppAppearance.h"
#include "app/ChatMessage.h"
#include "app/ConversationRetention.h"
#include "app/ImportedDocument.h"
#include "app/KeychainError.h"
#include "app/ModelContext.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "app/ShortcutPreset.h"
#include "app/UnsavedAccount.h"
#include "appstate/WindowPort.h"
#include "chat/ToolActivityLine.h"
#include "companion/CompanionArtStore.h"
#include "companion/CompanionFrameCache.h"
#include "companion/CompanionViewModel.h"
#include "documents/DocumentImportService.h"
#include "documents/PDFExtractionService.h"
#include "documents/TextExtractionService.h"
#include "localai/LocalModelService.h"
#include "network/AppNetwork.h"
#include "platform/appearance/PortalColorSchemeSource.h"
#include "platform/hotkeys/FakeGlobalHotKeys.h"
#include "platform/hotkeys/X11GlobalHotKeys.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "privatecloud/VeniceMeasurementLists.h"
#include "providers/AIRequestRouter.h"
#include "store/ChatStoreLocation.h"
#include "store/ChatStoreMove.h"
#include "store/ConversationRepository.h"
#include "store/InterruptedSaves.h"
#include "store/KeychainService.h"
#include "store/LegacyMigrations.h"
#include "store/LocalDataEraser.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "store/SealedDataProbe.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "support/MainThreadDeleter.h"
#include "system/BreadcrumbFile.h"
#include "system/Clipboard.h"
#include "system/BugReportService.h"
#include "system/CrashHandler.h"
#include "system/CrashReportService.h"
#include "system/GlobalShortcutService.h"
#include "system/LaunchAtLoginService.h"
#include "system/SetupBreadcrumbs.h"
#include "system/UpdateService.h"
#include "system/VoiceBreadcrumbs.h"
#include "voice/AudioPermissionService.h"
#include "voice/DesktopAudioAccess.h"
#include "voice/MicrophoneDevices.h"
#include "voice/PocketSphinxRecognizer.h"
#include "voice/PopSound.h"
#include "voice/QtAudioCaptureEngine.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/SilentSpeechSynthesizer.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QProcess>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs `read` on the main thread (at once when already there) and gives its answer; the empty
// answer when the main thread is gone.
template <typename Read>
auto readOnMainThread(Read read) -> std::invoke_result_t<Read>
{
    try {
        return MainThread::call(std::move(read), std::stop_token{});
    } catch (const std::exception&) {
        return {};
    }
}

const QString didDecideWhatChangedKey = u"didDecideWhatChangedNotice.v1"_s;
const QString showWhatChangedKey = u"showWhatChangedNotice.v1"_s;
const QString resetOnboardingArgument = u"--reset-onboarding"_s;
const QString simulateFreshSetupArgument = u"--simulate-fresh-setup"_s;

QString displayName() { return QString::fromUtf16(Constants::displayName); }

}  // namespace

AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_windows(dependencies.windows),
      m_defaults(dependencies.defaults ? std::move(dependencies.defaults)
                                       : std::make_shared<UserDefaultsSettingsRepository>()),
      m_applicationSupport(dependencies.applicationSupport.isEmpty() ? ChatStoreLocation::applicationSupportFolder()
                                                                     : dependencies.applicationSupport),
      m_clock(dependencies.clock ? dependencies.clock : &Clock::system()),
      m_isTestHost(dependencies.isTestHost.value_or(Constants::isRunningUnitTests())),
      m_inMemory(dependencies.inMemory.value_or(m_isTestHost)),
      m_arguments(dependencies.arguments.value_or(QCoreApplication::arguments())),
      m_stepFinished(std::move(dependencies.stepFinished)),
      m_unsaved(std::make_unique<UnsavedAccount>())
{
    Q_ASSERT(m_windows);

    m_bugReports = std::make_unique<BugReportService>(AppNetwork::session(EgressFeature::feedback),
                                                      BugReportService::Options::configured());
    stepFinished(u"bugReports"_s);

    // The flags start as declared: no window on screen, no notice, no observers.
    stepFinished(u"flags"_s);

    if (!m_isTestHost) {
        // Saves that a kill or a power cut ended left their temporary files beside the files they
        // were to replace. This copy holds the data folder's lock and has saved nothing yet, so none
        // is being written: they go before anything is saved again.
        const LocalDataEraser::Result interrupted = InterruptedSaves::removeAll(m_applicationSupport);
        if (!interrupted.removed.isEmpty())
            Log::app().info(u"Removed %1 temporary file(s) of saves that did not finish", interrupted.removed.size());
        stepFinished(u"removeInterruptedSaves"_s);
    }

    LegacyMigrations::Environment environment = LegacyMigrations::Environment::standard();
    environment.applicationSupport = m_applicationSupport;
    LegacyMigrations::migrateFromLegacyBundleIdentifiers(*m_defaults, LocalDataVault::keychain(), environment);
    stepFinished(u"migrateFromLegacyBundleIdentifiers"_s);
    if (!m_isTestHost) {
        checkDataKey();
        stepFinished(u"dataKeyCheck"_s);
    }
    LegacyMigrations::removeExternalCodingEngineData(std::nullopt, *m_defaults, environment);
    stepFinished(u"removeExternalCodingEngineData"_s);

    if (!m_isTestHost) {
        LegacyMigrations::removeDepartedModuleData(std::nullopt, *m_defaults, environment);
        stepFinished(u"removeDepartedModuleData"_s);
        const QStringList sealed = LocalDataVault::sealLeftoverFiles(m_applicationSupport);
        if (!sealed.isEmpty())
            Log::app().info(u"Sealed %1 store(s) an older build left in the clear", sealed.size());
        stepFinished(u"sealLeftoverFiles"_s);
        VeniceMeasurementLists::removeLegacyUnsignedList(moduleFolder());
        stepFinished(u"removeLegacyUnsignedList"_s);
    }

    m_settings = std::make_unique<SettingsStore>(m_defaults, m_unsaved.get());
    stepFinished(u"settings"_s);

    if (!m_isTestHost) {
        decideLocalDataLock();
        stepFinished(u"localDataLockDecision"_s);
    }

    if (m_arguments.contains(resetOnboardingArgument)) {
        m_settings->setOnboardingComplete(false);
        stepFinished(u"resetOnboarding"_s);
    }

    m_keychain = dependencies.makeKeychain
                     ? dependencies.makeKeychain()
                     : std::make_unique<KeychainService>(QString::fromUtf16(Constants::bundleIdentifier));
    stepFinished(u"keychain"_s);

    openStore();
    stepFinished(u"persistence"_s);

    m_router = std::make_unique<AIRequestRouter>(*m_settings, *m_keychain, std::make_unique<OpenAICompatibleProvider>(),
                                                 std::make_unique<OllamaNativeProvider>());
    stepFinished(u"router"_s);

    LocalModelService::Environment localModelEnvironment;
    if (dependencies.localModelEnvironment) {
        localModelEnvironment = std::move(*dependencies.localModelEnvironment);
    } else {
        localModelEnvironment = LocalModelService::Environment::system();
        localModelEnvironment.dataFolder = m_applicationSupport;
        // The setup's log and the runtime's own log, where Delete All Local Data looks for them.
        localModelEnvironment.setupLogPath = SetupBreadcrumbs::logFilePath(m_applicationSupport);
        localModelEnvironment.runtimeLogPath = BreadcrumbFile::logPath(m_applicationSupport, u"local-ai-runtime.log"_s);
        localModelEnvironment.simulateFreshSetup = m_arguments.contains(simulateFreshSetupArgument);
        localModelEnvironment.breadcrumb = [log = SetupBreadcrumbs::logFilePath(m_applicationSupport)](
                                               const QString& line) { SetupBreadcrumbs::write(line, log); };
        if (m_isTestHost)
            localModelEnvironment.refreshAtStart = false;
    }
    m_localModel = std::make_unique<LocalModelService>(*m_settings, AppNetwork::session(EgressFeature::aiSetup),
                                                       std::move(localModelEnvironment));
    m_router->setLocalModel(m_localModel.get());
    // Installing the image model makes the router look for an image fallback again.
    m_localModel->setOnVisionSidecarInstalled([router = QPointer<AIRequestRouter>(m_router.get())] {
        if (AIRequestRouter* target = router.data())
            target->setVisionFallbackCache({});
    });
    stepFinished(u"localModel"_s);

    // The permissions are read when first used, not here: reading them loads the sound system and
    // asks the sound server, and the main window does not show them.
    m_permissions = std::make_unique<AudioPermissionService>();
    if (dependencies.readPermissions) {
        m_permissions->setReader([this, read = std::move(dependencies.readPermissions)] {
            microphones();
            m_permissionsRead = true;
            return read();
        });
    } else if (!m_isTestHost) {
        // This desktop's meaning of the two permissions. Test programs keep the stand-in that grants
        // a request at once, so that they depend on no sound server and no installed model. The
        // microphones come first: the sound system's device watch starts on the main thread before
        // a capture worker asks for a device (a capture is always preceded by a permission check).
        m_permissions->setReader([this] {
            microphones();
            m_permissionsRead = true;
            return DesktopAudioAccess::read();
        });
        m_permissions->setRequester([this](AudioPermissionService::Permission permission) {
            microphones();
            return DesktopAudioAccess::request(permission);
        });
        m_permissions->setSettingsOpener(&DesktopAudioAccess::openSettings);
    }
    stepFinished(u"permissions"_s);

    m_speech = std::make_unique<SpeechRecognitionService>(*m_permissions);
    m_speech->setPreferredDeviceUID([settings = QPointer<SettingsStore>(m_settings.get())]() -> std::optional<QString> {
        const SettingsStore* store = settings.data();
        return store ? store->microphoneUID() : std::nullopt;
    });
    // Each push-to-talk step goes to the voice log. Test programs record nothing: they get no
    // recogniser and no engine, so that they depend on no sound server and no installed model.
    m_speech->setBreadcrumbWriter([log = VoiceBreadcrumbs::logFilePath(m_applicationSupport)](const QString& line) {
        VoiceBreadcrumbs::write(line, log);
    });
    if (!m_isTestHost) {
        m_speech->setRecognizerFactory([] { return PocketSphinxRecognizer::forLocale(QLocale()); });
        m_speech->setEngineFactory([]() -> std::shared_ptr<AudioCaptureEngine> {
            return std::make_shared<QtAudioCaptureEngine>(
                AudioFormat{PocketSphinxRecognizer::sampleRate, 1});
        });
        m_speech->setStartSound(makePopSound());
    }
    stepFinished(u"speech"_s);

    TextToSpeechService::SynthesizerFactory makeSynthesizer = dependencies.makeSpeechSynthesizer;
    if (!makeSynthesizer && m_isTestHost)
        makeSynthesizer = [] { return std::make_unique<SilentSpeechSynthesizer>(); };
    m_tts = std::make_unique<TextToSpeechService>(std::move(makeSynthesizer));
    stepFinished(u"tts"_s);

    m_documentImporter = std::make_unique<DocumentImportService>(std::make_unique<PDFExtractionService>(),
                                                                 std::make_unique<TextExtractionService>(),
                                                                 DocumentImportService::defaultMaxFileSizeBytes);
    stepFinished(u"documentImporter"_s);

    std::unique_ptr<NotificationCenter> notificationCenter;
    if (dependencies.makeNotificationCenter)
        notificationCenter = dependencies.makeNotificationCenter();
    else if (m_isTestHost)
        notificationCenter = std::make_unique<FakeNotificationCenter>();
    else
        notificationCenter = std::make_unique<DBusNotificationCenter>(QDBusConnection::sessionBus(),
                                                                      QString::fromUtf16(Constants::bundleIdentifier));
    m_notifications = std::make_unique<NotificationService>(std::move(notificationCenter));
    stepFinished(u"notifications"_s);
    if (!m_isTestHost) {
        m_notifications->removeAllPendingRequests();
        stepFinished(u"removePendingNotifications"_s);
    }

    // "Match System" follows the desktop's colour scheme, also when it changes while the application
    // runs.
    if (dependencies.makeColorSchemeSource)
        m_colorScheme = dependencies.makeColorSchemeSource();
    else if (!m_isTestHost)
        m_colorScheme = std::make_unique<PortalColorSchemeSource>();
    if (m_colorScheme) {
        const auto follow = [](DesktopColorScheme scheme) {
            switch (scheme) {
            case DesktopColorScheme::dark:
                return setSystemColorScheme(SystemColorScheme::dark);
            case DesktopColorScheme::light:
                return setSystemColorScheme(SystemColorScheme::light);
            case DesktopColorScheme::noPreference:
                return setSystemColorScheme(SystemColorScheme::noPreference);
            }
        };
        follow(m_colorScheme->colorScheme());
        connect(m_colorScheme.get(), &ColorSchemeSource::colorSchemeChanged, this, follow);
    }
    applyAppearance(m_settings->appearance());
    stepFinished(u"applyAppearance"_s);

    m_companionViewModel = std::make_unique<CompanionViewModel>(*m_clock);
    stepFinished(u"companionViewModel"_s);

    // The frame cache lives in the application's data folder, as every other file of the state does.
    m_artStore = std::make_unique<CompanionArtStore>(*m_settings, CompanionArtStore::bundledArtFolder(),
                                                     companionFrameCacheFolder(m_applicationSupport));
    stepFinished(u"artStore"_s);

    if (m_repository) {
        makeChatViewModel();
        stepFinished(u"chatViewModel"_s);
    }

    m_updates = std::make_unique<UpdateService>(*m_defaults, true);
    stepFinished(u"updates"_s);

    // The review reads the reports the crash handler writes in this data folder.
    m_crashReports = std::make_unique<CrashReportService>(*m_settings,
                                                          CrashHandler::reportsDirectory(m_applicationSupport),
                                                          AppNetwork::session(EgressFeature::crashReports));
    stepFinished(u"crashReports"_s);

    m_screenGlance = std::shared_ptr<ScreenGlanceService>(new ScreenGlanceService, MainThreadDeleter());
    stepFinished(u"screenGlance"_s);

    m_memory = std::make_unique<MemoryStore>(*m_settings, bundleFolder(), Clock::system(), m_unsaved.get());
    // The router asks from a turn's worker; the stores and the registry are read on the main thread.
    m_router->setMemoryBlock([store = QPointer<MemoryStore>(m_memory.get())] {
        return readOnMainThread([store] { return store ? store->promptBlock() : QString(); });
    });
    stepFinished(u"memory"_s);

    m_systemPrompts = std::make_unique<SystemPromptStore>(*m_settings, bundleFolder(), m_unsaved.get());
    m_router->setCustomInstructions([store = QPointer<SystemPromptStore>(m_systemPrompts.get())] {
        return readOnMainThread(
            [store] { return store ? std::optional<QString>(store->effectivePrompt()) : std::nullopt; });
    });
    stepFinished(u"systemPrompts"_s);

    WebAccessService::Configuration webConfiguration;
    webConfiguration.builtInSearchOrigin = dependencies.builtInSearchOrigin;
    m_web = std::shared_ptr<WebAccessService>(new WebAccessService(m_keychain, m_defaults, std::move(webConfiguration)),
                                              MainThreadDeleter());
    stepFinished(u"web"_s);

    m_desktopActions = std::shared_ptr<DesktopActionService>(new DesktopActionService, MainThreadDeleter());
    stepFinished(u"desktopActions"_s);

    m_tools = std::make_unique<ToolRegistry>(*m_settings, *m_memory, m_web, m_desktopActions, m_screenGlance);
    m_router->setOfferedTools([registry = QPointer<ToolRegistry>(m_tools.get())] {
        return readOnMainThread([registry] { return registry ? registry->offeredTools() : QList<AITool>(); });
    });
    m_router->setToolGrounding([](const QList<AITool>& offered) { return groundingRules(offered); });
    stepFinished(u"tools"_s);

    m_windows->makeMainWindowController(*m_settings);
    stepFinished(u"mainWindow"_s);

    std::unique_ptr<GlobalHotKeys> hotKeys;
    if (dependencies.makeGlobalHotKeys)
        hotKeys = dependencies.makeGlobalHotKeys();
    else if (m_isTestHost)
        hotKeys = std::make_unique<FakeGlobalHotKeys>();
    else
        hotKeys = std::make_unique<X11GlobalHotKeys>();
    m_shortcuts = std::make_unique<GlobalShortcutService>(std::move(hotKeys));
    m_shortcuts->installHandler();
    stepFinished(u"shortcuts"_s);

    if (dependencies.makeLaunchAtLogin)
        m_launchAtLogin = dependencies.makeLaunchAtLogin();
    else if (m_isTestHost)
        m_launchAtLogin = std::make_unique<LaunchAtLoginService>(LaunchAtLoginService::memoryBackend());
    else
        m_launchAtLogin = std::make_unique<LaunchAtLoginService>();
    m_launchAtLogin->refresh();
    stepFinished(u"launchAtLogin"_s);

    // Every lock also clears the application's own pending copy from the clipboard.
    if (!dependencies.appLock.clearCopiedText)
        dependencies.appLock.clearCopiedText = &Clipboard::clearCopiedText;
    m_appLock = std::make_unique<AppLockService>(*m_settings, std::move(dependencies.appLock), *m_clock);
    connect(m_appLock.get(), &AppLockService::isLockedChanged, this, [this] {
        if (m_showWhatChangedNotice)
            Q_EMIT whatChangedNoticeVisibleChanged(whatChangedNoticeVisible());
    });
    // While the app lock is on, notifications show no message text.
    m_notifications->setHidesMessageText(m_appLock->isLocked());
    connect(m_appLock.get(), &AppLockService::isLockedChanged, m_notifications.get(),
            &NotificationService::setHidesMessageText);
    stepFinished(u"appLock"_s);

    m_showOnboarding = !m_settings->onboardingComplete();
    stepFinished(u"showOnboarding"_s);

    if (dependencies.whatChangedDefaults)
        m_whatChangedDefaults = std::move(dependencies.whatChangedDefaults);
    else if (!m_isTestHost)
        m_whatChangedDefaults = m_defaults;
    decideWhatChanged();
    stepFinished(u"whatChanged"_s);

    if (m_chatViewModel) {
        linkChatViewModel();
        stepFinished(u"chatLinks"_s);
    }

    wireCallbacks();
    stepFinished(u"wireCallbacks"_s);

    pruneExpiredConversations();
    stepFinished(u"prune"_s);
}

AppState::~AppState() = default;

void AppState::stepFinished(const QString& step) const
{
    if (m_stepFinished)
        m_stepFinished(step);
}

QString AppState::moduleFolder() const
{
    return QDir(m_applicationSupport).filePath(QString::fromUtf16(Constants::productWord));
}

QString AppState::bundleFolder() const
{
    return QDir(m_applicationSupport).filePath(QString::fromUtf16(Constants::bundleIdentifier));
}

void AppState::decideLocalDataLock()
{
    // With the app lock on, or the data key kept behind user presence, no sealed value may be
    // opened or written before the user unlocked.
    const bool lock = m_settings->appLockEnabled() ||
                      LocalDataVault::keychain().isProtectedByUserPresence(QString::fromUtf16(LocalDataVault::keyAccount));
    if (!lock)
        return;
    LocalDataVault::setDataLocked(true);
    // The data key must be read from the keychain again once the user has unlocked.
    LocalDataVault::keychain().clearCache();
}

void AppState::checkDataKey()
{
    m_dataKeyError.reset();
    LocalDataVault::setKeyCreationAllowed(true);
    KeychainService& keychain = LocalDataVault::keychain();
    const QString account = QString::fromUtf16(LocalDataVault::keyAccount);
    // The key as its store holds it now, not as this process may remember it.
    keychain.clearCache();

    const LocalDataVault::KeyCondition condition = LocalDataVault::keyCondition(keychain, account);
    switch (condition) {
    case LocalDataVault::KeyCondition::usable:
    case LocalDataVault::KeyCondition::unreadable:
        // An unreadable key is the store opening's concern: it stays closed until the keyring answers.
        return;
    case LocalDataVault::KeyCondition::storeUnreadable:
        // The key file exists but cannot be read as a whole: whatever it holds is left as it is, and
        // no key takes its place. (A keyring never answers this way; it stays the keyring's case.)
        if (keychain.itemsFile()) {
            Log::app().error(u"The key file cannot be read or understood; the conversation store stays closed and "
                             u"the file is left as it is");
            LocalDataVault::setKeyCreationAllowed(false);
            m_dataKeyError = LocalDataVault::closedStoreError(condition, keychain.itemsFile());
        }
        return;
    case LocalDataVault::KeyCondition::damaged: {
        // Kept before anything else, and never replaced: a backup of the key, or the user's choice
        // to start over, decides what happens to the data sealed with it.
        const std::optional<QString> copy = LocalDataVault::keepDamagedKey(keychain, account);
        Log::app().error(u"The local data key is damaged (%1); the conversation store stays closed",
                         Log::pub(copy ? u"a copy was kept"_s : u"no copy could be kept"_s));
        LocalDataVault::setKeyCreationAllowed(false);
        m_dataKeyError = LocalDataVault::closedStoreError(condition, keychain.itemsFile());
        return;
    }
    case LocalDataVault::KeyCondition::missing:
        break;
    }

    switch (SealedDataProbe::find(m_applicationSupport)) {
    case SealedDataProbe::Finding::some:
        Log::app().error(u"The local data key is missing while sealed data exists; the conversation store stays "
                         u"closed and no new key is made");
        LocalDataVault::setKeyCreationAllowed(false);
        m_dataKeyError = LocalDataVault::closedStoreError(condition, keychain.itemsFile());
        return;
    case SealedDataProbe::Finding::unknown:
        // Data that could not be read may be sealed: no key is made for it; the store's own opening
        // says what could not be read.
        Log::app().error(u"The local data key is missing and stored data could not be searched; no new key is made");
        LocalDataVault::setKeyCreationAllowed(false);
        return;
    case SealedDataProbe::Finding::none:
        break;
    }

    // A fresh install: nothing sealed exists yet, so its key is made now.
    try {
        LocalDataVault::key(keychain, account);
        Log::app().info(u"Made the local data key");
    } catch (const std::exception&) {
        // Sealing fails closed until a key can be stored; the first seal tries again.
        Log::app().error(u"The local data key could not be made now");
    }
}

void AppState::openStore()
{
    // A damaged data key, or a missing one while sealed data exists, leaves the store closed:
    // nothing is opened, sealed or written until the key is restored or the user starts over.
    if (m_dataKeyError) {
        m_repository.reset();
        m_persistence.reset();
        setStartupError(m_dataKeyError);
        return;
    }
    // A data key that exists but cannot be read (its keyring does not answer) leaves the store
    // closed: every conversation would open empty, and nothing may be sealed until the key is back.
    if (LocalDataVault::isKeyUnreadable()) {
        Log::app().error(u"The local data key cannot be read; the conversation store stays closed");
        m_repository.reset();
        m_persistence.reset();
        setStartupError(PersistenceError::keyringUnavailable());
        return;
    }
    try {
        if (m_inMemory) {
            m_persistence = std::make_unique<PersistenceController>(true, LocalDataVault::textSealer());
        } else {
            ChatStoreLocation::MoveEnvironment move;
            move.applicationSupport = m_applicationSupport;
            move.clock = m_clock;
            m_persistence = std::make_unique<PersistenceController>(
                false, LocalDataVault::textSealer(), m_applicationSupport,
                ChatStoreLocation::launchMoveStep(*m_defaults, std::move(move)));
        }
        m_repository = std::make_unique<ConversationRepository>(
            m_persistence->mainContext(), [clock = m_clock] { return clock->now(); }, m_unsaved.get());
        settleUnfinishedReplies();
        setStartupError(std::nullopt);
    } catch (const PersistenceError& error) {
        m_repository.reset();
        m_persistence.reset();
        setStartupError(error);
    } catch (const std::exception&) {
        m_repository.reset();
        m_persistence.reset();
        setStartupError(PersistenceError::storeUnavailable(PersistenceError::Cause::unknown,
                                                           m_inMemory ? QString() : moduleFolder()));
    }
}

void AppState::settleUnfinishedReplies()
{
    // One process per data folder: a reply found pending or streaming belongs to a run that ended
    // (killed, a power cut, or quit while its end could not be saved) and no turn will finish it; it
    // keeps what it holds and says that the application closed before all of it was saved.
    // A call that was waiting on the approval card never ran: its line says so rather than waiting
    // for an OK that no card asks for any more.
    try {
        m_repository->settleUnfinishedReplies([](ChatMessage& reply) {
            const std::optional<QString> summary = reply.toolSummary();
            if (summary && summary->section(u'\n', -1) == toolAwaitingApprovalLine())
                reply.replaceLastToolSummaryLine(toolUnansweredApprovalLine());
        });
    } catch (const PersistenceError&) {
        // The replies show as settled; the change reaches the store with the next save.
    }
}

void AppState::makeChatViewModel()
{
    m_chatViewModel = std::make_unique<ChatViewModel>(*m_repository, *m_router, *m_settings, *m_speech, *m_tts,
                                                      *m_documentImporter, *m_notifications, *m_companionViewModel, *m_clock);
}

void AppState::linkChatViewModel()
{
    m_chatViewModel->setWeb(m_web.get());
    m_chatViewModel->setScreenGlance(m_screenGlance);
    // Turning the private cloud on again after a refused proof asks for a fresh one.
    m_chatViewModel->setForgetVerifiedAttestation(
        [router = m_router.get()](const QString& model) { router->forgetVerifiedAttestation(model); });
    m_chatViewModel->installToolRegistryHandlers(*m_tools);
}

void AppState::wireChatViewModel()
{
    const QPointer<AppState> self(this);
    // Voice input's steps go to the voice log, not the application's log.
    m_chatViewModel->setVoiceBreadcrumbs([log = VoiceBreadcrumbs::logFilePath(m_applicationSupport)](
                                             const QString& message) { VoiceBreadcrumbs::write(message, log); });
    m_chatViewModel->setOnNeedsAttention([self](const ChatViewModel::ApprovalRequest& request) {
        if (AppState* state = self.data())
            state->approvalNeeded(request);
    });
    m_chatViewModel->setOnApprovalResolved([self] {
        if (AppState* state = self.data())
            state->approvalResolved();
    });
    // A saved note's Undo belongs to the reply that saved it: the next turn (a message sent, a
    // retry, a continuation) takes the receipts of earlier replies away; its own stay.
    connect(m_chatViewModel.get(), &ChatViewModel::isRespondingChanged, this, [self](bool responding) {
        AppState* state = self.data();
        if (responding && state && !state->m_memory->receipts().isEmpty())
            state->m_memory->setReceipts({});
    });
    // An Undo in the chat that could not delete its note is answered in the chat: the note and its
    // receipt stay, and the banner says it was not deleted and why, until a deletion is written.
    connect(m_memory.get(), &MemoryStore::deletionFailureChanged, m_chatViewModel.get(),
            [self, said = std::make_shared<QString>()] {
                AppState* state = self.data();
                if (!state || !state->m_chatViewModel)
                    return;
                ChatViewModel& chat = *state->m_chatViewModel;
                const std::optional<DeletionError>& failure = state->m_memory->deletionFailure();
                if (failure && failure->item() == DeletionError::Item::undoneNote) {
                    *said = failure->message();
                    chat.setErrorBanner(ChatViewModel::ErrorBanner{failure->message(), failure->suggestion(), false,
                                                                   std::nullopt,
                                                                   ChatViewModel::ErrorBanner::Retry::lastChatTurn()});
                } else if (!failure && chat.errorBanner() && chat.errorBanner()->message == *said) {
                    chat.setErrorBanner(std::nullopt);
                }
            });
}

void AppState::decideWhatChanged()
{
    SettingsRepository* defaults = m_whatChangedDefaults.get();
    if (!defaults)
        return;
    // Decided once per installation: due only for someone who had finished onboarding before.
    if (!defaults->boolValue(didDecideWhatChangedKey, false)) {
        defaults->setBool(true, didDecideWhatChangedKey);
        defaults->setBool(m_settings->onboardingComplete(), showWhatChangedKey);
    }
    setShowWhatChangedNotice(defaults->boolValue(showWhatChangedKey, false));
}

void AppState::wireCallbacks()
{
    const QPointer<AppState> self(this);

    WindowPort::MainWindowCallbacks window;
    window.visibilityChanged = [self](bool onScreen) {
        if (AppState* state = self.data())
            state->mainWindowVisibilityChanged(onScreen);
    };
    window.openChanged = [self](bool open) {
        if (AppState* state = self.data())
            state->mainWindowOpenChanged(open);
    };
    window.dismissed = [self] {
        if (AppState* state = self.data(); state && state->m_chatViewModel)
            state->m_chatViewModel->cancelVoiceInput();
    };
    window.shouldClose = [self] {
        AppState* state = self.data();
        return state ? state->mainWindowShouldClose() : true;
    };
    m_windows->setMainWindowCallbacks(std::move(window));

    m_shortcuts->setOnChatToggle([self] {
        if (AppState* state = self.data())
            state->toggleMainWindow();
    });
    m_shortcuts->setOnPushToTalkDown([self] {
        if (AppState* state = self.data())
            state->pushToTalkPressed();
    });
    m_shortcuts->setOnPushToTalkUp([self] {
        if (AppState* state = self.data(); state && state->m_chatViewModel)
            state->m_chatViewModel->endVoiceInput();
    });

    m_notifications->setOnOpen([self](const NotificationService::Target& target) {
        if (AppState* state = self.data())
            state->openNotificationTarget(target);
    });

    if (m_chatViewModel)
        wireChatViewModel();

    m_appLock->setOnLock([self] {
        if (AppState* state = self.data())
            state->handleLock();
    });
    m_appLock->setOnUnlock([self] {
        if (AppState* state = self.data())
            state->handleUnlock();
    });
}

void AppState::setStartupError(std::optional<PersistenceError> error)
{
    if (m_startupError == error)
        return;
    m_startupError = std::move(error);
    Q_EMIT startupErrorChanged();
}

void AppState::setShowWhatChangedNotice(bool show)
{
    if (m_showWhatChangedNotice == show)
        return;
    const bool wasVisible = whatChangedNoticeVisible();
    m_showWhatChangedNotice = show;
    Q_EMIT showWhatChangedNoticeChanged(show);
    if (whatChangedNoticeVisible() != wasVisible)
        Q_EMIT whatChangedNoticeVisibleChanged(!wasVisible);
}

bool AppState::whatChangedNoticeVisible() const
{
    return m_showWhatChangedNotice && !m_appLock->isLocked();
}

void AppState::setShowOnboarding(bool show)
{
    if (m_showOnboarding == show)
        return;
    m_showOnboarding = show;
    Q_EMIT showOnboardingChanged(show);
}

void AppState::setWorkspaceDestination(MainWindowDestination destination)
{
    if (m_workspaceDestination == destination)
        return;
    m_workspaceDestination = destination;
    Q_EMIT workspaceDestinationChanged();
}

void AppState::setRequestedSettingsTab(std::optional<SettingsTab> tab)
{
    if (m_requestedSettingsTab == tab)
        return;
    m_requestedSettingsTab = tab;
    Q_EMIT requestedSettingsTabChanged();
}

// Launch and activation.

void AppState::start()
{
    m_appLock->startIfNeeded();
    installActivationObservers();
    applyShortcuts();
    m_crashReports->checkForCrashOnLaunch(m_clock->now());
    if (m_showOnboarding)
        showOnboardingWindow();
    else
        showMainWindow();

    const QString version = QCoreApplication::applicationVersion();
    Log::app().notice(u"Application started (%1)", Log::pub(version.isEmpty() ? u"?"_s : version));

    // The runtime restart runs after launch; it reports its own failures.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AppState>(this)] {
            if (AppState* state = self.data())
                state->m_localModel->restartIfConfigured();
        },
        Qt::QueuedConnection);
}

MicrophoneDevices& AppState::microphones() const
{
    if (!m_microphones) {
        m_microphones = std::make_unique<MicrophoneDevices>();
        // A microphone plugged in or removed changes what the microphone permission reads.
        connect(m_microphones.get(), &MicrophoneDevices::devicesChanged, m_permissions.get(),
                &AudioPermissionService::refresh);
    }
    return *m_microphones;
}

void AppState::installActivationObservers()
{
    if (m_activationObserver)
        return;
    // Each notice is handled later on the main thread, never inside the platform's callback.
    m_activationObserver = m_windows->observeDidBecomeActive(this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                refreshSystemStatus();
                updateWindowInFront();
            },
            Qt::QueuedConnection);
    });
    m_resignObserver = m_windows->observeDidResignActive(
        this, [this] { QMetaObject::invokeMethod(this, [this] { updateWindowInFront(); }, Qt::QueuedConnection); });
}

void AppState::refreshSystemStatus()
{
    // Permissions nothing has read yet wait for their first use.
    if (m_permissionsRead)
        m_permissions->refresh();
    m_launchAtLogin->refresh();
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AppState>(this)] {
            if (AppState* state = self.data())
                state->m_notifications->refreshStatus();
        },
        Qt::QueuedConnection);
}

void AppState::updateWindowInFront()
{
    const bool inFront = m_isMainWindowOnScreen && m_windows->isApplicationActive();
    if (inFront == m_isWindowInFront)
        return;
    m_isWindowInFront = inFront;
    Q_EMIT isWindowInFrontChanged(inFront);
    if (m_chatViewModel)
        m_chatViewModel->setIsWindowInFront(inFront);
}

void AppState::mainWindowVisibilityChanged(bool onScreen)
{
    if (m_isMainWindowOnScreen != onScreen) {
        m_isMainWindowOnScreen = onScreen;
        Q_EMIT isMainWindowOnScreenChanged(onScreen);
    }
    updateWindowInFront();
}

void AppState::mainWindowOpenChanged(bool open)
{
    if (m_isMainWindowOpen == open)
        return;
    m_isMainWindowOpen = open;
    Q_EMIT isMainWindowOpenChanged(open);
}

// Closing the main window keeps the application (and its save retries) running: only the Ghost
// chat is asked about.
bool AppState::mainWindowShouldClose() { return confirmLeavingGhostChat(); }

void AppState::applyShortcuts()
{
    m_shortcuts->apply(m_settings->chatShortcut(), m_settings->pushToTalkShortcut());
    // Each refusal is said once: one that an earlier registration already reported is not shown
    // again (registering again happens at start, for the onboarding window and after each change).
    QStringList refusals;
    for (const std::optional<ShortcutError>* error : {&m_shortcuts->chatError(), &m_shortcuts->pushToTalkError()}) {
        if (*error && !refusals.contains((*error)->message()))
            refusals.append((*error)->message());
    }
    QStringList unsaid;
    for (const QString& refusal : refusals) {
        if (!m_shortcutRefusalsSaid.contains(refusal))
            unsaid.append(refusal);
    }
    m_shortcutRefusalsSaid = refusals;
    if (!unsaid.isEmpty())
        m_companionViewModel->showBubble(unsaid.join(u' '), 3s);
    Q_EMIT shortcutsApplied();
}

// Windows.

void AppState::showMainWindow(std::optional<MainWindowDestination> destination)
{
    if (m_showOnboarding) {
        showOnboardingWindow();
        return;
    }
    if (destination)
        setWorkspaceDestination(*destination);
    if (!m_windows->hasMainWindow())
        m_windows->makeMainWindow(*this);
    if (m_windows->isApplicationHidden())
        m_windows->unhideApplication(true);
    if (m_windows->isMainWindowMiniaturized())
        m_windows->deminiaturizeMainWindow();
    m_windows->makeMainWindowKeyAndOrderFront();
    m_windows->activateApplication();
    m_windows->refreshMainWindowVisibility();
}

void AppState::showOnboardingWindow()
{
    // The voice page shows the permissions from its first picture.
    if (!m_permissionsRead)
        m_permissions->refresh();
    if (!m_windows->hasOnboardingWindow())
        m_windows->makeOnboardingWindow(*this);
    m_windows->makeOnboardingWindowKeyAndOrderFront();
    m_windows->activateApplication();
}

void AppState::toggleMainWindow()
{
    if (m_showOnboarding) {
        showOnboardingWindow();
        return;
    }
    if (m_windows->isApplicationActive() && m_windows->isMainWindowOnScreen())
        m_windows->hideApplication();
    else
        showMainWindow();
}

bool AppState::handleReopen()
{
    if (m_showOnboarding) {
        showOnboardingWindow();
        return false;
    }
    if (m_windows->isMainWindowOnScreen()) {
        m_windows->activateApplication();
        return true;
    }
    showMainWindow();
    return false;
}

void AppState::completeOnboarding()
{
    m_settings->setOnboardingComplete(true);
    setShowOnboarding(false);
    if (m_windows->hasOnboardingWindow())
        m_windows->closeOnboardingWindow();
    showMainWindow();

    // A chat shortcut that could not be registered is not advertised: the hint says what the General
    // pane says about it instead.
    const ShortcutPreset chat = m_settings->chatShortcut();
    const std::optional<ShortcutError>& refused = m_shortcuts->chatError();
    const QString hint = refused                        ? refused->message()
                         : chat != ShortcutPreset::disabled
                             ? u"Press "_s + label(chat) + u" from any app to bring "_s + displayName() + u" back."_s
                             : displayName() + u" stays in your desktop's panel. Click it whenever you need it."_s;
    m_companionViewModel->showBubble(hint, 6s);
}

// Chat actions.

void AppState::newChat()
{
    performInChat([](ChatViewModel& chat) { chat.newConversation(); });
}

void AppState::newGhostChat()
{
    performInChat([](ChatViewModel& chat) { chat.newGhostChat(); });
}

void AppState::performInChat(const std::function<void(ChatViewModel&)>& action)
{
    if (m_showOnboarding) {
        showOnboardingWindow();
        return;
    }
    if (!m_memory->receipts().isEmpty())
        m_memory->setReceipts({});
    if (m_chatViewModel)
        action(*m_chatViewModel);
    showMainWindow(MainWindowDestination::chat);
}

void AppState::summarizeScreen()
{
    if (m_showOnboarding) {
        showOnboardingWindow();
        return;
    }
    if (!m_chatViewModel) {
        showMainWindow();
        return;
    }
    m_chatViewModel->beginScreenGlance(true, [self = QPointer<AppState>(this)] {
        if (AppState* state = self.data())
            state->showMainWindow(MainWindowDestination::chat);
    });
}

void AppState::toggleVoiceInput()
{
    if (m_showOnboarding) {
        showOnboardingWindow();
        return;
    }
    showMainWindow();
    if (!m_chatViewModel)
        return;
    if (m_chatViewModel->isRecordingVoice())
        m_chatViewModel->endVoiceInput();
    else
        m_chatViewModel->beginVoiceInput();
}

void AppState::pushToTalkPressed()
{
    if (!m_isWindowInFront)
        showMainWindow();
    if (m_chatViewModel)
        m_chatViewModel->beginVoiceInput();
}

void AppState::openNotificationTarget(const NotificationService::Target& target)
{
    switch (target.kind) {
    case NotificationService::Target::Kind::conversation:
        if (m_chatViewModel)
            m_chatViewModel->openConversation(target.conversationID);
        showMainWindow(MainWindowDestination::chat);
        break;
    case NotificationService::Target::Kind::currentChat:
        showMainWindow(MainWindowDestination::chat);
        break;
    case NotificationService::Target::Kind::window:
        showMainWindow();
        break;
    }
}

// Tool approvals.

void AppState::approvalNeeded(const ChatViewModel::ApprovalRequest& request)
{
    if (m_showOnboarding)
        return;
    if (m_windows->isApplicationActive() && m_windows->isKeyWindowNoneOrMain()) {
        showMainWindow();
    } else {
        // Bring the main window forward without taking the focus from where the user is.
        if (!m_windows->hasMainWindow())
            m_windows->makeMainWindow(*this);
        if (m_windows->isApplicationHidden())
            m_windows->unhideApplication(false);
        if (m_windows->isMainWindowMiniaturized())
            m_windows->deminiaturizeMainWindow();
        m_windows->orderMainWindowFront();
        if (!m_windows->isApplicationActive() && !m_windows->attentionRequest())
            m_windows->setAttentionRequest(m_windows->requestCriticalUserAttention());
        m_windows->refreshMainWindowVisibility();
    }
    if (!m_windows->isApplicationActive())
        m_notifications->notifyApprovalNeeded(request.verb);
}

void AppState::approvalResolved()
{
    if (const std::optional<int> request = m_windows->attentionRequest()) {
        m_windows->cancelUserAttentionRequest(*request);
        m_windows->setAttentionRequest(std::nullopt);
    }
    m_notifications->setApprovalNoticeGeneration(m_notifications->approvalNoticeGeneration() + 1);
    m_notifications->removeDeliveredNotifications({NotificationService::approvalNeededIdentifier()});
}

// App lock hooks.

void AppState::handleLock()
{
    if (m_chatViewModel)
        m_chatViewModel->hideForAppLock();
    m_memory->closeForLock();
    m_systemPrompts->closeForLock();
}

void AppState::handleUnlock()
{
    if (m_chatViewModel)
        m_chatViewModel->restoreAfterAppLock();

    m_memory->reopenAfterUnlock();
    m_systemPrompts->reopenAfterUnlock();

    if (!m_isTestHost)
        LocalDataVault::sealLeftoverFiles(m_applicationSupport);

    if (m_persistence && !m_persistence->isInMemory()) {
        ChatStoreLocation::MoveEnvironment move;
        move.applicationSupport = m_applicationSupport;
        move.clock = m_clock;
        ChatStoreLocation::moveIntoLiveStoreIfNeeded(*m_persistence, *m_defaults, move);
    }
}

// Quit and termination.

bool AppState::confirmTermination() { return confirmQuitWithUnsavedChanges() && confirmLeavingGhostChat(); }

bool AppState::confirmQuitWithUnsavedChanges()
{
    // Everything not on disk yet is tried once more: what a piece could not write before, and
    // the store's changes no save has tried yet (a reply's last words).
    m_unsaved->retry();
    if (m_repository && !m_unsaved->holds(ConversationRepository::unsavedPiece()) &&
        m_repository->context().hasChanges()) {
        try {
            m_repository->save();
        } catch (const PersistenceError&) {
            // Reported to the account.
        }
    }
    if (m_unsaved->isEmpty())
        return true;
    m_windows->activateApplication();
    const QString name = QString::fromUtf16(Constants::displayName);
    // What would be lost, as each piece says it; quitting also stops a reply that is still
    // arriving where it is.
    const auto loss = [this] {
        const bool replyArriving = m_chatViewModel && m_chatViewModel->isResponding();
        return m_unsaved->loss() + (replyArriving ? u' ' + UnsavedChanges::replyCutOffAtQuit() : QString());
    };
    // The question follows the account while it is up (a save retried once there is room, a reply
    // that goes on arriving): its text says what would be lost now, and once everything is saved
    // nothing would be, so it ends itself and the quit goes on as asked.
    bool savedWhileAsked = false;
    const QMetaObject::Connection following =
        connect(m_unsaved.get(), &UnsavedAccount::changed, this, [this, &savedWhileAsked, loss] {
            if (m_unsaved->isEmpty()) {
                savedWhileAsked = true;
                m_windows->endModalAlert(1);
                return;
            }
            m_windows->setModalAlertText(loss());
        });
    const std::optional<int> answer = m_windows->runModalAlert(
        u"Quit and lose what is not saved?"_s, loss(), {u"Keep "_s + name + u" Open"_s, u"Quit Anyway"_s}, 0);
    disconnect(following);
    if (savedWhileAsked && answer == 1) {
        Log::persistence().info(u"Quitting: everything was saved while the quit question was up");
        return true;
    }
    if (answer != 1) {
        Log::persistence().info(u"Quit cancelled: %1 could not be saved", Log::pub(m_unsaved->logSummary()));
        return false;
    }
    Log::persistence().info(u"Quitting although %1 could not be saved", Log::pub(m_unsaved->logSummary()));
    return true;
}

bool AppState::confirmLeavingGhostChat()
{
    if (!m_chatViewModel || !m_chatViewModel->ghostHasMessages())
        return true;

    m_windows->activateApplication();
    const bool locked = LocalDataVault::isDataLocked();
    const QString informative =
        locked ? u"It was never saved, so it goes when you leave it. To keep it, cancel and unlock first."_s
               : u"It was never saved, so it goes when you leave it. Keep it first if you want it back."_s;
    const QStringList buttons = locked ? QStringList{u"Drop"_s, u"Cancel"_s} : QStringList{u"Drop"_s, u"Keep"_s, u"Cancel"_s};
    const std::optional<int> answer =
        m_windows->runModalAlert(u"Drop this Ghost chat?"_s, informative, buttons, int(buttons.size() - 1));

    if (answer == 0) {
        m_chatViewModel->endGhostChat();
        return true;
    }
    if (!locked && answer == 1) {
        if (m_chatViewModel->saveGhostChatAsNormal())
            return true;
        // The Ghost chat stays open with the error in view; nothing quits or closes.
        showMainWindow(MainWindowDestination::chat);
        return false;
    }
    return false;
}

void AppState::prepareForTermination()
{
    m_shortcuts->stop();
    stepFinished(u"stopShortcuts"_s);
    m_tts->stop();
    stepFinished(u"stopSpeaking"_s);
    m_speech->cancel();
    stepFinished(u"cancelSpeechCapture"_s);
    endRuntimeProcess();
    stepFinished(u"endRuntimeProcess"_s);
    // A reply still streaming is kept as stopped with what it holds, and saved with the store.
    if (m_chatViewModel)
        m_chatViewModel->stopRespondingForQuit();
    if (m_repository) {
        try {
            m_repository->save();
        } catch (const PersistenceError& error) {
            // Nothing more can be done while quitting (a termination signal, or a session end that
            // could not ask); what is lost is said in the log, as counts only.
            Log::persistence().error(u"Quitting with %1 not saved (%2)",
                                     Log::pub(m_repository->context().unsavedChanges().logSummary()),
                                     error.message());
        }
        stepFinished(u"saveStore"_s);
    }
}

void AppState::endRuntimeProcess()
{
    m_localModel->stopRuntime();
}

void AppState::pruneExpiredConversations()
{
    if (!m_repository)
        return;
    const std::optional<std::chrono::seconds> retention = interval(m_settings->retention());
    try {
        m_repository->prune(retention ? std::optional<qint64>(retention->count()) : std::nullopt, m_clock->now());
    } catch (const DeletionError&) {
        // Nothing was pruned; the conversations stay listed and are pruned at the next launch.
    }
}

AppState::DeletionReport AppState::deleteAllLocalData()
{
    DeletionReport report;

    if (m_chatViewModel) {
        m_chatViewModel->stopResponding();
        m_chatViewModel->endGhostChat();
    }

    if (m_repository) {
        try {
            m_repository->deleteAll();
        } catch (const DeletionError&) {
            // The store's files go below in any case.
        }
        ModelContext& context = m_repository->context();
        const QList<ImportedDocument*> documents = context.documents();
        for (ImportedDocument* document : documents)
            context.remove(document);
        try {
            m_repository->save();
        } catch (const PersistenceError&) {
        }
    }

    m_notifications->removeAllDeliveredNotifications();
    m_notifications->removeAllPendingRequests();

    m_memory->clear();
    // The notes file goes below in any case: nothing of the notes may be written back.
    m_memory->clearInMemory();
    m_systemPrompts->clear();

    try {
        m_web->setSearchKey(QString());
    } catch (const KeychainError&) {
        // Every keychain item goes below.
    }

    // The store's connection is closed before its files go, so nothing writes them again and no
    // open handle keeps their contents alive.
    closeStore();
    // The local runtime started earlier goes on running; it writes its logs no more.
    m_localModel->forgetRuntimeLogs();

    const LocalDataEraser::Result module = LocalDataEraser::eraseAll(LocalDataEraser::entries(), moduleFolder());
    const LocalDataEraser::Result bundle =
        LocalDataEraser::eraseAll(LocalDataEraser::bundleFolderEntries(), bundleFolder());
    // The temporary files of saves that a kill or a power cut ended, which no table names; nothing
    // saves now, so none is being written.
    const LocalDataEraser::Result interrupted = InterruptedSaves::removeAll(m_applicationSupport);
    report.removed = module.removed + bundle.removed + interrupted.removed;
    report.notRemoved = module.notRemoved + bundle.notRemoved + interrupted.notRemoved;

    report.deletedSecrets = m_keychain->deleteAll();
    const LocalDataEraser::Result keychainFolder = LocalDataEraser::eraseAll(
        LocalDataEraser::keychainFolderEntries(), QDir(bundleFolder()).filePath(u"keychain"_s));
    for (const QString& name : keychainFolder.removed)
        report.removed.append(u"keychain/"_s + name);
    for (const QString& name : keychainFolder.notRemoved)
        report.notRemoved.append(u"keychain/"_s + name);
    LocalDataVault::destroyKey();
    m_settings->resetToDefaults();
    // Starting at login is off by default, so its autostart entry goes with the other settings.
    m_launchAtLogin->refresh();
    if (m_launchAtLogin->state() == LaunchAtLoginService::State::on) {
        m_launchAtLogin->setEnabled(false);
        if (m_launchAtLogin->state() == LaunchAtLoginService::State::on)
            report.notRemoved.append(u"autostart/app.zaravel.Lumaret.desktop"_s);
        else
            report.removed.append(u"autostart/app.zaravel.Lumaret.desktop"_s);
    }
    // The pins file is gone; the service's pins in memory go too, so they are not written back.
    m_localModel->setModelPins({});
    // Run while locked (its caller asked the user to authenticate first), the erase leaves the lock
    // nothing to guard and its setting off: the lock ends, so the fresh store below can seal again.
    m_appLock->releaseAfterErase();

    // Starting over is this choice of the user's: the data key is looked at again over the emptied
    // folder, so a fresh key is made unless sealed data could not be removed.
    if (!m_isTestHost)
        checkDataKey();
    // A fresh empty store takes the place of the erased one (also of one that did not open at
    // launch), so the chat goes on working.
    openStore();
    if (m_repository) {
        makeChatViewModel();
        linkChatViewModel();
        wireChatViewModel();
        m_chatViewModel->setIsWindowInFront(m_isWindowInFront);
        Q_EMIT chatViewModelChanged();
    }
    report.storeReopened = m_repository != nullptr;

    applyShortcuts();

    Log::app().info(u"Deleted all local data at user request: %1 stores, %2 stored secrets", report.removed.size(),
                    report.deletedSecrets);
    if (!report.notRemoved.isEmpty())
        Log::app().error(u"Delete All: %1 item(s) could not be removed", report.notRemoved.size());
    Q_EMIT localDataDeleted();
    return report;
}

void AppState::closeStore()
{
    const bool hadChat = m_chatViewModel != nullptr;
    m_chatViewModel.reset();
    m_repository.reset();
    m_persistence.reset();
    if (hadChat)
        Q_EMIT chatViewModelChanged();
}
