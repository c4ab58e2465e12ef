#include "ui/shell/ZaravelApp.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "platform/auth/AuthenticatorPresenceVerifier.h"
#include "platform/auth/PamUserAuthenticator.h"
#include "platform/keychain/KeychainPlatform.h"
#include "platform/session/DBusSessionMonitor.h"
#include "platform/session/X11DisplayActivitySource.h"
#include "store/LocalAppLockVault.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "system/RelaunchService.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/WindowChromeAccessor.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/ApplicationQuitKey.h"
#include "ui/shell/ButtonReturnKey.h"
#include "ui/shell/ContextMenuKey.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/MenuBarImage.h"
#include "ui/shell/MenuBarView.h"
#include "ui/shell/PasswordDialogPrompter.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/TrayIconClicks.h"
#include "ui/shell/ZaravelCommands.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/WindowFront.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTabWidget>

#include <chrono>
#include <utility>

using namespace Qt::StringLiterals;

ZaravelApp::ZaravelApp(AppState::Dependencies dependencies, QObject* parent) : QObject(parent)
{
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    m_windows = std::make_unique<ShellWindowPort>([this](QMainWindow& window, AppState&) {
        ZaravelCommands::Actions actions;
        actions.openSettings = [this] { openSettings(); };
        actions.quit = [this] { m_delegate->requestQuit(); };
        auto* commands = new ZaravelCommands(*m_state, *window.menuBar(), std::move(actions));
        if (auto* root = qobject_cast<MainWindowView*>(window.centralWidget())) {
            ChatPanelView::Actions panel;
            panel.openSettings = [this] { openSettings(); };
            panel.relaunch = [this] { relaunch(); };
            panel.newChatKeys = commands->newChatKeys();
            panel.settingsKeys = commands->settingsKeys();
            root->setPanelActions(std::move(panel));
        }
    });

    // The user's login password unlocks the app lock and releases a data key kept behind user
    // presence; both ask through the same dialog.
    if (!dependencies.appLock.authenticator) {
        auto authenticator = std::make_shared<PamUserAuthenticator>(std::make_shared<PasswordDialogPrompter>());
        KeychainPlatform::installUserPresenceVerifier(std::make_shared<AuthenticatorPresenceVerifier>(authenticator));
        dependencies.appLock.authenticator = authenticator;
    }

    dependencies.windows = m_windows.get();
    if (!dependencies.defaults) {
        auto defaults = std::make_shared<UserDefaultsSettingsRepository>();
        // Said once, when it happens: the next start finds the fresh settings file.
        m_settingsKeptAside = defaults->keptAsideFile();
        dependencies.defaults = defaults;
    }
    // The state's own timing: each step it reports (building it at the start, and quitting) with the
    // time since it was begun, in the app log's debug level (off unless a logging rule turns it on).
    if (Log::app().category().isDebugEnabled()) {
        dependencies.stepFinished = [started = std::chrono::steady_clock::now()](const QString& step) {
            const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
            Log::app().debug(u"Start-up step %1 done at %2 ms", Log::pub(step), elapsed.count());
        };
    }
    if (!dependencies.appLock.vault)
        dependencies.appLock.vault = std::make_shared<LocalAppLockVault>();
    if (!dependencies.appLock.session)
        dependencies.appLock.session = std::make_unique<DBusSessionMonitor>();
    if (!dependencies.appLock.displayActivity)
        dependencies.appLock.displayActivity = std::make_unique<X11DisplayActivitySource>();
    m_state = std::make_unique<AppState>(std::move(dependencies));
    m_delegate = std::make_unique<AppDelegate>(*m_state, m_state->isTestHost());

    MenuBarView::Actions actions;
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [this] { m_delegate->requestQuit(); };
    m_menu = std::make_unique<MenuBarView>(*m_state, std::move(actions));
    m_tray = std::make_unique<QSystemTrayIcon>(initializeMenuBarImage());
    m_tray->setToolTip(QString::fromUtf16(Constants::displayName));
    TrayIconClicks::wire(*m_tray, *m_menu, [this] { m_state->toggleMainWindow(); });
    // Ctrl+Q quits as the menus' Quit does from any window, the welcome and Settings included.
    new ApplicationQuitKey([this] { m_delegate->requestQuit(); }, this);
    // Delete All Local Data also takes the folders the file choosers remembered: the next chooser
    // opens in the home folder and writes no earlier folder back into the toolkit's history.
    connect(m_state.get(), &AppState::localDataDeleted, this, &FileChooserPlace::forgetEveryPlace);
    // The Menu key and Shift+F10 open the focused control's context menu in every window, and
    // Return presses the focused button as Space does.
    new ContextMenuKey(this);
    new ButtonReturnKey(this);
    // Combo boxes, shown-value sliders and plain windows speak as what they are in every window, not
    // only in those that install the accessible interfaces themselves.
    AccessibleControls::install();
    // What an action says is shown once the focus and window changes it causes have come to rest.
    ScreenReaderAnnouncer::settleWith(&Clock::system());
    connect(&m_state->settings(), &SettingsStore::showMenuBarIconChanged, this, &ZaravelApp::updateTrayIcon);
    updateTrayIcon();
    QCoreApplication::instance()->installEventFilter(this);
}

