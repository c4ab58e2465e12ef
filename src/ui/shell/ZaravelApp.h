#pragma once

#include "appstate/AppState.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class AppDelegate;
class MenuBarView;
class QSystemTrayIcon;
class ShellWindowPort;

// The application as the desktop sees it: the one application state with its windows, the tray
// icon with its menu (shown while the setting showMenuBarIcon is on), the command menus of the main
// window and the settings window, created when first asked for. No window opens by itself: launch
// finishing (AppDelegate) shows the onboarding or the main window. Main thread only.
class ZaravelApp final : public QObject {
    Q_OBJECT

public:
    // `dependencies`: what a test program gives the application state in place of the desktop's
    // (its data folder, clock, hot keys, settings, app lock); what it leaves empty is the desktop's.
    // The window port is always this application's own.
    explicit ZaravelApp(AppState::Dependencies dependencies = {}, QObject* parent = nullptr);
    ~ZaravelApp() override;

    AppState& state() const { return *m_state; }
    AppDelegate& delegate() const { return *m_delegate; }
    ShellWindowPort& windows() const { return *m_windows; }
    QSystemTrayIcon& trayIcon() const { return *m_tray; }
    MenuBarView& menuBarView() const { return *m_menu; }
    // Null until the settings window was first opened.
    QWidget* settingsWindow() const { return m_settingsWindow; }

    void openSettings();
    // Launch finishing (AppDelegate), then what the start has to tell the user, over the window the
    // launch showed.
    void finishLaunching();
    // Quits (asking first, as Quit does) and starts the application again once this copy has
    // ended; a cancelled quit leaves everything as it was.
    void relaunch();

protected:
    // A quit the platform decides (the desktop session's end after its question) ends the
    // application through its termination steps, as a confirmed Quit does: no window is asked.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTrayIcon();
    // Tells the user that an unreadable settings file was kept aside at `keptAside`.
    void showSettingsKeptAside(const QString& keptAside);

    std::unique_ptr<ShellWindowPort> m_windows;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<MenuBarView> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QWidget> m_settingsWindow;
    // Where an unreadable settings file was kept at this start; told once, at launch.
    std::optional<QString> m_settingsKeptAside;
};
