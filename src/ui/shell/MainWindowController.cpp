#include "ui/shell/MainWindowController.h"

#include "app/SettingsStore.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "ui/style/WindowFit.h"

#include <QtCore/QEvent>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QMainWindow>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <unistd.h>

namespace {

// The usable areas of the attached screens for a window's content, the main screen's first: each
// screen's available area less the frame the window system adds around the window.
QList<QRectF> screenAreas(const QMargins& frame)
{
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);
    QList<QRectF> areas;
    for (const QScreen* screen : std::as_const(screens))
        areas.append(QRectF(screen->availableGeometry().marginsRemoved(frame)));
    return areas;
}

QRectF centred(QSizeF size, const QRectF& area)
{
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
}

constexpr double centredMargin = 20;

// The milliseconds since this process began: the kernel's record of its start (in clock ticks after
// boot, so to a hundredth of a second) against the boot-time clock. Nothing when either cannot be read.
std::optional<qint64> millisecondsSinceProcessStart()
{
    std::FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat)
        return std::nullopt;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The command name in parentheses may hold spaces: the fields are counted after its end. The
    // start time is field 22, the 20th after the name.
    const char* field = read ? std::strrchr(line, ')') : nullptr;
    for (int skipped = 0; field && skipped < 20; ++skipped)
        field = std::strchr(field + 1, ' ');
    unsigned long long startTicks = 0;
    timespec now{};
    if (!field || std::sscanf(field + 1, "%llu", &startTicks) != 1 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return std::nullopt;
    const qint64 startMs = qint64(startTicks * 1000 / static_cast<unsigned long long>(ticksPerSecond));
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000 - startMs;
}

}  // namespace

MainWindowController::MainWindowController(SettingsStore& settings, QObject* parent)
    : QObject(parent), m_settings(&settings)
{
}

MainWindowController::~MainWindowController()
{
    QMainWindow* window = m_window.data();
    if (!window)
        return;
    // The window hides and lets its platform window go while its base classes are destroyed, past
    // the point where it is a QMainWindow; the controller, going away itself, stops watching first.
    window->removeEventFilter(this);
    if (QWindow* handle = window->windowHandle())
        handle->removeEventFilter(this);
    delete window;
}

QMainWindow* MainWindowController::window() const { return m_window; }

QRectF MainWindowController::clampFrame(const QRectF& frame, const QRectF& area, double margin)
{
    QRectF inner = area;
    if (2 * margin < area.width() && 2 * margin < area.height())
        inner = area.adjusted(margin, margin, -margin, -margin);
    const double width = std::floor(std::min(frame.width(), inner.width()));
    const double height = std::floor(std::min(frame.height(), inner.height()));
    double x = std::round(frame.left());
    if (x < inner.left())
        x = inner.left();
    if (x > inner.right() - width)
        x = inner.right() - width;
    double y = std::round(frame.top());
    if (y < inner.top())
        y = inner.top();
    if (y > inner.bottom() - height)
        y = inner.bottom() - height;
    return {x, y, width, height};
}

QRectF MainWindowController::chooseFrame(const std::optional<QRectF>& saved, const QList<QRectF>& screens,
                                         QSizeF minimum)
{
    if (screens.isEmpty())
        return {QPointF(0, 0), defaultSize};
    const QRectF& primary = screens.front();
    const bool usable = saved && std::isfinite(saved->x()) && std::isfinite(saved->y()) &&
                        std::isfinite(saved->width()) && std::isfinite(saved->height()) &&
                        saved->width() >= minimum.width() && saved->height() >= minimum.height();
    if (!usable)
        return clampFrame(centred(defaultSize, primary), primary, centredMargin);

    // The screen the saved frame overlaps most; the earlier one on equal overlap.
    const QRectF* best = nullptr;
    double bestArea = 0;
    for (const QRectF& area : screens) {
        const QRectF overlap = area.intersected(*saved);
        const double overlapArea = overlap.width() * overlap.height();
        if (overlap.width() > 0 && overlap.height() > 0 && overlapArea > bestArea) {
            best = &area;
            bestArea = overlapArea;
        }
    }
    if (best)
        return clampFrame(*saved, *best, 0);
    return clampFrame(centred(saved->size(), primary), primary, centredMargin);
}