bool ZaravelApp::eventFilter(QObject* watched, QEvent* event)
{
    // Qt's own quit would ask every window to close first, and a window that refuses (a notice, a
    // question) would leave the application running without an owner for its answer.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        Log::app().info(u"The desktop ends the application");
        m_delegate->terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ZaravelApp::finishLaunching()
{
    m_delegate->applicationDidFinishLaunching();
    if (const std::optional<QString> keptAside = std::exchange(m_settingsKeptAside, std::nullopt))
        showSettingsKeptAside(*keptAside);
}

void ZaravelApp::showSettingsKeptAside(const QString& keptAside)
{
    const QString name = QString::fromUtf16(Constants::displayName);
    auto* box = new QMessageBox(QMessageBox::Information, name,
                                u"%1 could not read its settings file, so it started with its default settings. "
                                u"The unreadable file was kept as %2."_s.arg(name, QDir::toNativeSeparators(keptAside)),
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    MessageBoxTitle::keepWhole(*box);
    box->setWindowModality(Qt::WindowModal);
    // It belongs to the window the start opened: the main window, or the welcome window that the
    // default settings bring.
    QWidget* owner = m_windows->mainWindow();
    if (!owner || !owner->isVisible())
        owner = m_windows->onboardingWindow();
    WindowFront::present(*box, owner);
}

ZaravelApp::~ZaravelApp()
{
    ScreenReaderAnnouncer::settleWith(nullptr);
    // The windows' views hold the state: they go first.
    delete m_settingsWindow.data();
    m_tray.reset();
    m_menu.reset();
    m_windows->releaseWindows();
    m_delegate.reset();
    m_state.reset();
}

void ZaravelApp::openSettings()
{
    if (!m_settingsWindow) {
        auto* settings = new SettingsView(*m_state);
        settings->viewModel().setRelaunch([this] { relaunch(); });
        auto* chrome = new WindowChromeAccessor(settings);
        // Another pane may bring scroll areas the passes have not seen.
        connect(&settings->tabs(), &QTabWidget::currentChanged, chrome, &WindowChromeAccessor::contentChanged);
        m_settingsWindow = settings;
    }
    // Over the main window and in front of it when that is open, with the keyboard.
    QMainWindow* main = m_windows->mainWindow();
    QWidget* owner = main && main->isVisible() ? main : nullptr;
    // A minimized main window has no place on the screen to open over.
    if (auto* settings = qobject_cast<SettingsView*>(m_settingsWindow.data()))
        settings->setOpener(owner && !owner->isMinimized() ? owner : nullptr);
    WindowFront::present(*m_settingsWindow, owner);
}

void ZaravelApp::relaunch()
{
    // A helper starts the new copy once this one has gone; a copy started earlier would find this
    // one still answering on the single-instance socket and only hand over to it.
    RelaunchService::Dependencies relaunch;
    relaunch.helperProgram = QCoreApplication::applicationFilePath();
    relaunch.program = relaunch.helperProgram;
    relaunch.processId = QCoreApplication::applicationPid();
    relaunch.requestQuit = [this] { return m_delegate->requestQuit(); };
    RelaunchService(std::move(relaunch)).quitAndReopen();
}

void ZaravelApp::updateTrayIcon()
{
    const bool show = m_state->settings().showMenuBarIcon();
    if (show && !QSystemTrayIcon::isSystemTrayAvailable())
        Log::windowing().info(u"The desktop shows no tray icons; the menu is reachable from the main window");
    m_tray->setVisible(show);
}
