#pragma once

#include "support/ChildProcess.h"

#include "VirtualXServer.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// After Qt's and the test framework's headers: Xlib's macros (None, Bool, Status) would clash with
// their names.
#include <X11/Xlib.h>

// A desktop for the window-manager tests: a virtual X server with openbox managing its windows, watched
// and typed into through Xlib and XTest, and the application started on it as a person starts it.
namespace DesktopTest {

// How long a step may take before it counts as hung: starting the application takes seconds on a busy
// machine; only a hang reaches it.
inline constexpr int waitMilliseconds = 60000;

// A virtual X server with openbox managing its windows, and a connection of the test's own that
// watches the root window's properties (the window manager's lists and active window).
class OpenboxDesktop {
public:
    explicit OpenboxDesktop(const QString& home, const QString& screenSize = QStringLiteral("1280x800x24"));
    ~OpenboxDesktop();

    OpenboxDesktop(const OpenboxDesktop&) = delete;
    OpenboxDesktop& operator=(const OpenboxDesktop&) = delete;

    const std::string& unavailableReason() const { return m_unavailable; }
    QString display() const { return QString::fromLatin1(m_server.display()); }
    Display* x() const { return m_x; }

    // Waits until `condition` holds, re-checking it whenever the root window's properties or its
    // windows change; false when it still fails at the deadline.
    bool waitFor(const std::function<bool()>& condition, int milliseconds = waitMilliseconds) const;

    // The first value of a 32-bit property of `type` on `window`; 0 when it has none.
    unsigned long property(Window window, const char* name, Atom type) const;
    QList<unsigned long> properties(Window window, const char* name, Atom type) const;

    // The managed windows, bottom to top.
    QList<Window> stacking() const;

    QString title(Window window) const;

    // The managed window titled `title`, the topmost of them; 0 when there is none.
    Window windowTitled(const QString& title) const;

    // Where the window manager's frame of `window` (the client window) lies on the screen, its title
    // bar and borders included.
    QRect frameOf(Window window) const;

    // Where the client window `window` itself lies on the screen.
    QRect clientOf(Window window) const;

    // The screen's size.
    QRect screen() const;

    // The screen's area that the window manager leaves to windows (_NET_WORKAREA of the current
    // desktop); the whole screen when it names none.
    QRect workArea() const;

    Window activeWindow() const;

    // Whether the X input focus, where typed keys go, is `window` or inside it.
    bool hasKeyboard(Window window) const;

    // `window` is managed, stacked above `below`, active and has the keyboard.
    bool inFrontWithKeyboard(Window window, Window below) const;

    // Presses and releases a key, with `modifier` held when given, as a person at the keyboard.
    void press(KeySym key, KeySym modifier = NoSymbol) const;
    void press(KeySym key, const QList<KeySym>& modifiers) const;

private:
    VirtualXServer m_server;
    TestSupport::ChildProcess m_manager;
    Display* m_x = nullptr;
    std::string m_unavailable;
};

// Starts the test program `program` on `display` (programEnvironment, with `extra` over it), its errors on the
// test's own; false when it could not be started.
bool startOnDisplay(TestSupport::ChildProcess& child, const QString& program, const QString& display,
                    const QProcessEnvironment& extra = {});

// The next line a test program wrote of its steps, trimmed; none when it ended, or wrote none within
// waitMilliseconds. `meanwhile`, when given, runs while the test waits and once the line came (a
// window manager of the test's own serving the program).
std::optional<QByteArray> nextLine(TestSupport::ChildProcess& child, const std::function<void()>& meanwhile = {});

// The application as a person starts it, on `display`, with the folders of `home` (settings, data,
// runtime files) and no session bus; at `scale` when given.
std::unique_ptr<TestSupport::ChildProcess> startApplication(const QString& home, const QString& display,
                                                            const QString& scale = {});

// Ends a copy of the application started by a test.
void stop(TestSupport::ChildProcess& process);

// "x,y wxh", for messages.
std::string describe(const QRect& rect);

}  // namespace DesktopTest
