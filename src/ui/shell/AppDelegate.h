#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class AppState;

// The application's lifecycle as the desktop reports it, handed to the application state: launch
// finished, the wish to quit, termination and a reopen (a second launch). Under a test host it
// starts nothing and quits at once. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(AppState& state, QObject* parent = nullptr);

    void applicationDidFinishLaunching();
    // Whether the application may quit now.
    bool applicationShouldTerminate();
    // Runs the state's termination steps, once.
    void applicationWillTerminate();
    // True when the main window was already on screen.
    bool applicationShouldHandleReopen();
    // Closing the last window never quits: the application stays in the tray.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // Quit as the Quit commands ask for it: asks the state, then terminates and leaves the event loop.
    // Whether the application is quitting (the user may have declined).
    bool requestQuit();

private:
    QPointer<AppState> m_state;
    bool m_terminated = false;
};
