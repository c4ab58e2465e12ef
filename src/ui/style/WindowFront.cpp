#include "ui/style/WindowFront.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include <chrono>
#include <utility>

namespace {

constexpr std::chrono::seconds ownerMapWait{3};

bool isOnScreen(const QWidget* window)
{
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

// The window `window` belongs to when no owner is named: the window the user is in, else the
// application's visible main window.
QWidget* defaultOwner(const QWidget& window)
{
    if (QWidget* active = QApplication::activeWindow(); active && active != &window && active->isVisible())
        return active;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate != &window && candidate->isVisible() && qobject_cast<QMainWindow*>(candidate))
            return candidate;
    }
    return nullptr;
}

// Makes a dialog `window` transient for `owner` unless Qt already gives it a transient parent (a
// window with a parent widget) or it has one. Qt hands a transient parent to the window manager
// for dialogs only; a normal window (Settings) keeps none, as one would make the dialogs of that
// window block `owner` too.
void makeTransient(QWidget& window, QWidget* owner)
{
    const Qt::WindowType type = window.windowType();
    if (!owner || window.parentWidget() || owner == &window || (type != Qt::Dialog && type != Qt::Sheet))
        return;
    window.winId();
    owner->winId();
    QWindow* handle = window.windowHandle();
    QWindow* ownerHandle = owner->windowHandle();
    if (handle && ownerHandle && !handle->transientParent())
        handle->setTransientParent(ownerHandle);
}

// One window's way to the front: it shows the window once its owner is on screen, and activates it
// again once the window manager has mapped both. Lives as the window's child, so it goes with it; a
// hidden window drops the request.
class FrontRequest final : public QObject {
public:
    FrontRequest(QWidget& window, QWidget* owner) : QObject(&window), m_window(&window), m_owner(owner)
    {
        setObjectName(objectNameOfRequests());
    }

    // The window's request, made on first use.
    static FrontRequest& of(QWidget& window, QWidget* owner)
    {
        // Found by its name: the class has no meta-object of its own to tell it from other children.
        auto* request = static_cast<FrontRequest*>(
            window.findChild<QObject*>(objectNameOfRequests(), Qt::FindDirectChildrenOnly));
        if (!request)
            request = new FrontRequest(window, owner);
        else if (owner)
            request->m_owner = owner;
        return *request;
    }

    // Shows the window, at once or once its owner is on screen. An owner that is minimized, or that
    // the window manager does not map within a few seconds, is not waited for.
    void show()
    {
        QWidget* owner = m_owner.data();
        if (owner && owner->isVisible() && !owner->isMinimized() && !isOnScreen(owner)) {
            m_showOnOwnerMap = true;
            watch();
            QTimer::singleShot(ownerMapWait, this, [this] {
                if (std::exchange(m_showOnOwnerMap, false))
                    showNow();
            });
            return;
        }
        showNow();
    }

    // The window is being shown: once the window manager has mapped it and its owner, it is raised
    // and activated.
    void armAfterMap()
    {
        m_armed = true;
        owner();
        watch();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window.data() && event->type() == QEvent::Hide) {
            m_armed = false;
            if (!m_showOnOwnerMap)
                unwatch();
            return false;
        }
        if (event->type() != QEvent::Expose)
            return false;
        QWidget* window = m_window.data();
        QWidget* owner = m_owner.data();
        if (m_showOnOwnerMap && owner && watched == owner->windowHandle() && owner->windowHandle()->isExposed()) {
            m_showOnOwnerMap = false;
            showNow();
            return false;
        }
        const bool ours = window && (watched == window->windowHandle() || (owner && watched == owner->windowHandle()));
        if (!m_armed || !ours || !isOnScreen(window))
            return false;
        // An owner that is shown but not yet mapped would be stacked and focused above the window.
        if (owner && owner->isVisible() && !isOnScreen(owner))
            return false;
        m_armed = false;
        unwatch();
        window->raise();
        window->activateWindow();
        return false;
    }

