#pragma once

#include "app/PersistenceError.h"
#include "appstate/MainWindowDestination.h"
#include "appstate/SettingsTab.h"
#include "chat/ChatViewModel.h"
#include "localai/LocalModelService.h"
#include "store/AppLockService.h"
#include "system/NotificationService.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

class AIRequestRouter;
class BugReportService;
class Clock;
class ColorSchemeSource;
class CompanionArtStore;
class CompanionViewModel;
class ConversationRepository;
class CrashReportService;
class DesktopActionService;
class DocumentImporting;
class GlobalHotKeys;
class GlobalShortcutService;
class KeychainServicing;
class LaunchAtLoginService;
class LocalModelService;
class MicrophoneDevices;
class SpeechSynthesizer;
class MemoryStore;
class PersistenceController;
class ScreenGlanceService;
class SettingsRepository;
class SettingsStore;
class SpeechRecognitionService;
class SystemPromptStore;
class TextToSpeechService;
class ToolRegistry;
class UnsavedAccount;
class UpdateService;
class WebAccessService;
class WindowPort;

// The composition root: builds every service in a fixed order, owns them for the life of the
// process, decides the local-data lock before the conversation store opens, wires the services'
// callbacks (each holds the state weakly), and runs launch, activation, window showing, quit and
// termination. Views and menus observe its flags. Main thread only.
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMainWindowOnScreen READ isMainWindowOnScreen NOTIFY isMainWindowOnScreenChanged)
    Q_PROPERTY(bool isMainWindowOpen READ isMainWindowOpen NOTIFY isMainWindowOpenChanged)
    Q_PROPERTY(bool isWindowInFront READ isWindowInFront NOTIFY isWindowInFrontChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding NOTIFY showOnboardingChanged)
    Q_PROPERTY(bool showWhatChangedNotice READ showWhatChangedNotice NOTIFY showWhatChangedNoticeChanged)
    Q_PROPERTY(bool whatChangedNoticeVisible READ whatChangedNoticeVisible NOTIFY whatChangedNoticeVisibleChanged)
    Q_PROPERTY(ChatViewModel* chatViewModel READ chatViewModel NOTIFY chatViewModelChanged)

