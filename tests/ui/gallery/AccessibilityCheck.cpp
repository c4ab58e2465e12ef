#include "gallery/AccessibilityCheck.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QSet>
#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace AccessibilityCheck {
namespace {

// Bounds on a walk, so a list of thousands of rows or a cycle in a custom tree cannot run away.
constexpr int maxDepth = 40;
constexpr int maxChildren = 400;

QString roleName(QAccessible::Role role)
{
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : u"Role%1"_s.arg(int(role));
}

// Roles that tell a user nothing of what a control does: announced on a control, they leave the
// user guessing (AT-SPI reads Client as "filler", Pane and Grouping as "panel").
bool saysNothing(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::NoRole:
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::Grouping:
    case QAccessible::Whitespace:
    case QAccessible::Border:
    case QAccessible::LayeredPane:
    case QAccessible::Canvas:
    case QAccessible::Window:
    case QAccessible::Section:
        return true;
    default:
        return false;
    }
}

// Roles of things that are read, not used: a control announced as one of them is not known as a
// control.
bool isReadOnlyRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::StaticText:
    case QAccessible::Graphic:
    case QAccessible::Indicator:
    case QAccessible::Animation:
    case QAccessible::Separator:
    case QAccessible::Chart:
    case QAccessible::Clock:
        return true;
    default:
        return false;
    }
}

// Widgets that a user works with, whatever their focus policy.
bool isControlWidget(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QScrollBar*>(widget))
        return false;  // a scroll area's bar: dragged with the mouse, scrolled with the keys of its area
    if (qobject_cast<const QHeaderView*>(widget))
        return false;  // read as the header cells of its table
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTabBar*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

// A stop of the Tab chain. A widget that hands its focus to a proxy (a tab widget to its bar, a
// spin box to its field) is not one: the proxy is.
bool takesTabFocus(const QWidget* widget)
{
    return widget && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
           !widget->isWindow() && !widget->focusProxy();
}

// "Class#objectName", or "Class" when it has none.
QString describe(const QObject* object)
{
    const QString kind = QString::fromLatin1(object->metaObject()->className());
    return object->objectName().isEmpty() ? kind : kind + u'#' + object->objectName();
}

// The chain of parents from the window down to `widget`, each with its class and object name.
QString chainOf(const QWidget* widget)
{
    QStringList chain;
    for (const QWidget* at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget())
        chain.prepend(describe(at));
    return chain.join(u" > "_s);
}

QString geometryText(const QRect& rect)
{
    return u"(%1,%2 %3x%4)"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// True when nothing of `widget` can be seen: it has no area, or a parent (other than a scroll
// area's viewport, which scrolls a focused child into view) cuts all of it off.
std::optional<QString> showsNothing(const QWidget& widget)
{
    if (widget.width() < 2 || widget.height() < 2)
        return u"it is %1x%2"_s.arg(widget.width()).arg(widget.height());
    QRect shown = widget.rect();
    const QWidget* child = &widget;
    for (const QWidget* parent = widget.parentWidget(); parent && !child->isWindow();
         child = parent, parent = parent->parentWidget()) {
        shown.translate(child->pos());
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
            area && area->viewport() == parent)
            return std::nullopt;
        shown &= parent->rect();
        if (shown.isEmpty())
            return u"%1 cuts it off"_s.arg(describe(parent));
    }
    return std::nullopt;
}

QStringList actionsOf(QAccessibleInterface& element)
{
    QStringList actions;
    if (QAccessibleActionInterface* acting = element.actionInterface())
        actions = acting->actionNames();
    actions.removeAll(QAccessibleActionInterface::setFocusAction());
    actions.removeAll(QString());
    return actions;
}

bool ownsElement(QAccessibleInterface& element)
{
    auto* widget = qobject_cast<QWidget*>(element.object());
    return widget && QAccessible::queryAccessibleInterface(widget) == &element;
}