QMainWindow* MainWindowController::makeWindow(QWidget* root)
{
    if (QMainWindow* existing = m_window.data())
        return existing;
    auto* window = new QMainWindow;
    window->setWindowTitle(QString::fromUtf16(Constants::displayName));
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides; the window is kept
    window->setCentralWidget(root);
    window->setMinimumSize(minimumSize.toSize());
    window->resize(defaultSize.toSize());
    // The content's own sizes do not drive the window's size.
    root->setMinimumSize(0, 0);
    // The saved frame is the content's; the title bar and borders go around it, inside the screen.
    window->setGeometry(
        chooseFrame(m_settings->mainWindowFrame(), screenAreas(WindowFit::frameMargins(*window)), minimumSize).toRect());
    window->installEventFilter(this);
    window->winId();  // makes the platform window, whose exposure tells whether it is on screen
    if (QWindow* handle = window->windowHandle())
        handle->installEventFilter(this);
    m_window = window;
    m_windowAddress = window;
    Log::windowing().info(u"Main window created");
    return window;
}

void MainWindowController::setApplicationHidden(bool hidden)
{
    if (hidden == m_applicationHidden)
        return;
    m_applicationHidden = hidden;
    QMetaObject::invokeMethod(this, &MainWindowController::refreshVisibility, Qt::QueuedConnection);
}

void MainWindowController::refreshVisibility()
{
    const QMainWindow* window = m_window.data();
    const bool open = window && window->isVisible() && !window->isMinimized() && !m_applicationHidden;
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    setOpen(open);
    setOnScreen(open && handle && handle->isExposed());
}

void MainWindowController::setOpen(bool open)
{
    if (open == m_isOpen)
        return;
    m_isOpen = open;
    if (m_onOpenChange)
        m_onOpenChange(open);
}

void MainWindowController::setOnScreen(bool onScreen)
{
    if (onScreen == m_isOnScreen)
        return;
    m_isOnScreen = onScreen;
    if (onScreen && !m_wasShown) {
        // The first time the window is on screen: exposed, and so painted (a window's exposure paints
        // it before this runs), which is when the start is over for the user.
        m_wasShown = true;
        if (const std::optional<qint64> elapsed = millisecondsSinceProcessStart())
            Log::windowing().info(u"Main window shown %1 ms after the process started", *elapsed);
        else
            Log::windowing().info(u"Main window shown");
    }
    if (m_onVisibilityChange)
        m_onVisibilityChange(onScreen);
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    const bool onWindow = watched == m_windowAddress && !m_window.isNull();
    switch (event->type()) {
    case QEvent::Close:
        if (!onWindow)
            break;
        if (m_shouldClose && !m_shouldClose()) {
            event->ignore();
            return true;
        }
        windowWillClose();
        return false;
    case QEvent::Move:
    case QEvent::Resize:
        // Qt reports a resize by dragging step by step, with no end of the drag; each step that
        // changes the frame is saved.
        if (onWindow)
            saveFrame();
        break;
    case QEvent::WindowStateChange:
        if (onWindow && m_window->isMinimized() &&
            !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized)) {
            if (m_onDismiss)
                m_onDismiss();
            refreshVisibility();
            break;
        }
        QMetaObject::invokeMethod(this, &MainWindowController::refreshVisibility, Qt::QueuedConnection);
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Expose:
        // Evaluated once the event has been handled and the state settled.
        QMetaObject::invokeMethod(this, &MainWindowController::refreshVisibility, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowController::windowWillClose()
{
    saveFrame();
    if (m_onDismiss)
        m_onDismiss();
    setOpen(false);
    setOnScreen(false);
}

void MainWindowController::saveFrame()
{
    const QMainWindow* window = m_window.data();
    if (!window || window->isFullScreen() || window->isMinimized())
        return;
    const QRectF frame(window->geometry());
    if (m_settings->mainWindowFrame() == frame)
        return;
    m_settings->setMainWindowFrame(frame);
}