public:
    // What the state is built from. The application passes the window port and leaves the rest
    // at their defaults; tests give their own.
    struct Dependencies {
        // The platform's application object and windows. Required; must outlive the state.
        WindowPort* windows = nullptr;
        // The standard user defaults: the settings, the one-time flags and the services' counters.
        // Null: the application's own settings file.
        std::shared_ptr<SettingsRepository> defaults;
        // Where the what-changed flags are kept. Null: none under the test host, else `defaults`.
        std::shared_ptr<SettingsRepository> whatChangedDefaults;
        // The user's data folder. Empty: the platform's (the XDG data home).
        QString applicationSupport;
        // Null: the system clock. Must outlive the state.
        Clock* clock = nullptr;
        // A test host keeps the store in memory and skips the clean-ups of older builds' files, the
        // local-data lock decision, the removal of pending notifications and the what-changed
        // decision. Nothing: whether the process is a test program.
        std::optional<bool> isTestHost;
        // Keep the conversation store in memory. Nothing: as isTestHost.
        std::optional<bool> inMemory;
        // The launch arguments. Nothing: the process's.
        std::optional<QStringList> arguments;
        // Makes the keychain of the application's services. Null: the keychain service of the
        // application's bundle identifier.
        std::function<std::unique_ptr<KeychainServicing>()> makeKeychain;
        // Makes the notification centre. Null: the desktop's notification server on the session
        // bus, or a fake centre under the test host, so that test programs show nothing.
        std::function<std::unique_ptr<NotificationCenter>()> makeNotificationCenter;
        // Makes the system's global hot keys. Null: the X server's, or a fake under the test host, so
        // that test programs take no keys from the desktop.
        std::function<std::unique_ptr<GlobalHotKeys>()> makeGlobalHotKeys;
        // Makes the source of the desktop's colour scheme, which "Match System" follows while the
        // application runs. Null: the desktop's settings portal on the session bus, or none under
        // the test host, so that test programs keep the platform's palette.
        std::function<std::unique_ptr<ColorSchemeSource>()> makeColorSchemeSource;
        // Makes the speech synthesiser of spoken replies when it is first needed. Null: the
        // desktop's, or a silent one under the test host, so that test programs say nothing.
        std::function<std::unique_ptr<SpeechSynthesizer>()> makeSpeechSynthesizer;
        // Makes the service that starts the application at login. Null: the desktop's autostart
        // entry, or a login item kept in memory under the test host, so that test programs never
        // read or change the autostart folder of the user running them.
        std::function<std::unique_ptr<LaunchAtLoginService>()> makeLaunchAtLogin;
        // What the app lock works with: the vault, the user authentication, the session's notices
        // and the display activity. Required.
        AppLockService::Dependencies appLock;
        // Told the name of each step of construction and termination once it has run.
        std::function<void(const QString& step)> stepFinished;
        // What the local runtime manager reads of this computer. Nothing: this computer, with the
        // launch arguments above deciding the simulated setup, the data folder above, and no probe
        // of the runtime at construction under the test host.
        std::optional<LocalModelService::Environment> localModelEnvironment;
        // Reads the microphone and speech-recognition permissions. Null: this desktop's (the sound
        // system's input devices and the installed speech model), or nothing to read under the test
        // host.
        AudioPermissionService::Reader readPermissions;
        // The built-in web search service's origin. Nothing: the build setting (empty: this build
        // has none, and only the user's own search key searches).
        std::optional<QUrl> builtInSearchOrigin;
    };

    // What "Delete All Local Data" did.
    struct DeletionReport {
        QStringList removed;     // files and folders removed, relative to their folder
        QStringList notRemoved;  // files and folders that exist but could not be removed
        int deletedSecrets = 0;  // keychain items deleted
        bool storeReopened = false;  // a fresh empty conversation store is open
        bool operator==(const DeletionReport&) const = default;
    };

    explicit AppState(Dependencies dependencies, QObject* parent = nullptr);
    ~AppState() override;

    // The services.
    SettingsStore& settings() const { return *m_settings; }
    // The one account of what is not on disk yet, which every saving piece reports to and the
    // quit question reads.
    UnsavedAccount& unsavedAccount() const { return *m_unsaved; }
    KeychainServicing& keychain() const { return *m_keychain; }
    PersistenceController* persistence() const { return m_persistence.get(); }
    ConversationRepository* repository() const { return m_repository.get(); }
    AIRequestRouter& router() const { return *m_router; }
    LocalModelService& localModel() const { return *m_localModel; }
    // Made when first asked for: watching the devices loads the sound system's libraries.
    MicrophoneDevices& microphones() const;
    // Read when first used (the onboarding window, the voice settings, push-to-talk), not at start:
    // reading them loads the sound system's libraries and asks the sound server.
    AudioPermissionService& permissions() const { return *m_permissions; }
    SpeechRecognitionService& speech() const { return *m_speech; }
    TextToSpeechService& tts() const { return *m_tts; }
    DocumentImporting& documentImporter() const { return *m_documentImporter; }
    NotificationService& notifications() const { return *m_notifications; }
    CompanionViewModel& companionViewModel() const { return *m_companionViewModel; }
    CompanionArtStore& artStore() const { return *m_artStore; }
    ChatViewModel* chatViewModel() const { return m_chatViewModel.get(); }
    UpdateService& updates() const { return *m_updates; }
    CrashReportService& crashReports() const { return *m_crashReports; }
    BugReportService& bugReports() const { return *m_bugReports; }
    ScreenGlanceService& screenGlance() const { return *m_screenGlance; }
    MemoryStore& memory() const { return *m_memory; }
    SystemPromptStore& systemPrompts() const { return *m_systemPrompts; }
    WebAccessService& web() const { return *m_web; }
    DesktopActionService& desktopActions() const { return *m_desktopActions; }
    ToolRegistry& tools() const { return *m_tools; }
    GlobalShortcutService& shortcuts() const { return *m_shortcuts; }
    LaunchAtLoginService& launchAtLogin() const { return *m_launchAtLogin; }
    AppLockService& appLock() const { return *m_appLock; }
    WindowPort& windows() const { return *m_windows; }
    // The clock every timed view runs on.
    Clock& clock() const { return *m_clock; }
    // The user's data folder (Application Support).
    const QString& applicationSupport() const { return m_applicationSupport; }
    // Whether this state runs under a test host (see Dependencies::isTestHost).
    bool isTestHost() const { return m_isTestHost; }

    // Why the conversation store did not open; nothing when it is open.
    const std::optional<PersistenceError>& startupError() const { return m_startupError; }

    // The flags the windows and menus observe.
    bool isMainWindowOnScreen() const { return m_isMainWindowOnScreen; }
    bool isMainWindowOpen() const { return m_isMainWindowOpen; }
    bool isWindowInFront() const { return m_isWindowInFront; }
    MainWindowDestination workspaceDestination() const { return m_workspaceDestination; }
    // The pane the settings window opens on next; the window applies it once and clears it.
    std::optional<SettingsTab> requestedSettingsTab() const { return m_requestedSettingsTab; }
    void setRequestedSettingsTab(std::optional<SettingsTab> tab);
    bool showOnboarding() const { return m_showOnboarding; }
    bool showWhatChangedNotice() const { return m_showWhatChangedNotice; }
    void setShowWhatChangedNotice(bool show);
    // The notice is due and the application is not locked.
    bool whatChangedNoticeVisible() const;
    SettingsRepository* whatChangedDefaults() const { return m_whatChangedDefaults.get(); }

    // Launch, once the platform finished launching (never under a test host): starts the app lock,
    // observes activation, registers the hot keys, looks for a crash of the previous run, shows the
    // onboarding or the main window and restarts the local runtime when one was set up.
    void start();
    // Whether the application may quit. Changes the store could not save are saved once more, and
    // when that fails too the user is asked whether to quit and lose them, and told when a reply
    // still arriving would be cut off ("Keep Lumaret Open" is the default, and the answer of Escape
    // and the close button); then a Ghost chat that holds messages is asked about as closing the
    // main window does.
    bool confirmTermination();
    // Releases the hot keys, stops speech, ends the runtime process, stops a streaming reply (kept
    // as stopped with what it holds) and saves the store; what could not be saved is logged, as
    // counts.
    void prepareForTermination();
    // A second launch or a reopen request: true when the main window was already on screen.
    bool handleReopen();

    void showMainWindow(std::optional<MainWindowDestination> destination = std::nullopt);
    void showOnboardingWindow();
    void toggleMainWindow();
    void completeOnboarding();
    void newChat();
    void newGhostChat();
    void performInChat(const std::function<void(ChatViewModel&)>& action);
    void summarizeScreen();
    void toggleVoiceInput();
    void applyShortcuts();
    void installActivationObservers();
    void pruneExpiredConversations();

    // Deletes everything the application keeps about the user on this computer, closing the
    // conversation store before its files go and opening a fresh empty one afterwards. Asks nothing:
    // while the app is locked the caller has the user authenticate first; the lock then ends, as
    // nothing it guarded is left.
    DeletionReport deleteAllLocalData();

    // Reactions to the services' events.
    void mainWindowVisibilityChanged(bool onScreen);
    void mainWindowOpenChanged(bool open);
    bool mainWindowShouldClose();
    // The quit question about changes the store could not save: true when there are none (after one
    // more save) or the user chose to quit anyway.
    bool confirmQuitWithUnsavedChanges();
    // Asks about a Ghost chat that holds messages. A failed Keep answers false and leaves the Ghost
    // chat open.
    bool confirmLeavingGhostChat();
    void pushToTalkPressed();
    void openNotificationTarget(const NotificationService::Target& target);
    void approvalNeeded(const ChatViewModel::ApprovalRequest& request);
    void approvalResolved();
    void handleLock();
    void handleUnlock();
    void refreshSystemStatus();
    void updateWindowInFront();