private:
    static QString objectNameOfRequests() { return QStringLiteral("windowFrontRequest"); }

    void showNow()
    {
        QWidget* window = m_window.data();
        if (!window)
            return;
        makeTransient(*window, owner());
        // A window already mapped takes the requests below at once; a new one is asked again.
        const bool mapped = isOnScreen(window);
        window->setAttribute(Qt::WA_ShowWithoutActivating, false);
        window->show();
        window->raise();
        window->activateWindow();
        if (!mapped)
            armAfterMap();
    }

    QWidget* owner()
    {
        if (!m_owner && m_window)
            m_owner = defaultOwner(*m_window);
        return m_owner ? m_owner->window() : nullptr;
    }

    // Expose events reach the windows' handles, which Qt may make anew for a widget: the application
    // passes them all by while a request waits.
    void watch() { qApp->installEventFilter(this); }
    void unwatch() { qApp->removeEventFilter(this); }

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_owner;
    bool m_showOnOwnerMap = false;
    bool m_armed = false;
};

bool presentsItself(const QWidget& widget)
{
    if (!widget.isWindow() || widget.testAttribute(Qt::WA_ShowWithoutActivating) ||
        widget.testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    const Qt::WindowFlags flags = widget.windowFlags();
    if (flags.testFlag(Qt::WindowDoesNotAcceptFocus) || flags.testFlag(Qt::X11BypassWindowManagerHint))
        return false;
    const Qt::WindowType type = widget.windowType();
    return type == Qt::Dialog || type == Qt::Sheet;
}

// Brings every dialog to the front once the window manager has mapped it.
class DialogFront final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the window is mapped: its transient parent still reaches the
        // window manager with the map.
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!presentsItself(*widget))
            return false;
        QWidget* owner = widget->parentWidget() ? widget->parentWidget()->window() : defaultOwner(*widget);
        makeTransient(*widget, owner);
        FrontRequest::of(*widget, owner).armAfterMap();
        return false;
    }
};

// Whether `window` is `owner` or one of the windows it belongs to (its parent widgets' windows and
// its transient parents), as Qt decides what a window-modal window blocks.
bool belongsTo(const QWidget& window, const QWidget& owner)
{
    for (const QWidget* widget = &window; widget; widget = widget->parentWidget()) {
        if (widget->window() == &owner)
            return true;
    }
    const QWindow* ownerHandle = owner.windowHandle();
    for (const QWindow* handle = window.windowHandle(); handle && ownerHandle; handle = handle->transientParent()) {
        if (handle == ownerHandle)
            return true;
    }
    return false;
}

bool blocks(const QWidget& modal, const QWidget& window)
{
    if (&modal == &window || !modal.isVisible() || !modal.isWindow())
        return false;
    switch (modal.windowModality()) {
    case Qt::ApplicationModal:
        return true;
    case Qt::WindowModal:
        return belongsTo(modal, window);
    case Qt::NonModal:
        break;
    }
    return false;
}

}  // namespace

namespace WindowFront {

QWidget* blockingModal(const QWidget& window)
{
    // The modal window shown last is in front of every other.
    QWidget* last = QApplication::activeModalWidget();
    if (last && blocks(*last, window))
        return last;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->windowModality() == Qt::WindowModal && blocks(*candidate, window))
            return candidate;
    }
    return nullptr;
}

void activate(QWidget& window)
{
    window.raise();
    QWidget* front = &window;
    // A modal window may itself be blocked by one over it (a message box over a notice); a few
    // steps reach the one in front.
    for (int depth = 0; depth < 8; ++depth) {
        QWidget* modal = blockingModal(*front);
        if (!modal || modal == &window)
            break;
        modal->raise();
        front = modal;
    }
    front->activateWindow();
}

void present(QWidget& window, QWidget* owner)
{
    FrontRequest::of(window, owner ? owner->window() : nullptr).show();
}

void installForDialogs(QApplication& application)
{
    application.installEventFilter(new DialogFront(&application));
}

}  // namespace WindowFront
