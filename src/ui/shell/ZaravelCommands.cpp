/*
 * Fills a window's menu bar and keeps its items in step with the application state. Menu items act
 * on the state directly, except Settings and Quit, which go through the callbacks the owner passed
 * in. Changes flow back through signals: the settings store and the app lock report them, and the
 * update methods then set the visibility, text or enabled state of the stored actions. The object
 * is a child of the menu bar and is destroyed with it, which also ends these connections.
 */
#include "ui/shell/ZaravelCommands.h"

#include "app/ChatTextSize.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "support/Constants.h"

#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#ifndef LUMARET_MAKER_SITE
// Has to be a quoted string literal, because QStringLiteral takes nothing else.
#define LUMARET_MAKER_SITE ""
#endif

using namespace Qt::StringLiterals;

namespace {
QString displayName() { return QString::fromUtf16(Constants::displayName); }
}  // namespace

// Joins site and page without adjusting either, so the site needs its scheme and no closing slash.
// An empty site gives an empty address.
QString ZaravelCommands::helpAddress()
{
    const QString site = QStringLiteral(LUMARET_MAKER_SITE);
    return site.isEmpty() ? QString() : site + u"/docs.html"_s;
}

ZaravelCommands::ZaravelCommands(AppState& appState, QMenuBar& menuBar, Actions actions)
    : QObject(&menuBar), m_state(&appState), m_actions(std::move(actions))
{
    QMenu* file = menuBar.addMenu(u"&File"_s);
    m_newChat = file->addAction(u"New Chat"_s, QKeySequence(u"Ctrl+N"_s), this, [this] {
        if (AppState* state = m_state.data())
            state->newChat();
    });
    m_newGhostChat = file->addAction(u"New Ghost Chat"_s, QKeySequence(u"Ctrl+Shift+N"_s), this, [this] {
        if (AppState* state = m_state.data())
            state->newGhostChat();
    });
    file->addSeparator();
    m_summarizeScreen = file->addAction(u"Summarize My Screen"_s, this, [this] {
        if (AppState* state = m_state.data())
            state->summarizeScreen();
    });
    // During onboarding the clipboard is left alone and the onboarding window comes up instead.
    // Otherwise the chat gets the request first and the main window is then shown at the chat;
    // without a chat view model only the window is shown.
    m_askAboutClipboard = file->addAction(u"Ask About Clipboard"_s, QKeySequence(u"Ctrl+Shift+V"_s), this, [this] {
        AppState* state = m_state.data();
        if (!state)
            return;
        if (state->showOnboarding()) {
            state->showOnboardingWindow();
            return;
        }
        if (ChatViewModel* chat = state->chatViewModel()) {
            chat->askAboutClipboard();
            state->showMainWindow(MainWindowDestination::chat);
        } else {
            state->showMainWindow();
        }
    });
    m_lockSeparator = file->addSeparator();
    // The setting is checked again when the item is triggered, so lock() is not called while the
    // app lock is off.
    m_lock = file->addAction(u"Lock"_s, QKeySequence(u"Ctrl+Shift+L"_s), this, [this] {
        AppState* state = m_state.data();
        if (state && state->settings().appLockEnabled())
            state->appLock().lock();
    });
    file->addSeparator();
    // Acts on whichever of the application's windows is active, not necessarily the one owning
    // this menu. With none active nothing happens, and close() still lets the window refuse.
    file->addAction(u"Close Window"_s, QKeySequence(u"Ctrl+W"_s), this, [] {
        if (QWidget* key = QApplication::activeWindow())
            key->close();
    });
    file->addSeparator();
    // The comma after the plus is the key itself, not the separator between two key strokes.
    m_settings = file->addAction(u"Settings…"_s, QKeySequence(u"Ctrl+,"_s), this, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
    });
    file->addAction(u"Quit "_s + displayName(), QKeySequence(u"Ctrl+Q"_s), this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });

    QMenu* view = menuBar.addMenu(u"&View"_s);
    // Created without text; updateSidebarItem() supplies it at the end of the constructor. The
    // handler only flips the setting and shows the main window, and the label follows through
    // chatHistoryOpenChanged.
    m_sidebar = view->addAction(QString(), QKeySequence(u"Ctrl+Shift+S"_s), this, [this] {
        AppState* state = m_state.data();
        if (!state)
            return;
        if (state->showOnboarding()) {
            state->showOnboardingWindow();
            return;
        }
        state->settings().setChatHistoryOpen(!state->settings().chatHistoryOpen());
        state->showMainWindow();
    });
    view->addSeparator();
    view->addAction(u"Make Text Bigger"_s, QKeySequence(u"Ctrl++"_s), this, [this] { stepTextSize(1); });
    view->addAction(u"Make Text Smaller"_s, QKeySequence(u"Ctrl+-"_s), this, [this] { stepTextSize(-1); });

    QMenu* window = menuBar.addMenu(u"&Window"_s);
    window->addAction(displayName(), QKeySequence(u"Ctrl+0"_s), this, [this] {
        if (AppState* state = m_state.data())
            state->showMainWindow();
    });
    window->addSeparator();

    // The help item opens the documentation page; a build that names no page shows neither the
    // item nor the otherwise empty menu, rather than an item that does nothing.
    const QUrl helpPage(helpAddress(), QUrl::StrictMode);
    // Strict parsing rejects a malformed address, and an address without a scheme counts as
    // relative, so neither produces a Help menu.
    if (helpPage.isValid() && !helpPage.isRelative()) {
        QMenu* help = menuBar.addMenu(u"&Help"_s);
        // The URL is captured by value because the local variable is gone by the time the item is
        // used.
        help->addAction(displayName() + u" Help"_s, this, [helpPage] { QDesktopServices::openUrl(helpPage); });
    }

    SettingsStore& settings = appState.settings();
    connect(&settings, &SettingsStore::appLockEnabledChanged, this, &ZaravelCommands::updateLockItem);
    connect(&settings, &SettingsStore::chatHistoryOpenChanged, this, &ZaravelCommands::updateSidebarItem);
    connect(&appState.appLock(), &AppLockService::isLockedChanged, this, &ZaravelCommands::updateLockedState);
    // The signals report only later changes, so the starting state is set by hand. These calls
    // must come after the menus are built, since the update methods use the stored actions without
    // a null check.
    updateLockItem();
    updateSidebarItem();
    updateLockedState();
}

