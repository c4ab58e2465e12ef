// Windows being framed by a slow window manager: the window manager here is the test itself, on a
// virtual X server. It frames a window the moment the application maps it (the frame's extents on the
// window, the window inside a frame still at the screen's corner) and puts the frame where the window
// asked to be only when the test says so, as a window manager on a busy machine may. Until then the
// window system reports the window at the corner, and the application must not take that for where
// the window goes. Skips when Xvfb is not installed (scripts/setup installs it).

#include "support/ChildProcess.h"

#include "BuildPaths.h"

#include "OpenboxDesktop.h"
#include "VirtualXServer.h"
#include "XWindowTitle.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QRect>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The frame this window manager puts around each window: left, right, top, bottom.
constexpr long frameExtents[4] = {1, 1, 20, 1};

bool otherManagerRefused = false;
int noteRefusal(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        otherManagerRefused = true;
    return 0;
}

class SlowWindowManager {
public:
    explicit SlowWindowManager(const QByteArray& display)
    {
        m_x = XOpenDisplay(display.constData());
        if (!m_x) {
            m_unavailable = "the virtual X server refused a connection";
            return;
        }
        otherManagerRefused = false;
        XErrorHandler previous = XSetErrorHandler(noteRefusal);
        XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(m_x, False);
        XSetErrorHandler(previous);
        if (otherManagerRefused)
            m_unavailable = "another window manager runs on the virtual X server";
    }

    ~SlowWindowManager()
    {
        if (m_x)
            XCloseDisplay(m_x);
    }

    SlowWindowManager(const SlowWindowManager&) = delete;
    SlowWindowManager& operator=(const SlowWindowManager&) = delete;

    const std::string& unavailableReason() const { return m_unavailable; }

    // Handles every request that reached the window manager until now.
    void serve()
    {
        XSync(m_x, False);
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
            if (event.type == MapRequest)
                frame(event.xmaprequest.window);
            else if (event.type == ConfigureRequest)
                configure(event.xconfigurerequest);
        }
    }

    // Where the window titled `title` asked to be, its content in screen coordinates: where it was
    // when it was mapped, then each move it asked for since.
    QList<QPoint> asked(const QString& title) const
    {
        const Managed* window = find(title);
        return window ? window->asked : QList<QPoint>{};
    }

    QSize sizeOf(const QString& title) const
    {
        const Managed* window = find(title);
        return window ? window->size : QSize();
    }

    // Puts the frame of the window titled `title` where the window last asked to be, and tells the
    // window where it now is, as the window manager's own configure notification. The window's
    // content is then where it says; nothing when there is no such window.
    std::optional<QPoint> place(const QString& title)
    {
        const Managed* window = find(title);
        if (!window)
            return std::nullopt;
        const QPoint content = window->asked.last();
        XMoveWindow(m_x, window->frame, content.x() - int(frameExtents[0]), content.y() - int(frameExtents[2]));
        XEvent notify{};
        notify.xconfigure.type = ConfigureNotify;
        notify.xconfigure.event = window->client;
        notify.xconfigure.window = window->client;
        notify.xconfigure.x = content.x();
        notify.xconfigure.y = content.y();
        notify.xconfigure.width = window->size.width();
        notify.xconfigure.height = window->size.height();
        XSendEvent(m_x, window->client, False, StructureNotifyMask, &notify);
        XSync(m_x, False);
        return content;
    }

