/*
 * Runs openbox on a virtual X server and lets a test observe and drive that desktop over its own
 * Xlib connection. The constructor brings up server, connection and window manager in that order
 * and records a reason at the first step that fails, so callers check the reason before using the
 * query methods. Queries read the server afresh and keep no cache, which makes them fit as
 * conditions for the polling wait. The free functions start and stop child programs on a given
 * display and read their output line by line.
 */
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

#include "BuildPaths.h"

#include "OpenboxDesktop.h"
#include "XWindowTitle.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

using namespace Qt::StringLiterals;

namespace DesktopTest {

// An early return leaves m_x null, and the query methods pass m_x to Xlib without testing it. When
// only the last step fails, the connection stays open and the destructor closes it.
OpenboxDesktop::OpenboxDesktop(const QString& home, const QString& screenSize) : m_server(screenSize)
{
    if (!m_server.unavailableReason().empty()) {
        m_unavailable = m_server.unavailableReason();
        return;
    }
    const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
    if (openbox.isEmpty()) {
        m_unavailable = "openbox is not installed";
        return;
    }
    m_x = XOpenDisplay(m_server.display().constData());
    if (!m_x) {
        m_unavailable = "the virtual X server refused a connection";
        return;
    }
    // Selected before openbox starts, so its first property changes already arrive as events.
    // SubstructureNotifyMask only reports changes; the redirecting mask can belong to just one
    // client, and the window manager needs it.
    XSelectInput(m_x, DefaultRootWindow(m_x), PropertyChangeMask | SubstructureNotifyMask);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(m_server.display()));
    // Points openbox at the test's home, so its user configuration is looked up there and not in
    // the home of whoever runs the tests.
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    m_manager.setProcessEnvironment(environment);
    m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_manager.start(openbox, {u"--sm-disable"_s});
    // The window manager is ready once it names itself on the root window.
    if (!waitFor([this] { return property(DefaultRootWindow(m_x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != 0; }))
        m_unavailable = "openbox did not start";
}

// The manager is ended here while its server still runs: m_server is declared first and is
// therefore destroyed last. Each wait is bounded at 5 seconds, with a kill in between if
// terminating was not enough.
OpenboxDesktop::~OpenboxDesktop()
{
    if (m_manager.state() != QProcess::NotRunning) {
        m_manager.terminate();
        if (!m_manager.waitForFinished(5000)) {
            m_manager.kill();
            m_manager.waitForFinished(5000);
        }
    }
    if (m_x)
        XCloseDisplay(m_x);
}

bool OpenboxDesktop::waitFor(const std::function<bool()>& condition, int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        // The events serve only as wake-ups, so their content is dropped. They are drained before
        // the condition is checked, so that old ones do not keep waking the poll below.
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
        }
        if (condition())
            return true;
        // Tested after the condition, so even a zero timeout checks it once. The poll then sleeps
        // for the smaller of the remaining time and 50 ms: 50 with a minute left, 30 with 30 ms
        // left. That bound also covers events the condition's own requests pulled into Xlib's
        // queue, which the socket no longer signals.
        if (deadline.hasExpired())
            return false;
        // Properties of other windows (a title, the input focus) change without a root event: a
        // short bound on each wait re-checks them.
        pollfd connection{ConnectionNumber(m_x), POLLIN, 0};
        ::poll(&connection, 1, int(qMin<qint64>(deadline.remainingTime(), 50)));
    }
}

unsigned long OpenboxDesktop::property(Window window, const char* name, Atom type) const
{
    const QList<unsigned long> values = properties(window, name, type);
    return values.isEmpty() ? 0 : values.first();
}

// A missing property, another type or a format other than 32 all give an empty list, so callers
// cannot tell them apart. The request's length counts 32-bit units, so at most 4096 values are
// returned.
QList<unsigned long> OpenboxDesktop::properties(Window window, const char* name, Atom type) const
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QList<unsigned long> values;
    if (XGetWindowProperty(m_x, window, XInternAtom(m_x, name, False), 0, 4096, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands over format 32 data as an array of longs, which are 8 bytes each on 64-bit
        // Linux. Reading it as 32-bit integers would split the values there.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.append(items[i]);
    }
    // Freed outside the branch above because Xlib may allocate a buffer even when the format is
    // not the wanted one.
    if (data)
        XFree(data);
    return values;
}

QList<Window> OpenboxDesktop::stacking() const
{
    QList<Window> windows;
    for (unsigned long window : properties(DefaultRootWindow(m_x), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
        windows.append(Window(window));
    return windows;
}

QString OpenboxDesktop::title(Window window) const { return windowTitle(m_x, window); }

Window OpenboxDesktop::windowTitled(const QString& title) const
{
    const QList<Window> windows = stacking();
    // The list runs bottom to top, so walking it backwards makes the first match the topmost one
    // when several windows share a title.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        if (this->title(*it) == title)
            return *it;
    }
    return 0;
}

QRect OpenboxDesktop::frameOf(Window window) const
{
    if (!window)
        return {};
    // Climbs from the client to the ancestor directly below the root, which is the frame if the
    // window manager reparented the client. A window that was not reparented counts as its own
    // frame.
    Window top = window;
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_x, top, &root, &parent, &children, &count))
            return {};
        if (children)
            XFree(children);
        if (parent == root || parent == None)
            break;
        top = parent;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_x, top, &attributes))
        return {};
    // X reports width and height without the border, which lies on both sides: a width of 800 with
    // a border of 1 gives 802. The position is relative to the parent, here the root, so it is
    // already in screen coordinates.
    return {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
            attributes.height + 2 * attributes.border_width};
}