// A walk of an accessible tree that visits each shown element once, with the chain that finds it:
// a widget's parent chain, or for a child without a widget of its own (a list row, a painted
// item) its index under its nearest widget.
class Walk {
public:
    using OnElement = std::function<void(QAccessibleInterface&, const QString&)>;

    explicit Walk(OnElement onElement) : m_onElement(std::move(onElement)) {}

    void visit(QAccessibleInterface* element, const QString& chain = {}, int depth = 0)
    {
        if (!element || !element->isValid() || depth > maxDepth || m_seen.contains(element))
            return;
        m_seen.insert(element);
        if (element->state().invisible)
            return;
        const QString here =
            chain.isEmpty() && ownsElement(*element) ? chainOf(qobject_cast<QWidget*>(element->object())) : chain;
        m_onElement(*element, here);
        const int children = std::min(element->childCount(), maxChildren);
        for (int i = 0; i < children; ++i) {
            QAccessibleInterface* child = element->child(i);
            if (child)
                visit(child, ownsElement(*child) ? QString() : here + u" > [%1]"_s.arg(i), depth + 1);
        }
    }

    // Visits the shown widgets of `window` that the tree from its root left out: a focus stop that
    // a custom tree hides is still reached with Tab.
    void visitLeftOut(QWidget& window, const std::function<bool(QWidget&)>& wanted)
    {
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // Qt reads a spin box's field as the spin box itself.
            if (!widget->isVisible() || !wanted(*widget) || widget->objectName() == u"qt_spinbox_lineedit"_s)
                continue;
            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
            if (element && !m_seen.contains(element))
                visit(element);
        }
    }

private:
    OnElement m_onElement;
    QSet<QAccessibleInterface*> m_seen;
};

// Something given a name to be read (a picture, a bubble, a badge) that is announced as a filler.
std::optional<QString> namedFiller(QAccessibleInterface& element)
{
    const QAccessible::Role role = element.role();
    if (role != QAccessible::NoRole && role != QAccessible::Client)
        return std::nullopt;
    const QString name = element.text(QAccessible::Name).trimmed();
    if (name.isEmpty() || (ownsElement(element) && static_cast<QWidget*>(element.object())->isWindow()))
        return std::nullopt;
    return u"is named \"%1\" but announced as a %2 (AT-SPI: filler), which says nothing of what it is"_s.arg(
        name.left(60), roleName(role));
}

// What is wrong with a window that opens over a view (a dialog, a sheet, a popover): a screen reader
// announces it by its role and name when it opens.
QStringList windowFaultsOf(QAccessibleInterface& element, const QWidget& window)
{
    const Qt::WindowType type = window.windowType();
    if (type != Qt::Dialog && type != Qt::Sheet && type != Qt::Popup)
        return {};
    const QAccessible::Role role = element.role();
    if (role == QAccessible::PopupMenu || role == QAccessible::ToolTip || role == QAccessible::List)
        return {};  // a menu, a tip, or a choice box's list: read by their items
    QStringList faults;
    if (element.text(QAccessible::Name).trimmed().isEmpty())
        faults << u"opens as a window without a name"_s;
    if (saysNothing(role) || role == QAccessible::Border)
        faults << u"opens as a %1, which says nothing of what it is"_s.arg(roleName(role));
    return faults;
}

