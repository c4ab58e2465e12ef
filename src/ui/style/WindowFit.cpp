#include "ui/style/WindowFit.h"

#include "ui/style/X11FrameExtents.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The frame margins a window was last fitted with; it is fitted again once the real ones differ.
constexpr char fittedMarginsProperty[] = "lumaretFittedFrame";
// Set on a window whose screen changes are followed.
constexpr char followsScreenProperty[] = "lumaretFollowsScreen";
// The geometry the application last gave the window (its own moves and resizes, Qt's placing of a
// dialog), as against what the window system last reported.
constexpr char requestedGeometryProperty[] = "lumaretRequestedGeometry";

// Windows that Qt places itself (menus, tooltips, popups) or that belong to the desktop (the tray
// icon's dock window).
bool isFitted(const QWidget& widget)
{
    if (!widget.isWindow() || widget.inherits("QSystemTrayIconSys"))
        return false;
    switch (widget.windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

bool hasWindowManager() { return QGuiApplication::platformName() == u"xcb"_s; }

class WindowFitter final : public QObject {
public:
    explicit WindowFitter(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Expose && watched->isWindowType()) {
            // Mapped, and so framed: the window's widget is fitted again with the real frame.
            if (QWidget* window = widgetOf(static_cast<QWindow*>(watched)))
                refitWithKnownFrame(*window);
            return false;
        }
        if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!isFitted(*window))
            return false;
        // The application's own moves and resizes reach the widget as events of its own making; the
        // window system's reports, spontaneous ones, may be passing states of a window being framed.
        // A window about to be shown is where it was left (by the user too) or put.
        if (!event->spontaneous())
            window->setProperty(requestedGeometryProperty, window->geometry());
        if (type == QEvent::Resize)
            return false;
        if (type == QEvent::Show) {
            followScreen(*window);
            // A dialog nobody placed places itself as its show goes on, over the window it belongs to
            // (its parent's, or its transient parent). This fit comes first and must not count as a
            // position of its own, or the dialog would stay where the fit left it: the screen's corner.
            const bool placesItself = qobject_cast<QDialog*>(window) && !window->testAttribute(Qt::WA_Moved);
            WindowFit::fit(*window);
            if (placesItself)
                window->setAttribute(Qt::WA_Moved, false);
        } else {
            refitWithKnownFrame(*window);
        }
        return false;
    }

private:
    static QWidget* widgetOf(const QWindow* handle)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowHandle() == handle)
                return isFitted(*window) ? window : nullptr;
        }
        return nullptr;
    }

    // Fitted with the allowance before the window manager framed it, the window is fitted again, once,
    // with the frame it was given. From where the application put it: while the window manager frames
    // a window, Qt passes on where the window is for a moment (the screen's corner, inside a frame not
    // yet moved) and sizes it had before, and a fit from those would ask for the corner for good.
    static void refitWithKnownFrame(QWidget& window)
    {
        const QVariant fittedWith = window.property(fittedMarginsProperty);
        const QMargins known = WindowFit::knownFrameMargins(window);
        if (!window.isVisible() || !fittedWith.isValid() || known.isNull() || fittedWith.value<QMargins>() == known)
            return;
        const QRect requested = WindowFit::requestedGeometry(window);
        window.setProperty(fittedMarginsProperty, QVariant::fromValue(known));
        const QRect frame = WindowFit::fitted(requested.marginsAdded(known), WindowFit::availableArea(window));
        if (frame.marginsRemoved(known) != requested)
            WindowFit::place(window, frame);
    }

    // A window moved to another screen (by the user, the window manager or a change of scale) fits
    // that screen.
    void followScreen(QWidget& window)
    {
        if (window.property(followsScreenProperty).toBool())
            return;
        window.winId();
        QWindow* handle = window.windowHandle();
        if (!handle)
            return;
        window.setProperty(followsScreenProperty, true);
        QPointer<QWidget> guarded = &window;
        connect(handle, &QWindow::screenChanged, &window, [guarded](QScreen*) {
            if (QWidget* shown = guarded.data(); shown && shown->isVisible())
                WindowFit::fit(*shown);
        });
    }
};

}  // namespace

namespace WindowFit {

QMargins frameMargins(const QWidget& window)
{
    const QMargins known = knownFrameMargins(window);
    if (!known.isNull())
        return known;
    return hasWindowManager() && !(window.windowFlags() & Qt::FramelessWindowHint) ? unframedAllowance
                                                                                    : QMargins();
}

QRect availableArea(const QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect fitted(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame;
    const int width = std::min(frame.width(), area.width());
    const int height = std::min(frame.height(), area.height());
    int x = frame.left();
    int y = frame.top();
    x = std::min(x, area.left() + area.width() - width);
    y = std::min(y, area.top() + area.height() - height);
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    return {x, y, width, height};
}

void place(QWidget& window, const QRect& frame)
{
    const QMargins margins = frameMargins(window);
    window.setProperty(fittedMarginsProperty, QVariant::fromValue(margins));
    const QRect content = frame.marginsRemoved(margins);
    if (content.width() < window.minimumWidth() || content.height() < window.minimumHeight()) {
        // A fixed or minimum size larger than the room gives way; the content scrolls or squeezes.
        window.setMinimumSize(std::min(window.minimumWidth(), content.width()),
                              std::min(window.minimumHeight(), content.height()));
    }
    // The content's geometry, never a position that Qt may read as the frame's or the content's
    // depending on whether the window manager framed the window yet: the window manager puts its
    // frame around the content where it is.
    window.setGeometry(content);
}

QRect requestedGeometry(const QWidget& window)
{
    const QVariant requested = window.property(requestedGeometryProperty);
    return requested.isValid() ? requested.toRect() : window.geometry();
}

QMargins knownFrameMargins(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle || !window.testAttribute(Qt::WA_WState_Created))
        return {};
    // Under X11, the window manager's own word. Elsewhere, the platform window's: Qt updates a
    // widget's frame geometry only when the window moves, and a window manager that frames a window
    // where it asked to be does not move it.
    if (hasWindowManager())
        return X11FrameExtents::of(window.winId()).value_or(QMargins());
    return handle->frameMargins();
}

void fit(QWidget& window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    place(window, fitted(window.geometry().marginsAdded(frameMargins(window)), area));
}

QObject* installForWindows(QApplication& application)
{
    static QPointer<WindowFitter> installed;
    if (!installed) {
        installed = new WindowFitter(&application);
        application.installEventFilter(installed);
    }
    return installed;
}

}  // namespace WindowFit
