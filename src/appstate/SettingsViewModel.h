#pragma once

#include "app/AppAppearance.h"
#include "app/ChatTextSize.h"
#include "app/DeletionError.h"
#include "app/ShortcutPreset.h"
#include "appstate/SettingsTab.h"
#include "providers/ModelServerApp.h"
#include "system/LaunchAtLoginService.h"
#include "system/NotificationService.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class AppState;
class UnsavedAccount;
class ModelServerBrowser;
class NetworkComputerBrowser;
class ServiceBrowserBackend;

// The settings window's one view model, shared by all of its panes for as long as the window
// lives. The panes read the settings and the services' states through it, write every change
// through it (each change is stored at once; there is no apply step) and are told of every change,
// whoever made it. A value a service owns (the login item, the notification permission, the hot
// keys) is shown from the service and changed only through the service, so a refused change leaves
// its control where the service says. Main thread only; headless.
class SettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(SettingsTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QString apiKeyDraft READ apiKeyDraft WRITE setAPIKeyDraft NOTIFY apiKeyDraftChanged)
    Q_PROPERTY(bool apiKeyStored READ apiKeyStored NOTIFY apiKeyStoredChanged)

public:
    // The notification rows under the status: what the status lets the user do.
    enum class NotificationRows {
        none,           // allowed: nothing more
        notDetermined,  // the request button and its caption
        denied,         // the orange explanation (and the settings link where the desktop has one)
    };

    // The connection test of the user's own AI service.
    struct ConnectionTestState {
        enum class Kind { idle, testing, success, failure };
        Kind kind = Kind::idle;
        QString message;  // failure only
        static ConnectionTestState failure(QString message) { return {Kind::failure, std::move(message)}; }
        friend bool operator==(const ConnectionTestState&, const ConnectionTestState&) = default;
    };
    // Replaces this install's service identifiers; blocks (run on a worker). Returns a sentence for
    // the user about what was left alone, nothing when all were replaced.
    using IdentifierRotation = std::function<std::optional<QString>(std::stop_token)>;

    // Whether this desktop has a page of login items or of notification settings that a link can
    // open. It has neither, so those links are not shown; their explanations still are.
    static constexpr bool desktopHasLoginItemsPage = false;
    static constexpr bool desktopHasNotificationSettingsPage = false;

    // Made with the process's state (which must outlive it); reads the stored key state once.
    explicit SettingsViewModel(AppState& appState, QObject* parent = nullptr);
    // A key typed here and not kept goes with the view model: the account of what is not saved
    // names it no more.
    ~SettingsViewModel() override;

    AppState& appState() const { return *m_appState; }

    // The tab the window shows; starts at General.
    SettingsTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(SettingsTab tab);

    // What the window does each time it is shown: reads the stored key, the audio permissions, the
    // login item and (on the next turn of the event loop) the notification permission, then applies
    // a requested tab.
    void refreshOnAppear();
    // Selects the tab the application asked for, if any, and clears the request. The tab is
    // written only when it differs from the one shown.
    void applyRequestedTab();

    // The key of the user's own AI service, as typed, and whether the keychain holds one.
    QString apiKeyDraft() const { return m_apiKeyDraft; }
    void setAPIKeyDraft(const QString& draft);
    bool apiKeyStored() const { return m_apiKeyStored; }
    // Reads the stored key into the draft. A failed read leaves both as they were.
    void loadAPIKeyState();
    // Stores the draft, trimmed of spaces and line breaks, or removes the stored key when nothing
    // is left. The draft itself keeps what was typed; a failed write leaves the stored state.
    void saveAPIKey();
    // What went wrong with the last save or removal of the key (the keychain's words); empty once
    // one succeeded. The stored state and the field stay as they were.
    const QString& apiKeyFailure() const { return m_apiKeyFailure; }

    // Where the next reply runs, in three lines: a symbol, the model and a privacy sentence.
    QString sourceSymbolName() const;
    QString currentModelLine() const;
    QString privacyDescription() const;
    // Whether `host` is the host of the configured model server address, ignoring case.
    bool isServerInUse(const QString& host) const;

    // What the current model can do ("Can search the web & use abilities · sees images"); nothing
    // until the model server has answered for the current model.
    const std::optional<QString>& modelCapabilitySummary() const { return m_modelCapabilitySummary; }
    // Asks the model server in the settings what the model in the settings can do, off the main
    // thread; nothing new is asked while the same question is in flight. An answer for a model that
    // is no longer chosen is dropped.
    void refreshCapabilitySummary();

    // The other computer the user typed and the model-server software it runs.
    QString otherComputerName() const { return m_otherComputerName; }
    void setOtherComputerName(const QString& name);
    ModelServerApp otherComputerApp() const { return m_otherComputerApp; }
    void setOtherComputerApp(ModelServerApp app);

    // Switches the private cloud off and, when the local runtime is ready with a model, answers
    // with it.
    void useThisMac();
    // Switches the private cloud off and answers with `model` on the other computer; the address
    // and the provider name are written only when the typed name gives an address.
    void useChosenServer(const QString& model);
    // Probes the typed computer for the chosen server software and, when it lists models, uses the
    // first. A name that gives no address does nothing.
    void findModels();
    // Probes the stored base address again (nothing when it is blank, or while a probe of it from
    // here runs); the result is the browser's state.
    void refreshModelChoices();
    // The probe of another computer's model server and the list of computers on the network.
    ModelServerBrowser& browser() const { return *m_browser; }
    NetworkComputerBrowser& networkBrowser();
    // Where the list of computers comes from (tests); set before the list is first needed. Default:
    // the platform's service discovery.
    void setDiscoveryBackend(std::shared_ptr<ServiceBrowserBackend> backend) { m_discovery = std::move(backend); }

    // Saves the key, then tests the user's own service with one small request off the main thread.
    void testConnection();
    const ConnectionTestState& connectionTest() const { return m_connectionTest; }
    void setConnectionTest(const ConnectionTestState& state);

    // The file the data key is kept in when there is no Secret Service (the protected key file);
    // nothing when the keyring keeps it. Where the key is kept decides what the app lock can promise.
    std::optional<QString> dataKeyFile() const;

    // The app lock as the panes follow it. While the app is locked the notes and instructions are
    // hidden, and nothing that deletes or changes sealed data runs: the actions below refuse, and a
    // pane asks for the unlock first through runUnlocked().
    bool isLocked() const;
    // What an action needs of a locked app before it runs.
    enum class UnlockNeed {
        // The app unlocked: the user authenticated and the data key was read.
        unlocked,
        // The user authenticated, whether or not the data key could be read then. Enough only for
        // erasing everything, which needs no key and is the way out of a damaged or missing one.
        authenticated,
    };
    // Runs `action` at once when the app is not locked. While it is locked, asks for the unlock as
    // the lock curtain's Unlock does (or waits for the attempt already running) and runs `action`
    // once the attempt gave what `need` asks; a refused, cancelled or failed unlock runs `refused`
    // instead and leaves everything as it was. Both run only while `receiver` lives.
    void runUnlocked(QObject* receiver, std::function<void()> action, std::function<void()> refused = {},
                     UnlockNeed need = UnlockNeed::unlocked);
    // The sentences of the locked panes.
    static QString notesLockedSentence();
    static QString instructionsLockedSentence();

    // The privacy pane's deletions: every conversation (a running reply is stopped and a Ghost chat
    // ended first; a new conversation opens afterwards), and every imported document's record. Each
    // is written first: what could not be deleted stays where it was, shown, and deletionFailure
    // says that it was not deleted and why. Each answers whether the deletion was written: false
    // when it was not, and while the app is locked, when it does nothing.
    bool deleteAllChats();
    bool deleteAllDocumentRecords();
    // Removes every memory note, as the other deletions do and with the same answer.
    bool clearMemoryNotes();
    // Why the last of those deletions (or the forgetting of a note) was not written; nothing once
    // one was written.
    const std::optional<DeletionError>& deletionFailure() const { return m_deletionFailure; }

    // Replaces the service identifiers off the main thread; a request while one runs is dropped.
    void resetIdentifiers();
    bool isResettingIdentifiers() const { return m_isResettingIdentifiers; }
    const std::optional<QString>& identityResetNotice() const { return m_identityResetNotice; }
    // Replaces the rotation (tests); by default the shared credential rotation.
    void setIdentifierRotation(IdentifierRotation rotation) { m_rotateIdentifiers = std::move(rotation); }
    // Turns the private cloud back on, forgetting its last refused proof, unless the relay is not
    // sealed end to end or the user added a service of their own.
    void retryPrivateCloud();
    // Whether replies can go to the private cloud: not before the relay seals them end to end; in
    // use while the router sends chat there; available otherwise. Computed afresh on every call.
    enum class PrivateCloudState { notSealedYet, inUse, available };
    PrivateCloudState privateCloudState() const;
    // The private cloud is switched on and sealed, yet chat goes elsewhere (a service the user
    // added, or a refused proof).
    bool privateCloudOverridden() const;

    // The General pane's settings, read from and written to the settings store.
    bool showMenuBarIcon() const;
    void setShowMenuBarIcon(bool show);
    AppAppearance appearance() const;
    void setAppearance(AppAppearance appearance);
    // The painting picker is shown only under the Gallery appearance.
    bool showsGalleryPicker() const { return appearance() == AppAppearance::gallery; }
    QString galleryBackdrop() const;
    void setGalleryBackdrop(const QString& backdrop);
    bool reduceAnimation() const;
    void setReduceAnimation(bool reduce);
    ChatTextSize chatTextSize() const;
    void setChatTextSize(ChatTextSize size);
    // A new hot key is stored, then both hot keys are registered again. A key the other shortcut
    // already uses is refused: nothing is stored and the sentence that says so is returned.
    ShortcutPreset chatShortcut() const;
    std::optional<QString> setChatShortcut(ShortcutPreset preset);
    ShortcutPreset pushToTalkShortcut() const;
    std::optional<QString> setPushToTalkShortcut(ShortcutPreset preset);
    // Why a shortcut asked for is not registered, one line per shortcut ("The chat shortcut,
    // Alt+Space, could not be registered. …"); nothing while both are registered or disabled.
    std::optional<QString> shortcutError() const;

    // Starting at login, as the login item reports it.
    bool launchAtLoginOn() const;
    void setLaunchAtLogin(bool enabled);
    std::optional<QString> launchAtLoginMessage() const;
    bool showsOpenLoginItems() const;

    // The notification permission: the status's value text ("Allowed", "Not requested", "Off") and
    // the rows under it.
    NotificationService::AuthorizationStatus notificationStatus() const;
    QString notificationValueText() const;
    NotificationRows notificationRows() const;
    bool showsOpenNotificationSettings() const;
    // Brings the application to the front and asks for the permission; the status tells the rest.
    void allowNotifications();
    void openNotificationSettings();

    // The Abilities pane. The user's own search key as stored (nothing when none is stored or the
    // keychain cannot be read), whether one is stored, and the included searches left today.
    std::optional<QString> storedSearchKey() const;
    bool hasOwnSearchKey() const;
    int builtInSearchesRemaining() const;
    // Whether this build has the built-in search service (else only the user's own key searches).
    bool hasBuiltInSearch() const;
    // Checks `key` with one real search off the main thread and stores it only when the search
    // succeeds; an empty key (after trimming) removes the stored one. `done` runs on the main thread
    // while `receiver` lives, with nothing on success or the sentence for the user. The key is never
    // logged and never written to the settings. A key the search took and the keyring would not
    // keep is named in the account of what is not saved until a later check ends otherwise, the key
    // field is read again (forgetSearchKeyDraft) or this view model goes.
    void verifySearchKey(const QString& key, QObject* receiver, std::function<void(std::optional<QString>)> done);
    // The key field was given the stored key again: a key typed there and not kept is gone.
    void forgetSearchKeyDraft();
    // The check itself (blocks; runs on a worker): nothing on success, else the sentence for the
    // user; the keychain's KeychainError when the keyring would not keep (or remove) the key.
    // Replaced by tests; by default the web access service's real search.
    using SearchKeyCheck = std::function<std::optional<QString>(const QString& key, std::stop_token)>;
    void setSearchKeyCheck(SearchKeyCheck check) { m_checkSearchKey = std::move(check); }
    // Gives the memory note `id` the text `text`. Nothing when the note was changed, or kept as a new
    // note because it went meanwhile (so what the user typed is never lost); else the sentence that
    // says why the note was left as it was (also while the app is locked, when nothing changes).
    std::optional<QString> editMemoryNote(const QUuid& id, const QString& text);
    // Adds `text` as a memory note. Nothing when it was added or was blank; while the app is locked
    // nothing is added and the sentence says why.
    std::optional<QString> addMemoryNote(const QString& text);
    // Forgets the memory note `id`, as the privacy pane's deletions do and with the same answer.
    bool forgetMemoryNote(const QUuid& id);
    // Quitting and reopening the application, as the application wires it; without it the pane
    // offers no restart button and its texts ask the user to do it.
    void setRelaunch(std::function<void()> relaunch) { m_relaunch = std::move(relaunch); }
    bool canRelaunch() const { return bool(m_relaunch); }
    void quitAndReopen();

