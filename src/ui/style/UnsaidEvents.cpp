#include "ui/style/UnsaidEvents.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QFocusEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

namespace {

// The focus reports being held (see OneFocusReport): how many holders live, and the last report.
int holders = 0;
QPointer<QObject> heldObject;
int heldChild = -1;
bool held = false;

// The widget whose FocusIn by a key (Tab, Shift+Tab, a mnemonic: the keys for which a line edit
// selects its text) is being delivered: from the moment the application hands it the event until
// the application signals the change of focus, which it does once the widget has taken the event,
// before the focus is reported.
QPointer<QWidget> arriving;

class FocusArrivalWatcher final : public QObject {
public:
    explicit FocusArrivalWatcher(QObject* parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, [] { arriving = nullptr; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
            arriving = static_cast<QWidget*>(watched);
        return false;
    }
};

void watchFocusArrivals()
{
    static bool watching = false;
    if (watching || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    watching = true;
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new FocusArrivalWatcher(application));
}

QObject* sourceOf(QAccessibleEvent& event)
{
    if (QObject* object = event.object())
        return object;
    QAccessibleInterface* iface = event.accessibleInterface();
    return iface ? iface->object() : nullptr;
}

// The widget that takes the keyboard for `widget`: the end of its chain of focus proxies (a spin
// box's field reports its selection, the box takes the keyboard).
const QWidget* keyboardOwner(const QWidget& widget)
{
    const QWidget* owner = &widget;
    while (owner->focusProxy())
        owner = owner->focusProxy();
    return owner;
}

}  // namespace

namespace UnsaidEvents {

bool isUnsaid(QAccessibleEvent& event)
{
    watchFocusArrivals();
    switch (event.type()) {
    case QAccessible::Focus:
        if (arriving && arriving.data() == sourceOf(event))
            arriving = nullptr;
        if (holders == 0)
            return false;
        heldObject = sourceOf(event);
        heldChild = event.child();
        held = true;
        return true;
    case QAccessible::TextSelectionChanged:
        if (auto* field = qobject_cast<QLineEdit*>(sourceOf(event))) {
            const QWidget* owner = keyboardOwner(*field);
            return QApplication::focusWidget() != owner || arriving.data() == owner;
        }
        return false;
    default:
        return false;
    }
}

OneFocusReport::OneFocusReport()
{
    if (holders++ == 0)
        held = false;
}

OneFocusReport::~OneFocusReport()
{
    if (--holders > 0 || !held)
        return;
    held = false;
    QObject* object = heldObject.data();
    if (!object || object != QApplication::focusWidget())
        return;
    QAccessibleEvent focus(object, QAccessible::Focus);
    if (heldChild >= 0)
        focus.setChild(heldChild);
    QAccessible::updateAccessibility(&focus);
}

}  // namespace UnsaidEvents
