#pragma once

#include <functional>
#include "app/ShortcutPreset.h"
#include "appstate/AppState.h"
#include "localai/LocalModelService.h"
#include "providers/ChatSource.h"
#include "providers/ModelServerApp.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>
#include <optional>

class AppState;
class ModelServerBrowser;
class NetworkComputerBrowser;
class ServiceBrowserBackend;

// The state and operations of the first-run window: which of the six pages is shown, whether the
// chat hot key was tried on the shortcut page, and the search for a model server on another
// computer. While it exists it owns the chat hot key: a press on the shortcut page proves that the
// key works, a press elsewhere brings the onboarding window forward. Main thread only.
class OnboardingViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(Page page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(bool shortcutTestPassed READ shortcutTestPassed NOTIFY shortcutTestPassedChanged)
    Q_PROPERTY(QString otherComputerName READ otherComputerName WRITE setOtherComputerName NOTIFY otherComputerNameChanged)

public:
    enum class Page : int {
        welcome = 0,
        positionAndShortcut = 1,
        voicePermissions = 2,
        aiProvider = 3,
        privacy = 4,
        finish = 5,
    };
    Q_ENUM(Page)

    // What the navigation bar's primary button says and does.
    enum class PrimaryAction {
        continueOn,     // "Continue": the next page
        skipForNow,     // "Skip for now": the next page as well
        startChatting,  // "Start Chatting": finish
    };

    // Every page in order.
    static QList<Page> allPages();
    // The page one after or one before; nothing past either end.
    static std::optional<Page> pageAfter(Page page);
    static std::optional<Page> pageBefore(Page page);

    // Takes over the chat hot key of `appState`'s shortcut service after registering the hot keys
    // again. `discovery` makes the platform browsers of the computer search (Avahi when null).
    explicit OnboardingViewModel(AppState& appState, std::shared_ptr<ServiceBrowserBackend> discovery = nullptr,
                                 QObject* parent = nullptr);
    ~OnboardingViewModel() override;

    AppState& appState() const { return *m_appState; }
    // The application's state, or null once it has gone (this model holds it weakly).
    AppState* liveAppState() const { return m_appState.data(); }

    Page page() const { return m_page; }
    void setPage(Page page);
    bool shortcutTestPassed() const { return m_shortcutTestPassed; }

    // The probe of the typed computer and the search for computers nearby.
    ModelServerBrowser& browser() const { return *m_browser; }
    NetworkComputerBrowser& networkBrowser();

    const QString& otherComputerName() const { return m_otherComputerName; }
    void setOtherComputerName(const QString& name);
    ModelServerApp otherComputerApp() const { return m_otherComputerApp; }
    void setOtherComputerApp(ModelServerApp app);
    const std::optional<QString>& chosenRemoteModel() const { return m_chosenRemoteModel; }
    void setChosenRemoteModel(std::optional<QString> model);

    // The server address for what is typed now; nothing when it names no computer.
    std::optional<QString> typedAddress() const;
    // The browser's model list belongs to the address typed now, so picking from it is sound.
    bool listMatchesTypedAddress() const;
    // Whether the name typed now names the computer of the network on `hostName`, however it is
    // written: in another letter case, with or without ".local", with a port or as an address, in
    // its own letters or in the IDNA form.
    bool isChosenComputer(const QString& hostName) const;
    // "Find Models" can be pressed: the name is not empty after trimming spaces and tabs, and no
    // model search runs.
    bool canFindModels() const;

    // One page forward; nothing on the last page.
    void next();
    // One page back; nothing on the first page.
    void back();
    // The primary button of the navigation bar on the current page.
    PrimaryAction primaryAction() const;
    // Runs the primary action.
    void performPrimaryAction();

    // Asks for the permission; `done` runs once the answer is in (main thread).
    void requestMicrophone(std::function<void(bool granted)> done = {});
    void requestSpeechRecognition(std::function<void(bool granted)> done = {});

    // Probes the typed computer for a model server and, when it lists models, uses the first.
    // Each probe carries the address it asked, the name and app it was typed with and its number:
    // the outcome of a probe that is no longer the newest, or that arrives after the user changed
    // the address, configures nothing.
    void findModels();
    // Writes the server at the typed address and `model` into the settings. Nothing happens when
    // the name gives no address, or when the browser lists the models of another address than the
    // one typed now (the model would not belong to that server).
    void useChosenServer(const QString& model);

    // Gives the chat hot key back to the main window and completes onboarding, which closes the
    // window (and with it this model). A local runtime that is ready with a model answers the chats
    // from then on when nothing else was chosen: the settings are pointed at it as its setup does.
    void finish();
    // Whether the chats go to the local runtime's ready model once onboarding finishes: it is ready
    // with a model, and the settings either name no model yet or already name that one on it.
    bool localModelAnswersAfterFinish() const;
    // The model card's text while the runtime is ready with `model`: "ready" only when the chats
    // will go to it (`answers`); otherwise it names where they go instead (`chosen`).
    static QString localReadyText(const QString& model, bool answers, const QString& chosen);

    // The chat hot key was pressed (the handler installed on the shortcut service).
    void chatShortcutPressed();

    // Texts of the pages that follow the state.
    // The short label of the chat shortcut ("⌥ Space"; "Disabled" when none is set).
    QString chatShortcutLabel() const;
    // Whether chats go to a model the user chose in place of the runtime this computer sets up: a
    // model server on another computer (or on this one at another address than the runtime's), or
    // their own AI service with a model. Such a model answers whatever the runtime's phase.
    static bool answersWithoutLocalRuntime(const ChatSource& source, const QString& baseURL);
    // The same for the chat source and base URL set now.
    bool answersWithoutLocalRuntime() const;
    // The finish page's title and message for the local runtime's phase; when chats go to a model
    // chosen elsewhere (`answeredElsewhere`), the assistant is ready whatever the phase.
    static QString finishTitle(const LocalModelService::Phase& phase, bool answeredElsewhere);
    static QString afterSetupMessage(const LocalModelService::Phase& phase, ShortcutPreset chatShortcut,
                                     bool answeredElsewhere);
    // The set-up card's description for a computer with `physicalMemory` bytes, saying how the
    // setup comes by the runtime (LocalModelService::runtimeOffer).
    static QString localSetupDescription(quint64 physicalMemory, bool appleSilicon,
                                         LocalModelService::RuntimeOffer runtime);
    // The download size in bytes of a model the set-up may suggest; 5 GiB for any other name.
    static qint64 suggestedModelSize(const QString& model);
    // The physical memory of this computer in bytes (0 when unknown).
    static quint64 physicalMemory();
    // The progress text of a download phase ("Downloading model (40%)…").
    static QString downloadText(const LocalModelService::Phase& phase);

Q_SIGNALS:
    void pageChanged();
    void shortcutTestPassedChanged();
    void otherComputerNameChanged();
    void otherComputerAppChanged();
    void chosenRemoteModelChanged();
    void listedAddressChanged();

private:
    // What a probe was started with.
    struct PendingProbe {
        quint64 number = 0;
        QString address;
        QString name;
        ModelServerApp app = ModelServerApp::ollama;
    };

    void probeFinished(quint64 number, const QString& address);
    void configure(const QString& address, const QString& name, ModelServerApp app, const QString& model);

    QPointer<AppState> m_appState;
    ModelServerBrowser* m_browser;
    std::shared_ptr<ServiceBrowserBackend> m_discovery;
    NetworkComputerBrowser* m_networkBrowser = nullptr;
    Page m_page = Page::welcome;
    bool m_shortcutTestPassed = false;
    QString m_otherComputerName;
    ModelServerApp m_otherComputerApp = ModelServerApp::ollama;
    std::optional<QString> m_chosenRemoteModel;
    std::optional<PendingProbe> m_pendingProbe;
    // The address whose outcome the browser shows now.
    QString m_listedAddress;
};