Q_SIGNALS:
    void selectedTabChanged(SettingsTab tab);
    void apiKeyDraftChanged(const QString& draft);
    void apiKeyStoredChanged(bool stored);
    void apiKeyFailureChanged();
    void showMenuBarIconChanged(bool show);
    void appearanceChanged(AppAppearance appearance);
    void galleryBackdropChanged(const QString& backdrop);
    void reduceAnimationChanged(bool reduce);
    void chatTextSizeChanged(ChatTextSize size);
    void chatShortcutChanged(ShortcutPreset preset);
    void pushToTalkShortcutChanged(ShortcutPreset preset);
    // The hot keys were registered again; the shortcut error may have changed.
    void shortcutErrorChanged();
    // The login item's state, message or remedy changed.
    void launchAtLoginChanged();
    void notificationStatusChanged();
    // Anything the current-source lines read changed.
    void sourceChanged();
    void modelCapabilitySummaryChanged();
    void otherComputerNameChanged(const QString& name);
    void otherComputerAppChanged(ModelServerApp app);
    void connectionTestChanged();
    void isResettingIdentifiersChanged(bool resetting);
    void identityResetNoticeChanged();
    void isLockedChanged(bool locked);
    void deletionFailureChanged();

private:
    void setDeletionFailure(const std::optional<DeletionError>& failure);
    void setAPIKeyStored(bool stored);
    void setAPIKeyFailure(const QString& failure);
    void setModelCapabilitySummary(std::optional<QString> summary);
    void applyShortcuts();

    AppState* const m_appState;
    // The state's account, watched: whichever of the two goes first, the other may still be here.
    QPointer<UnsavedAccount> m_unsaved;
    SettingsTab m_selectedTab = SettingsTab::general;
    QString m_apiKeyDraft;
    bool m_apiKeyStored = false;
    QString m_apiKeyFailure;
    std::optional<QString> m_modelCapabilitySummary;
    // The capability question (model, address) and the model-list probe (address) in flight.
    std::optional<std::pair<QString, QString>> m_capabilityAsking;
    std::optional<QString> m_modelChoicesAsking;
    QString m_otherComputerName;
    ModelServerApp m_otherComputerApp = ModelServerApp::ollama;
    ModelServerBrowser* m_browser;
    NetworkComputerBrowser* m_networkBrowser = nullptr;
    std::shared_ptr<ServiceBrowserBackend> m_discovery;
    bool m_findingModels = false;
    ConnectionTestState m_connectionTest;
    bool m_isResettingIdentifiers = false;
    std::optional<DeletionError> m_deletionFailure;
    std::optional<QString> m_identityResetNotice;
    IdentifierRotation m_rotateIdentifiers;
    SearchKeyCheck m_checkSearchKey;
    std::function<void()> m_relaunch;
};