private:
    struct Managed {
        Window client = 0;
        Window frame = 0;
        QString title;
        QSize size;
        QList<QPoint> asked;
    };

    void frame(Window client)
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_x, client, &attributes))
            return;
        Managed window;
        window.client = client;
        window.title = DesktopTest::windowTitle(m_x, client);
        window.size = QSize(attributes.width, attributes.height);
        window.asked.append(QPoint(attributes.x, attributes.y));
        XChangeProperty(m_x, client, XInternAtom(m_x, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(frameExtents), 4);
        // The frame starts with the window at the screen's corner and stays there until the test
        // places it.
        window.frame = XCreateSimpleWindow(
            m_x, DefaultRootWindow(m_x), -int(frameExtents[0]), -int(frameExtents[2]),
            unsigned(attributes.width + frameExtents[0] + frameExtents[1]),
            unsigned(attributes.height + frameExtents[2] + frameExtents[3]), 0, 0, 0);
        XSelectInput(m_x, window.frame, SubstructureRedirectMask | SubstructureNotifyMask);
        XReparentWindow(m_x, client, window.frame, 0, 0);
        // Moved inside its frame: the window hears of its new place at once.
        XMoveWindow(m_x, client, int(frameExtents[0]), int(frameExtents[2]));
        XMapWindow(m_x, client);
        XMapWindow(m_x, window.frame);
        XSync(m_x, False);
        m_windows.append(window);
    }

    void configure(const XConfigureRequestEvent& request)
    {
        for (Managed& window : m_windows) {
            if (window.client != request.window)
                continue;
            if (request.value_mask & (CWX | CWY))
                window.asked.append(QPoint(request.value_mask & CWX ? request.x : window.asked.last().x(),
                                           request.value_mask & CWY ? request.y : window.asked.last().y()));
            if (request.value_mask & (CWWidth | CWHeight)) {
                window.size = QSize(request.value_mask & CWWidth ? request.width : window.size.width(),
                                    request.value_mask & CWHeight ? request.height : window.size.height());
                XResizeWindow(m_x, window.client, unsigned(window.size.width()), unsigned(window.size.height()));
                XResizeWindow(m_x, window.frame, unsigned(window.size.width() + frameExtents[0] + frameExtents[1]),
                              unsigned(window.size.height() + frameExtents[2] + frameExtents[3]));
            }
            return;
        }
        // Not mapped yet: the window's own business.
        XWindowChanges changes{};
        changes.x = request.x;
        changes.y = request.y;
        changes.width = request.width;
        changes.height = request.height;
        changes.border_width = request.border_width;
        changes.sibling = request.above;
        changes.stack_mode = request.detail;
        XConfigureWindow(m_x, request.window, unsigned(request.value_mask), &changes);
    }

    const Managed* find(const QString& title) const
    {
        for (const Managed& window : m_windows) {
            if (window.title == title)
                return &window;
        }
        return nullptr;
    }

    Display* m_x = nullptr;
    std::string m_unavailable;
    QList<Managed> m_windows;
};

// A main window put where the program puts it, and a dialog that Qt centres over it, each framed by a
// window manager that leaves the frame at the screen's corner for a while: neither asks to move to the
// corner, and each asks last for its own place.
TEST(WindowFramingTest, WindowsFramedSlowlyStayWhereTheyWerePut)
{
    DesktopTest::VirtualXServer server;
    if (!server.unavailableReason().empty())
        GTEST_SKIP() << server.unavailableReason();
    SlowWindowManager manager(server.display());
    if (!manager.unavailableReason().empty())
        GTEST_SKIP() << manager.unavailableReason();

    TestSupport::ChildProcess child;
    const QString display = QString::fromLatin1(server.display());
    ASSERT_TRUE(DesktopTest::startOnDisplay(child, QStringLiteral(FRAMING_CHILD_PATH), display))
        << child.errorString().toStdString();

    // The window manager serves the program while it waits for the program's next line.
    const auto nextLine = [&] { return DesktopTest::nextLine(child, [&] { manager.serve(); }); };
    const auto describe = [](const QList<QPoint>& points) {
        std::string text;
        for (const QPoint& point : points)
            text += std::to_string(point.x()) + "," + std::to_string(point.y()) + " ";
        return text;
    };

    ASSERT_EQ(nextLine(), QByteArray("framed Main"));
    const QList<QPoint> main = manager.asked(u"Main"_s);
    ASSERT_FALSE(main.isEmpty());
    EXPECT_EQ(main.last(), QPoint(300, 200)) << "the main window asked for " << describe(main);
    EXPECT_FALSE(main.contains(QPoint(0, 0)) || main.contains(QPoint(int(frameExtents[0]), int(frameExtents[2]))))
        << "the main window asked for the corner: " << describe(main);
    const auto placed = [&](const QString& title) {
        const std::optional<QPoint> content = manager.place(title);
        if (content)
            child.write("placed " + QByteArray::number(content->x()) + ' ' + QByteArray::number(content->y()) + '\n');
        return content.has_value();
    };
    ASSERT_TRUE(placed(u"Main"_s));

    ASSERT_EQ(nextLine(), QByteArray("framed Dialog"));
    const QList<QPoint> dialog = manager.asked(u"Dialog"_s);
    ASSERT_FALSE(dialog.isEmpty());
    EXPECT_FALSE(dialog.contains(QPoint(0, 0)) || dialog.contains(QPoint(int(frameExtents[0]), int(frameExtents[2]))))
        << "the dialog asked for the corner: " << describe(dialog);
    // Centred on the main window's content (300,200 600x400), give or take its frame.
    const QRect asked(dialog.last(), manager.sizeOf(u"Dialog"_s));
    EXPECT_LE(std::abs(asked.center().x() - 600), 25) << "the dialog asked for " << describe(dialog);
    EXPECT_LE(std::abs(asked.center().y() - 400), 25) << "the dialog asked for " << describe(dialog);
    ASSERT_TRUE(placed(u"Dialog"_s));

    EXPECT_EQ(nextLine(), QByteArray("done"));
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(DesktopTest::waitMilliseconds));
}

}  // namespace
