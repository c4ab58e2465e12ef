#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

#include <functional>

class AppState;

// The tray icon's menu. Until onboarding is finished it offers only to finish it or to quit;
// afterwards the main commands. While the application is locked it offers Unlock, Settings and
// Quit, and the items that open a chat or read the screen or the clipboard are disabled. The items
// follow the state as it changes.
class MenuBarView final : public QMenu {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    MenuBarView(AppState& state, Actions actions, QWidget* parent = nullptr);

    // Builds the items anew from the state.
    void rebuild();

private:
    QAction* addItem(const QString& title, const QString& shortcut, std::function<void()> action);

    QPointer<AppState> m_state;
    Actions m_actions;
};