QRect OpenboxDesktop::clientOf(Window window) const
{
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(m_x, window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = None;
    // The attributes give a position relative to the parent, which may be the frame, so the
    // client's own origin is translated to root coordinates instead.
    if (!XTranslateCoordinates(m_x, window, DefaultRootWindow(m_x), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

QRect OpenboxDesktop::screen() const
{
    return {0, 0, DisplayWidth(m_x, DefaultScreen(m_x)), DisplayHeight(m_x, DefaultScreen(m_x))};
}

QRect OpenboxDesktop::workArea() const
{
    const QList<unsigned long> area = properties(DefaultRootWindow(m_x), "_NET_WORKAREA", XA_CARDINAL);
    const unsigned long desktop = property(DefaultRootWindow(m_x), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // The property holds x, y, width and height for each desktop in turn. Desktop 1 needs at least
    // 8 values and starts at index 4. A missing current desktop reads as 0, the first one.
    if (area.size() < qsizetype(4 * (desktop + 1)))
        return screen();
    const qsizetype first = qsizetype(4 * desktop);
    return {int(area.at(first)), int(area.at(first + 1)), int(area.at(first + 2)), int(area.at(first + 3))};
}

Window OpenboxDesktop::activeWindow() const
{
    return Window(property(DefaultRootWindow(m_x), "_NET_ACTIVE_WINDOW", XA_WINDOW));
}

bool OpenboxDesktop::hasKeyboard(Window window) const
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_x, &focus, &revert);
    // The focus may sit on a child of the window asked about, so the search climbs through the
    // parents. None and PointerRoot are special values rather than windows and must not reach
    // XQueryTree.
    while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(m_x)) {
        if (focus == window)
            return true;
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_x, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return false;
}

bool OpenboxDesktop::inFrontWithKeyboard(Window window, Window below) const
{
    // Stacking, active window and input focus are read by separate requests and may change at
    // different moments, so a single false can be transient; inside waitFor the check is repeated.
    const QList<Window> windows = stacking();
    return window && below && windows.contains(window) && windows.indexOf(window) > windows.indexOf(below) &&
           activeWindow() == window && hasKeyboard(window);
}

void OpenboxDesktop::press(KeySym key, KeySym modifier) const
{
    press(key, modifier == NoSymbol ? QList<KeySym>{} : QList<KeySym>{modifier});
}

void OpenboxDesktop::press(KeySym key, const QList<KeySym>& modifiers) const
{
    // Modifiers go down in list order and come up in reverse, as with Control, Shift, key, then
    // Shift and Control released. XTest feeds the events in as device input, so the window
    // manager's key grabs see them too.
    for (const KeySym modifier : modifiers)
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, modifier), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(m_x, key);
    XTestFakeKeyEvent(m_x, code, True, CurrentTime);
    XTestFakeKeyEvent(m_x, code, False, CurrentTime);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, *it), False, CurrentTime);
    // Xlib buffers requests; without the flush the keys could stay unsent until a later call needs
    // the server.
    XFlush(m_x);
}

bool startOnDisplay(TestSupport::ChildProcess& child, const QString& program, const QString& display,
                    const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = programEnvironment(display.toLatin1());
    environment.insert(extra);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return child.start(program, {});
}

std::optional<QByteArray> nextLine(TestSupport::ChildProcess& child, const std::function<void()>& meanwhile)
{
    const QDeadlineTimer deadline(waitMilliseconds);
    // Buffered output is looked at before the process state, so a complete line written just
    // before the program exits is still returned.
    while (!child.canReadLine()) {
        if (meanwhile)
            meanwhile();
        if (deadline.hasExpired() || child.state() == QProcess::NotRunning)
            return std::nullopt;
        // Short slices keep `meanwhile` running about every 20 ms while the program is silent.
        child.waitForReadyRead(20);
    }
    const QByteArray line = child.readLine().trimmed();
    if (meanwhile)
        meanwhile();
    return line;
}

std::unique_ptr<TestSupport::ChildProcess> startApplication(const QString& home, const QString& display, const QString& scale)
{
    for (const QString& folder : {u"/.config"_s, u"/.local/share"_s, u"/.cache"_s, u"/run"_s, u"/tmp"_s})
        QDir().mkpath(home + folder);
    // The XDG runtime directory must be accessible to its owner alone, and Qt checks its
    // permissions.
    QFile::setPermissions(home + u"/run"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = programEnvironment(display.toLatin1());
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, home + u"/run"_s);
    environment.insert(u"TMPDIR"_s, home + u"/tmp"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home + u"/run/no-bus"_s);
    if (!scale.isEmpty())
        environment.insert(u"QT_SCALE_FACTOR"_s, scale);
    auto process = std::make_unique<TestSupport::ChildProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral(LUMARET_APP_PATH), {});
    // The outcome is not returned, so a caller gets the process object even after a failed start
    // and learns of it from the process state.
    process->waitForStarted(waitMilliseconds);
    return process;
}

void stop(TestSupport::ChildProcess& process)
{
    // Makes a repeated call, or one after the program ended by itself, return at once. Otherwise
    // the program gets 10 seconds to close on its own before it is killed.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

std::string describe(const QRect& rect)
{
    return QString(u"%1,%2 %3x%4"_s).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

}  // namespace DesktopTest
