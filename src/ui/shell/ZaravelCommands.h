#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QKeySequence>

#include <functional>

class AppState;
class QAction;
class QMenuBar;

// The command menus of the main window's menu bar: File (chats, screen and clipboard, lock, close,
// settings, quit), View (sidebar, text size), Window (the main window) and Help. Command maps to
// Ctrl. Titles and the Lock item follow the settings as they change; while the application is
// locked, the items that open a chat or read the screen or the clipboard are disabled.
class ZaravelCommands final : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    // The address of the documentation page; empty when the build names no web site.
    static QString helpAddress();

    // Fills `menuBar` (which becomes the commands' parent) for `state`.
    ZaravelCommands(AppState& state, QMenuBar& menuBar, Actions actions);

    // The keys bound to New Chat and to Settings.
    QKeySequence newChatKeys() const;
    QKeySequence settingsKeys() const;

private:
    void updateLockItem();
    void updateSidebarItem();
    void updateLockedState();
    void stepTextSize(int offset);

    QPointer<AppState> m_state;
    Actions m_actions;
    QAction* m_newChat;
    QAction* m_newGhostChat;
    QAction* m_summarizeScreen;
    QAction* m_askAboutClipboard;
    QAction* m_lockSeparator;
    QAction* m_lock;
    QAction* m_sidebar;
    QAction* m_settings = nullptr;
};
