#pragma once

#include "system/LaunchAtLoginService.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

#include <functional>

class AppState;

// The tray icon's menu. Until onboarding is finished it offers only to finish it or to quit;
// afterwards the main commands. While the application is locked it offers Unlock, Settings and
// Quit: the items that open a chat, read the screen or the clipboard, check for updates or change
// the login item are disabled. The items follow the state as it changes.
class MenuBarView final : public QMenu {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
        // Opens where the desktop lets the user allow the login item; unset: the Settings window,
        // whose General pane holds the same switch.
        std::function<void()> openLoginItems;
    };

    MenuBarView(AppState& state, Actions actions, QWidget* parent = nullptr);

    // Builds the items anew from the state.
    void rebuild();

    // The refusal note under "Launch at Login" for a remedy.
    static QString loginItemNote(LaunchAtLoginService::Remedy remedy);

private:
    void launchAtLoginToggled(bool enabled);
    QAction* addItem(const QString& title, const QString& shortcut, std::function<void()> action);

    QPointer<AppState> m_state;
    Actions m_actions;
};