// What is wrong with one element, if anything.
QStringList faultsOf(QAccessibleInterface& element)
{
    auto* widget = qobject_cast<QWidget*>(element.object());
    const bool ownWidget = ownsElement(element);
    if (ownWidget && widget->isWindow())
        return windowFaultsOf(element, *widget);
    const QAccessible::Role role = element.role();
    const QStringList actions = actionsOf(element);
    const bool tabStop = ownWidget && takesTabFocus(widget);
    const bool focusable = ownWidget ? tabStop : element.state().focusable;
    const bool control = focusable || !actions.isEmpty() || (ownWidget && isControlWidget(widget));
    if (!control)
        return {};

    QStringList faults;
    const QString name = element.text(QAccessible::Name).trimmed();
    // An empty cell of a table is read as part of its row.
    if (name.isEmpty() && role != QAccessible::Cell && role != QAccessible::ColumnHeader && role != QAccessible::RowHeader)
        faults << u"has no name"_s;
    if (saysNothing(role)) {
        faults << (focusable ? u"takes the focus as a %1, which says nothing of what it is"_s.arg(roleName(role))
                             : u"has actions (%1) but is announced as a %2, which says nothing of what it is"_s.arg(
                                   actions.join(u", "_s), roleName(role)));
    } else if (isReadOnlyRole(role) && !actions.isEmpty()) {
        faults << u"acts (%1) but is announced as %2, which is only read"_s.arg(actions.join(u", "_s), roleName(role));
    }
    // A screen reader reads a button's description after its name; one that begins with the name (a
// tooltip "Hide Sidebar (Ctrl+Shift+S)") says it twice.
    const QString description = element.text(QAccessible::Description).trimmed();
    if (role == QAccessible::Button && !name.isEmpty() && description.size() > name.size()
        && description.startsWith(name, Qt::CaseInsensitive) && !description.at(name.size()).isLetterOrNumber())
        faults << u"repeats its name in its description \"%1\""_s.arg(description);
    if (ownWidget) {
        if (auto* choice = qobject_cast<QComboBox*>(widget);
            choice && !name.isEmpty() && widget->accessibleName().isEmpty() && name == choice->currentText().trimmed())
            faults << u"is named only by its current value \"%1\", not by what it chooses"_s.arg(name);
        // A screen reader reads a combo box's entry from its text (its list offers no selected child).
        if (auto* choice = qobject_cast<QComboBox*>(widget); choice && !choice->isEditable()) {
            QAccessibleTextInterface* text = element.textInterface();
            if (!text || text->text(0, text->characterCount()) != choice->currentText())
                faults << u"does not offer its entry \"%1\" as its text"_s.arg(choice->currentText());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && role == QAccessible::CheckBox) {
            const bool exclusive = button->autoExclusive() || (button->group() && button->group()->exclusive());
            if (exclusive)
                faults << u"is one of several exclusive choices but is announced as a check box"_s;
        }
        if (tabStop) {
            if (const std::optional<QString> hidden = showsNothing(*widget))
                faults << u"is a focus stop that shows nothing (%1)"_s.arg(*hidden);
        }
    }
    return faults;
}

}  // namespace

QStringList offencesOf(QWidget& window, const QString& view, QStringList* notes)
{
    QStringList offences;
    Walk walk([&](QAccessibleInterface& element, const QString& chain) {
        const auto line = [&](const QString& fault) {
            const QObject* object = element.object();
            const QString what = object ? describe(object) : u"(no object)"_s;
            QRect place = element.rect();
            if (place.isValid())
                place.translate(-window.mapToGlobal(QPoint(0, 0)));
            return u"%1: %2 %3 %4 at %5: %6"_s.arg(view, roleName(element.role()), what, chain, geometryText(place), fault);
        };
        if (const QStringList faults = faultsOf(element); !faults.isEmpty())
            offences << line(faults.join(u"; "_s));
        else if (const std::optional<QString> filler = namedFiller(element); filler && notes)
            *notes << line(*filler);
    });
    walk.visit(QAccessible::queryAccessibleInterface(&window));
    walk.visitLeftOut(window, [](QWidget& widget) { return takesTabFocus(&widget) || isControlWidget(&widget); });
    return offences;
}

QList<Element> elementsOf(QWidget& window)
{
    QList<Element> elements;
    Walk walk([&](QAccessibleInterface& element, const QString&) {
        elements.append(Element{roleName(element.role()), element.text(QAccessible::Name),
                                element.text(QAccessible::Description), element.text(QAccessible::Value)});
    });
    walk.visit(QAccessible::queryAccessibleInterface(&window));
    walk.visitLeftOut(window, [](QWidget&) { return true; });
    return elements;
}

}  // namespace AccessibilityCheck
