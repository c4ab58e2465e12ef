#include "ui/style/WindowFit.h"

#include "ui/style/X11FrameExtents.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <algorithm>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// The frame margins a window was last fitted with; it is fitted again once the real ones differ.
constexpr char fittedMarginsProperty[] = "lumaretFittedFrame";
// Set on a window whose screen changes are followed.
constexpr char followsScreenProperty[] = "lumaretFollowsScreen";
// The geometry the application last gave the window (its own moves and resizes, Qt's placing of a
// dialog), as against what the window system last reported.
constexpr char requestedGeometryProperty[] = "lumaretRequestedGeometry";
// The maximum size the window has of its own, and the one it was held to last, to the room of its
// screen: a maximum that is neither was set by the window since, and is its own from then on.
constexpr char ownMaximumProperty[] = "lumaretOwnMaximum";
constexpr char heldMaximumProperty[] = "lumaretHeldMaximum";

// Holds `window` to the room its screen's available area leaves inside `margins`: it never grows
// past the screen, whatever its content asks for (a pane's scroll area takes what does not fit).
void holdToArea(QWidget& window, const QMargins& margins)
{
    const QRect area = WindowFit::availableArea(window);
    if (area.isEmpty())
        return;
    const QSize current = window.maximumSize();
    const QVariant held = window.property(heldMaximumProperty);
    const QVariant own = window.property(ownMaximumProperty);
    const QSize ownMaximum = own.isValid() && held.isValid() && held.toSize() == current ? own.toSize() : current;
    const QSize room(std::max(1, area.width() - margins.left() - margins.right()),
                     std::max(1, area.height() - margins.top() - margins.bottom()));
    const QSize maximum = ownMaximum.boundedTo(room).expandedTo(window.minimumSize());
    window.setProperty(ownMaximumProperty, ownMaximum);
    window.setProperty(heldMaximumProperty, maximum);
    if (maximum != current)
        window.setMaximumSize(maximum);
}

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

// Set on a window from its showing until the window manager has put it inside its screen's area
// (or the tries below ran out): its word on where the window went is checked until then.
constexpr char placingProperty[] = "lumaretPlacing";
// How often a window is moved again because the window manager put its frame partly off the area.
constexpr int mostReplacements = 3;
// Where the window's content was last asked to go by such a move.
constexpr char askedProperty[] = "lumaretAskedForPlace";

class WindowFitter final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit WindowFitter(QObject* parent) : QObject(parent)
    {
        if (hasWindowManager())
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~WindowFitter() override
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    // The window manager's word on where it put a window: the configure notification it sends the
    // window (ICCCM 4.1.5), with the content's place on the screen, once it has placed it. Taken up
    // after Qt has taken the same notification in.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        constexpr uint8_t sentByAClient = 0x80;
        if ((event->response_type & ~sentByAClient) != XCB_CONFIGURE_NOTIFY || !(event->response_type & sentByAClient))
            return false;
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        const WId id = configure->window;
        const QRect content(configure->x, configure->y, configure->width, configure->height);
        QMetaObject::invokeMethod(this, [this, id, content] { placedByWindowManager(id, content); },
                                  Qt::QueuedConnection);
        return false;
    }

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
            window->setProperty(placingProperty, mostReplacements);
            window->setProperty(askedProperty, QVariant());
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

    // Where the window manager put a window it placed after its showing: when the frame, title bar
    // and borders included, is not inside the screen's available area although the window asked
    // for a place inside it (a window manager may read the place asked for as the frame's rather than
    // the content's, or place the window itself), the window is moved in, by as much as its frame
    // stands out. Only until the window is inside once: a window the user moves partly off the
    // screen later stays where the user put it.
    void placedByWindowManager(WId id, const QRect& content)
    {
        QWidget* window = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->testAttribute(Qt::WA_WState_Created) && candidate->internalWinId() == id)
                window = candidate;
        }
        if (!window || !window->isVisible() || !isFitted(*window))
            return;
        const int replacements = window->property(placingProperty).toInt();
        const QMargins known = WindowFit::knownFrameMargins(*window);
        const QRect area = WindowFit::availableArea(*window);
        if (replacements <= 0 || known.isNull() || area.isEmpty())
            return;
        const QRect frame = content.marginsAdded(known);
        const QRect inside = WindowFit::fitted(frame, area);
        if (inside == frame) {
            window->setProperty(placingProperty, 0);
            return;
        }
        window->setProperty(placingProperty, replacements - 1);
        // Where the window manager put it against where it was last moved in: a window manager that
        // reads the place asked for as another one (the frame's) puts it off by as much again, and
        // the next request makes up for it.
        const QVariant asked = window->property(askedProperty);
        const QPoint shift = asked.isValid() ? content.topLeft() - asked.toRect().topLeft() : QPoint();
        const QRect ask = inside.marginsRemoved(known).translated(-shift);
        window->setProperty(askedProperty, ask);
        WindowFit::place(*window, ask.marginsAdded(known));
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
    holdToArea(window, margins);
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