Q_SIGNALS:
    void isMainWindowOnScreenChanged(bool onScreen);
    void isMainWindowOpenChanged(bool open);
    // The global shortcuts were registered anew (shortcuts().chatError() may have changed).
    void shortcutsApplied();
    void isWindowInFrontChanged(bool inFront);
    void workspaceDestinationChanged();
    void requestedSettingsTabChanged();
    void showOnboardingChanged(bool show);
    void showWhatChangedNoticeChanged(bool show);
    void whatChangedNoticeVisibleChanged(bool visible);
    void chatViewModelChanged();
    void startupErrorChanged();
    // Delete All Local Data ran: what the views keep of the user's doing for the session (the
    // folder a file chooser opens in) goes too.
    void localDataDeleted();

private:
    void stepFinished(const QString& step) const;
    QString moduleFolder() const;
    QString bundleFolder() const;
    void decideLocalDataLock();
    // Looks at the data key before anything may seal: a damaged key is copied aside and kept, a key
    // missing while sealed data exists is not made anew, and either keeps the store closed; a fresh
    // install gets its key now.
    void checkDataKey();
    // Opens the conversation store and its repository, or records why it did not open.
    void openStore();
    // Marks the replies an ended run left unfinished as stopped (right after the store opened).
    void settleUnfinishedReplies();
    // The chat session controller over the open repository, linked and wired; none without one.
    void makeChatViewModel();
    void linkChatViewModel();
    void wireChatViewModel();
    void decideWhatChanged();
    void wireCallbacks();
    // Closes the conversation store: the chat session controller, the repository and the
    // container, in that order.
    void closeStore();
    void setStartupError(std::optional<PersistenceError> error);
    void setShowOnboarding(bool show);
    void setWorkspaceDestination(MainWindowDestination destination);
    void endRuntimeProcess();

    WindowPort* m_windows;
    std::shared_ptr<SettingsRepository> m_defaults;
    QString m_applicationSupport;
    Clock* m_clock;
    bool m_isTestHost;
    bool m_inMemory;
    QStringList m_arguments;
    std::function<void(const QString&)> m_stepFinished;

    // Made before every piece that reports to it, and gone after them.
    std::unique_ptr<UnsavedAccount> m_unsaved;
    // The services, in the order they are built; destroyed in the reverse order.
    std::unique_ptr<BugReportService> m_bugReports;
    std::unique_ptr<SettingsStore> m_settings;
    // Shared with the web service, whose calls on a turn's worker may outlive this state.
    std::shared_ptr<KeychainServicing> m_keychain;
    std::unique_ptr<PersistenceController> m_persistence;
    std::unique_ptr<ConversationRepository> m_repository;
    std::unique_ptr<AIRequestRouter> m_router;
    std::unique_ptr<LocalModelService> m_localModel;
    mutable std::unique_ptr<MicrophoneDevices> m_microphones;
    std::unique_ptr<AudioPermissionService> m_permissions;
    std::unique_ptr<SpeechRecognitionService> m_speech;
    std::unique_ptr<TextToSpeechService> m_tts;
    std::unique_ptr<DocumentImporting> m_documentImporter;
    std::unique_ptr<NotificationService> m_notifications;
    std::unique_ptr<ColorSchemeSource> m_colorScheme;
    std::unique_ptr<CompanionViewModel> m_companionViewModel;
    std::unique_ptr<CompanionArtStore> m_artStore;
    std::unique_ptr<UpdateService> m_updates;
    std::unique_ptr<CrashReportService> m_crashReports;
    // Shared with the tool calls of running turns, which may outlive this object; the last owner's
    // release deletes them on the main thread.
    std::shared_ptr<ScreenGlanceService> m_screenGlance;
    std::unique_ptr<MemoryStore> m_memory;
    std::unique_ptr<SystemPromptStore> m_systemPrompts;
    std::shared_ptr<WebAccessService> m_web;
    std::shared_ptr<DesktopActionService> m_desktopActions;
    std::unique_ptr<ToolRegistry> m_tools;
    std::unique_ptr<GlobalShortcutService> m_shortcuts;
    std::unique_ptr<LaunchAtLoginService> m_launchAtLogin;
    std::unique_ptr<AppLockService> m_appLock;
    // Declared last so it goes first: it holds the repository, the router and the voice, document,
    // notification and companion services.
    std::unique_ptr<ChatViewModel> m_chatViewModel;

    std::optional<PersistenceError> m_startupError;
    // Why the data key keeps the store closed; nothing when the key is usable or can be made.
    std::optional<PersistenceError> m_dataKeyError;
    std::shared_ptr<SettingsRepository> m_whatChangedDefaults;
    bool m_isMainWindowOnScreen = false;
    bool m_isMainWindowOpen = false;
    bool m_isWindowInFront = false;
    MainWindowDestination m_workspaceDestination = MainWindowDestination::chat;
    std::optional<SettingsTab> m_requestedSettingsTab;
    bool m_showOnboarding = false;
    bool m_showWhatChangedNotice = false;
    std::optional<QMetaObject::Connection> m_activationObserver;
    std::optional<QMetaObject::Connection> m_resignObserver;
    // The permissions have been read once: from then on every activation reads them again.
    bool m_permissionsRead = false;
    // The hot-key refusals the last registration reported, each said once.
    QStringList m_shortcutRefusalsSaid;
};
