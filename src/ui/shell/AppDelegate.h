#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class AppState;

// The application's lifecycle as the desktop reports it, handed to the application state: launch
// finished, the wish to quit, termination and a reopen (a second launch). Under a test host it
// starts nothing and quits at once.
//
// One quit at a time: while a quit's question is up, a further quit (the key again, the tray, the
// desktop session ending) brings that question to the front instead of asking again. A quit the
// user confirmed ends the process whatever windows are open; a cancelled one leaves everything
// running. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // `testHost`: whether this is a test program's run that starts nothing and quits without asking
    // (by default, whether the process is a test program).
    explicit AppDelegate(AppState& state, QObject* parent = nullptr);
    AppDelegate(AppState& state, bool testHost, QObject* parent = nullptr);

    void applicationDidFinishLaunching();
    // Whether the application may quit now. While a quit's question is already up, that question
    // comes to the front and the answer is false (not yet).
    bool applicationShouldTerminate();
    // Runs the state's termination steps, once.
    void applicationWillTerminate();
    // True when the main window was already on screen.
    bool applicationShouldHandleReopen();
    // Closing the last window never quits: the application stays in the tray.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // Quit as the Quit commands ask for it. The application's windows that run modally (a notice,
    // a message box, a sheet, the password prompt) are closed first as if cancelled; then the state
    // is asked, and a confirmed quit terminates. A quit the user declines shows again the windows
    // that were closed without an answer (the notice, which only its own button dismisses). Whether
    // the application is quitting (the user may have declined, or a quit's question was already up).
    bool requestQuit();
    // Ends the application: the termination steps, then every running event loop ends, the nested
    // ones of open dialogs too. No window is asked to close, so none can refuse and keep the process
    // running after its termination steps.
    void terminate();

private:
    // Brings the question of the quit under way to the front, with the keyboard.
    void bringQuestionToFront();

    QPointer<AppState> m_state;
    bool m_testHost;
    bool m_asking = false;
    bool m_terminated = false;
};
