#include "ui/style/WindowFit.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The frame margins a window was last fitted with; it is fitted again once the real ones differ.
constexpr char fittedMarginsProperty[] = "lumaretFittedFrame";
// Set on a window whose screen changes are followed.
constexpr char followsScreenProperty[] = "lumaretFollowsScreen";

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

QMargins knownFrameMargins(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

class WindowFitter final : public QObject {
public:
    explicit WindowFitter(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Move) || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!isFitted(*window))
            return false;
        if (type == QEvent::Show) {
            followScreen(*window);
            WindowFit::fit(*window);
            return false;
        }
        // Moved once the window manager framed it: fitted again with the real frame, once.
        const QVariant fittedWith = window->property(fittedMarginsProperty);
        if (window->isVisible() && fittedWith.isValid() && fittedWith.value<QMargins>() != knownFrameMargins(*window) &&
            !knownFrameMargins(*window).isNull())
            WindowFit::fit(*window);
        return false;
    }

private:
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

void fit(QWidget& window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QMargins margins = frameMargins(window);
    window.setProperty(fittedMarginsProperty, QVariant::fromValue(margins));
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    // A window's position is its frame's; before the window manager framed the window, the frame is
    // the content with the allowance around it.
    const QRect frame(window.pos(), window.size() + extra);
    const QRect placed = fitted(frame, area);
    const QSize inner = placed.size() - extra;
    if (inner != window.size()) {
        // A fixed or minimum size larger than the room gives way; the content scrolls or squeezes.
        window.setMinimumSize(std::min(window.minimumWidth(), inner.width()),
                              std::min(window.minimumHeight(), inner.height()));
        window.resize(inner);
    }
    if (placed.topLeft() != frame.topLeft())
        window.move(placed.topLeft());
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