// Read from the action itself, so a shortcut shown elsewhere, as in the chat panel, matches the
// one in the menu.
QKeySequence ZaravelCommands::newChatKeys() const { return m_newChat->shortcut(); }

QKeySequence ZaravelCommands::settingsKeys() const { return m_settings->shortcut(); }

// Visibility follows the setting, while updateLockedState() controls whether the same item is
// enabled.
void ZaravelCommands::updateLockItem()
{
    const AppState* state = m_state.data();
    const bool enabled = state && state->settings().appLockEnabled();
    m_lockSeparator->setVisible(enabled);
    m_lock->setVisible(enabled);
}

// The text names what a click will do: with the history open it reads "Hide Sidebar".
void ZaravelCommands::updateSidebarItem()
{
    const AppState* state = m_state.data();
    const bool open = state && state->settings().chatHistoryOpen();
    m_sidebar->setText(open ? u"Hide Sidebar"_s : u"Show Sidebar"_s);
}

void ZaravelCommands::updateLockedState()
{
    const AppState* state = m_state.data();
    const bool locked = state && state->appLock().isLocked();
    // Disabling an action also stops its shortcut. Settings, Quit, Close Window and the View and
    // Window items are not in this list and stay usable while locked.
    for (QAction* action : {m_newChat, m_newGhostChat, m_summarizeScreen, m_askAboutClipboard, m_lock})
        action->setEnabled(!locked);
}

// An offset of 1 asks for the next bigger size and -1 for the next smaller. When stepped() returns
// no size, the setting keeps its value.
void ZaravelCommands::stepTextSize(int offset)
{
    AppState* state = m_state.data();
    if (!state)
        return;
    if (const std::optional<ChatTextSize> size = stepped(state->settings().chatTextSize(), offset))
        state->settings().setChatTextSize(*size);
}
