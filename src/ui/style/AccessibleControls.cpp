#include "ui/style/AccessibleControls.h"
#include "ui/style/AccessibleGroups.h"

#include "ui/style/BusyButton.h"
#include "ui/style/FieldAccessible.h"
#include "ui/style/KeyboardMenu.h"
#include "ui/style/LineEditAccessibleText.h"
#include "ui/style/PageTabsAccessible.h"
#include "ui/style/SecretField.h"
#include "ui/style/ShownValueSlider.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QTimer>
#include <QtGui/QAccessibleValueInterface>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Whether a value may be set on `control` from outside, or an action done on it, as the keyboard
// could: the control is enabled and shows (its pane brought forward first, see bringForward).
bool valueMaySet(QWidget& control)
{
    return control.isEnabled() && AccessibleControls::bringForward(control);
}

// A short text an interface offers read only and selected as a whole: the entry of a combo box, the
// state of a disclosure. Orca 43 reads a combo box's entry from its text, and speaks a text put into
// the focused control when the whole of it is selected (Qt 6.4 carries no changed name, description
// or expanded state to it): that is how a new entry or state is heard.
class ShownText : public QAccessibleTextInterface {
public:
    virtual QString shownText() const = 0;
    // The widget that draws the text, and the rectangle of it the text is drawn in (its coordinates);
    // none by default: the text is not drawn.
    virtual const QWidget* textOwner() const { return nullptr; }
    virtual QRect shownTextArea() const { return {}; }

    QString text(int startOffset, int endOffset) const override
    {
        const QString shown = shownText();
        startOffset = std::clamp(startOffset, 0, int(shown.size()));
        endOffset = endOffset < 0 ? int(shown.size()) : std::clamp(endOffset, startOffset, int(shown.size()));
        return shown.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(shownText().size()); }
    int selectionCount() const override { return shownText().isEmpty() ? 0 : 1; }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = selectionIndex == 0 ? characterCount() : 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // Where each character is drawn, on the screen, for a screen reader's review of what the window
    // shows: the text laid out from the left of shownTextArea(), centred in its height. A text
    // shown nowhere (an area with no size) has no place, and the reader falls back to the name.
    QRect characterRect(int offset) const override
    {
        const QString shown = shownText();
        const QWidget* owner = textOwner();
        const QRect area = owner ? shownTextArea() : QRect();
        if (offset < 0 || offset >= shown.size() || area.isEmpty())
            return {};
        const QFontMetrics metrics(owner->font());
        const QRect rect(area.left() + metrics.horizontalAdvance(shown.left(offset)),
                         area.top() + (area.height() - metrics.height()) / 2,
                         metrics.horizontalAdvance(shown.mid(offset, 1)), metrics.height());
        return rect.translated(owner->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        for (int offset = 0; offset < characterCount(); ++offset) {
            if (characterRect(offset).contains(point))
                return offset;
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

// Tells the desktop that `object` shows `text` now: as text put in its place. Only the insertion is
// told: Orca takes the removal of a selected text for "selection deleted", and reads the text anew.
void tellShownText(QObject* object, const QString& text)
{
    if (text.isEmpty())
        return;
    QAccessibleTextInsertEvent event(object, 0, text);
    QAccessible::updateAccessibility(&event);
}

// The tab widget whose page `page` is, if it is one.
QTabWidget* tabsOfPage(const QWidget& page)
{
    auto* stack = qobject_cast<QStackedWidget*>(page.parentWidget());
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

constexpr const char* oneOfSeveralProperty = "lumaretOneOfSeveral";

// A button as Qt's own interface presents it (a push button, a check box, a radio button, a toggle,
// a button with a menu), whose actions do what a click does: a toggle is a click, so the button's
// click listeners, the confirmations and refusals they make, and a group's choice all follow, and
// the state read afterwards is the one the click left. The click comes once the bus call returned,
// as Qt's own press does, so that a dialog it opens holds no screen reader waiting. An action on a
// button that does not show brings its page forward first, or is refused (see bringForward).
class ButtonAccessible final : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }

    QAccessible::Role role() const override
    {
        if (auto* push = qobject_cast<QPushButton*>(button()); push && push->menu())
            return QAccessible::ButtonMenu;
        if (!button()->isCheckable())
            return QAccessible::Button;
        return oneChoiceOfSeveral() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }

    QString text(QAccessible::Text t) const override
    {
        QString text;
        switch (t) {
        case QAccessible::Accelerator:
            if (auto* push = qobject_cast<QPushButton*>(button()); push && push->isDefault())
                text = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
            if (text.isEmpty())
                text = mnemonic();
            break;
        case QAccessible::Name:
            text = button()->accessibleName();
            if (text.isEmpty())
                text = withoutMnemonicMarks(button()->text());
            break;
        default:
            break;
        }
        return text.isEmpty() ? QAccessibleWidget::text(t) : text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractButton* b = button();
        state.checkable = b->isCheckable();
        if (b->isChecked())
            state.checked = true;
        else if (auto* box = qobject_cast<const QCheckBox*>(b); box && box->checkState() == Qt::PartiallyChecked)
            state.checkStateMixed = true;
        state.pressed = b->isDown();
        if (auto* push = qobject_cast<const QPushButton*>(b); push && push->isDefault())
            state.defaultButton = true;
        if (auto* tool = qobject_cast<const QToolButton*>(b); tool && tool->autoRaise())
            state.hotTracked = true;
        if (menu())
            state.hasPopup = true;
        // A button whose work runs keeps the keyboard and ignores presses (see BusyButton).
        state.busy = BusyButton::isBusy(*b);
        return state;
    }

    QRect rect() const override
    {
        QAbstractButton* b = button();
        if (!b->isVisible())
            return {};
        // A check box or a radio button answers to clicks on its mark and its text only.
        const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
        if (box || qobject_cast<QRadioButton*>(b)) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            option.icon = b->icon();
            option.iconSize = b->iconSize();
            const QRect clickable = b->style()->subElementRect(
                box ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect, &option, b);
            return clickable.translated(b->mapToGlobal(QPoint(0, 0)));
        }
        return QAccessibleWidget::rect();
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled()) {
            if (menu())
                names << showMenuAction();
            else if (button()->isCheckable())
                names << toggleAction();
            else
                names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        QAbstractButton* b = button();
        if (!b->isEnabled() || !AccessibleControls::bringForward(*b))
            return;
        if (name == pressAction() || name == toggleAction() || name == showMenuAction()) {
            if (auto* push = qobject_cast<QPushButton*>(b); push && push->menu())
                push->showMenu();
            else if (auto* tool = qobject_cast<QToolButton*>(b); tool && tool->menu())
                tool->showMenu();
            else if (tool && name == pressAction())
                b->click();  // as Qt presses a tool button
            else
                b->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == pressAction() && !button()->shortcut().isEmpty())
            return {button()->shortcut().toString()};
        return {};
    }

private:
    QMenu* menu() const
    {
        if (auto* push = qobject_cast<QPushButton*>(button()))
            return push->menu();
        if (auto* tool = qobject_cast<QToolButton*>(button()))
            return tool->menu();
        return nullptr;
    }
    bool oneChoiceOfSeveral() const
    {
        const QAbstractButton* b = button();
        return b->autoExclusive() || (b->group() && b->group()->exclusive()) || b->property(oneOfSeveralProperty).toBool();
    }
    QString mnemonic() const
    {
        const QString label = button()->text();
        for (qsizetype at = label.indexOf(u'&'); at >= 0 && at + 1 < label.size(); at = label.indexOf(u'&', at + 2)) {
            if (label.at(at + 1) != u'&')
                return u"Alt+"_s + label.at(at + 1).toUpper();
        }
        return {};
    }
    static QString withoutMnemonicMarks(QString label)
    {
        for (qsizetype at = label.indexOf(u'&'); at >= 0 && at < label.size(); at = label.indexOf(u'&', at + 1))
            label.remove(at, 1);
        return label;
    }
};

// A combo box named by what it chooses: its accessible name, else the label whose buddy it is (as
// for any other field); its value is the entry shown, which it also offers as its text, since that
// is where a screen reader on this desktop reads a combo box's entry when its list offers no
// selected child (Qt gives its list none). Its one child is the list it opens (and the line edit
// when it is editable), as with Qt's own interface.
class LabelledComboBoxAccessible final : public QAccessibleWidget, public ShownText {
public:
    explicit LabelledComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(object()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // An editable box's text is its line edit's, which has an interface of its own.
        if (type == QAccessible::TextInterface && !editor())
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return editor() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && editor())
            return QAccessible::queryAccessibleInterface(editor());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (editor() && child->object() == editor())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        // Qt's widget text gives the accessible name or the buddy label's text.
        if (t == QAccessible::Value)
            return editor() ? editor()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.editable = box()->isEditable();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (!valueMaySet(*box()))
            return;
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    using ShownText::text;
    QString shownText() const override { return box()->currentText(); }
    const QWidget* textOwner() const override { return box(); }
    // The field the style draws the entry in; Qt's line edit and the styles leave about 2 pixels
    // before the text.
    QRect shownTextArea() const override
    {
        QStyleOptionComboBox option;
        option.initFrom(box());
        option.editable = false;
        option.frame = box()->hasFrame();
        option.currentText = box()->currentText();
        constexpr int margin = 2;
        return box()->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box())
            .adjusted(margin, 0, 0, 0);
    }

private:
    QLineEdit* editor() const { return box()->isEditable() ? box()->lineEdit() : nullptr; }
};

// A disclosure's header: a push button named by its text, which is expandable, expanded while it is
// checked (its value, and its text, say "Expanded" or "Collapsed"), and whose press opens or closes
// what it shows.
class DisclosureHeaderAccessible final : public QAccessibleWidget, public ShownText {
public:
    explicit DisclosureHeaderAccessible(QAbstractButton* header) : QAccessibleWidget(header, QAccessible::Button) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    using ShownText::text;
    QString shownText() const override { return header()->isChecked() ? u"Expanded"_s : u"Collapsed"_s; }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return header()->accessibleName().isEmpty() ? header()->text() : header()->accessibleName();
        case QAccessible::Value:
            return shownText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = header()->isChecked();
        state.collapsed = !header()->isChecked();
        state.checkable = false;
        state.checked = false;
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override
    {
        if (!header()->isEnabled() || !AccessibleControls::bringForward(*header()))
            return;
        if (name == pressAction())
            header()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* header() const { return static_cast<QAbstractButton*>(widget()); }
};

// A slider as Qt's own interface presents it (its value the position), whose value set from outside
// is refused where the keyboard could not reach the slider: a disabled slider, or one that something
// other than a pane hides; one of a pane not shown brings its pane forward first.
// A scroll bar is one too (a screen reader or a voice-control program scrolls by setting its value):
// one of a pane not shown brings the pane forward before it scrolls.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(QAbstractSlider* slider, QAccessible::Role role = QAccessible::Slider)
        : QAccessibleWidget(slider, role)
    {
        addControllingSignal(u"valueChanged(int)"_s);
    }

    QAbstractSlider* plainSlider() const { return static_cast<QAbstractSlider*>(object()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(plainSlider()->value());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return plainSlider()->value(); }
    void setCurrentValue(const QVariant& value) override
    {
        if (valueMaySet(*plainSlider()))
            plainSlider()->setValue(value.toInt());
    }
    QVariant maximumValue() const override { return plainSlider()->maximum(); }
    QVariant minimumValue() const override { return plainSlider()->minimum(); }
    QVariant minimumStepSize() const override { return plainSlider()->singleStep(); }
};

// A slider that reads the number the user sees, and its words where it has them (they also begin its
// description, before what it is for: the desktop's bridge carries a value only as a number).
class ShownValueSliderAccessible final : public SliderAccessible {
public:
    explicit ShownValueSliderAccessible(ShownValueSlider* slider) : SliderAccessible(slider) {}

    ShownValueSlider* slider() const { return static_cast<ShownValueSlider*>(object()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return slider()->valueText();
        // The words first, then what the slider is for.
        if (t == QAccessible::Description && slider()->hasValueWords()) {
            const QString explanation = slider()->accessibleDescription();
            return explanation.isEmpty() ? slider()->valueText() : slider()->valueText() + u". "_s + explanation;
        }
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->shownNumber(slider()->value()); }
    void setCurrentValue(const QVariant& value) override
    {
        if (valueMaySet(*slider()))
            slider()->setValue(slider()->positionFor(value.toDouble()));
    }
    QVariant maximumValue() const override { return slider()->shownNumber(slider()->maximum()); }
    QVariant minimumValue() const override { return slider()->shownNumber(slider()->minimum()); }
    QVariant minimumStepSize() const override { return slider()->shownNumber(slider()->singleStep()); }
};

// A spin box as Qt's own interface presents it: its value the number, its text (and the text the
// desktop may write) that of its field, "30 messages". A value or a text set from outside is refused
// where the keyboard could not reach the box: a disabled box, or one that something other than a
// pane hides; one of a pane not shown brings its pane forward first. (Qt's own interface sets any.)
class SpinBoxAccessible final : public QAccessibleWidget,
                                public QAccessibleValueInterface,
                                public LineEditAccessibleText {
public:
    explicit SpinBoxAccessible(QAbstractSpinBox* box) : QAccessibleWidget(box, QAccessible::SpinBox)
    {
        if (qobject_cast<QDoubleSpinBox*>(box))
            addControllingSignal(u"valueChanged(double)"_s);
        else
            addControllingSignal(u"valueChanged(int)"_s);
    }

    QAbstractSpinBox* box() const { return static_cast<QAbstractSpinBox*>(object()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && field())
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface && field())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->text();
        return QAccessibleWidget::text(t);
    }

    // Value
    QVariant currentValue() const override { return box()->property("value"); }
    void setCurrentValue(const QVariant& value) override
    {
        if (valueMaySet(*box()))
            box()->setProperty("value", value);
    }
    QVariant maximumValue() const override { return box()->property("maximum"); }
    QVariant minimumValue() const override { return box()->property("minimum"); }
    QVariant minimumStepSize() const override { return box()->property("singleStep"); }

    // Text: the field's
    using LineEditAccessibleText::text;

private:
    // The box's own field (Qt gives it no interface of its own: the box is the field).
    QLineEdit* field() const { return box()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly); }
    QLineEdit* textField() const override { return field(); }
    // Text written from outside is taken as the keyboard's would be, only where it could reach the box.
    bool mayWrite() const override { return valueMaySet(*box()); }
};

// A plain widget: a window (the settings, the welcome) while it is one, so that a screen reader
// announces its title when it comes to the front, and a filler inside a window, as with Qt's own.
// The role is read each time: a widget made without a parent is a window until it is placed.
class PlainWidgetAccessible final : public QAccessibleWidget {
public:
    explicit PlainWidgetAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override
    {
        const QWidget* shown = widget();
        if (!shown->isWindow())
            return QAccessible::Client;
        return shown->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window;
    }
    // Qt reads a widget whose focus proxy has the keyboard (a field's frame) as focused too; a
    // screen reader or an inspector that looks for the focused object then finds the frame.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = QApplication::focusWidget() == widget();
        return state;
    }
};

// A scroll area, whatever it holds: its parts (the viewport, each scroll bar that shows, a corner
// widget that shows), read afresh at every call. Qt 6.4's own interface for a plain scroll area reads
// its list of parts at the index asked without a bound; a screen reader or an inspector that counted
// the parts while a scroll bar showed and asks for the last one after the bar hid (the content
// shrank, a row closed) made it read past the end and crash. Every index is checked here.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return int(parts().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QWidgetList shown = parts();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(parts().indexOf(static_cast<QWidget*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!widget()->isVisible())
            return nullptr;
        for (QWidget* part : parts()) {
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        }
        return nullptr;
    }

private:
    QWidgetList parts() const
    {
        const auto* area = static_cast<const QAbstractScrollArea*>(object());
        QWidgetList shown;
        if (QWidget* viewport = area->viewport())
            shown.append(viewport);
        // A scroll bar sits in a container of Qt's own, which is the part a reader is shown.
        for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget())
                shown.append(bar->parentWidget());
        }
        if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible())
            shown.append(corner);
        return shown;
    }
};

using PageTabsAccessible::currentPageProperty;

constexpr const char* roleProperty = "lumaretAccessibleRole";
constexpr const char* disclosureProperty = "lumaretDisclosure";

// A combo box tells a screen reader its new entry when it changes (the arrows of a closed box, a
// letter typed, a choice in the list).
void tellEntryChanges(QComboBox* box)
{
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box](const QString& entry) {
        if (!box->isEditable())
            tellShownText(box, entry);
    });
}

// The classes whose interface Qt makes a button's: every button of Qt's and of ours (each is asked
// for under its base classes' names until an interface is found).
bool isButtonClass(const QString& className)
{
    return className == u"QAbstractButton"_s || className == u"QPushButton"_s || className == u"QCheckBox"_s ||
           className == u"QRadioButton"_s || className == u"QToolButton"_s;
}

QAccessibleInterface* controlsFactory(const QString& className, QObject* object)
{
    // A role given with setRole, asked for at the widget's own class before any other.
    if (auto* widget = qobject_cast<QWidget*>(object);
        widget && className == QLatin1StringView(widget->metaObject()->className())) {
        const QVariant role = widget->property(roleProperty);
        if (auto* stack = qobject_cast<QStackedWidget*>(widget); stack && widget->property(currentPageProperty).toBool())
            return PageTabsAccessible::stack(*stack, role.isValid() ? QAccessible::Role(role.toInt()) : QAccessible::Client);
        if (role.isValid() && QAccessible::Role(role.toInt()) == QAccessible::PropertyPage)
            return PageTabsAccessible::page(*widget, QAccessible::PropertyPage);
        if (role.isValid() && QAccessible::Role(role.toInt()) == QAccessible::StaticText)
            return AccessibleGroups::textInterface(*widget);
        if (role.isValid() && QAccessible::Role(role.toInt()) == QAccessible::Grouping)
            return AccessibleGroups::groupInterface(*widget);
        if (role.isValid())
            return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
        if (widget->property(disclosureProperty).toBool()) {
            if (auto* header = qobject_cast<QAbstractButton*>(widget))
                return new DisclosureHeaderAccessible(header);
        }
    }
    if (className == u"ShownValueSlider"_s) {
        if (auto* slider = qobject_cast<ShownValueSlider*>(object))
            return new ShownValueSliderAccessible(slider);
    }
    // Asked at the classes Qt's own spin box interfaces are made for.
    if (className == u"QSpinBox"_s || className == u"QDoubleSpinBox"_s) {
        if (auto* box = qobject_cast<QAbstractSpinBox*>(object))
            return new SpinBoxAccessible(box);
    }
    if (className == u"QSlider"_s) {
        if (auto* slider = qobject_cast<QSlider*>(object))
            return new SliderAccessible(slider);
    }
    if (className == u"QScrollBar"_s) {
        if (auto* bar = qobject_cast<QScrollBar*>(object))
            return new SliderAccessible(bar, QAccessible::ScrollBar);
    }
    if (className == u"QLineEdit"_s)
        return FieldAccessible::make(object);
    if (className == u"QTabBar"_s)
        return PageTabsAccessible::tabBar(object);
    if (className == u"QComboBox"_s) {
        if (auto* box = qobject_cast<QComboBox*>(object)) {
            tellEntryChanges(box);
            return new LabelledComboBoxAccessible(box);
        }
    }
    if (isButtonClass(className)) {
        auto* button = qobject_cast<QAbstractButton*>(object);
        // A tool button split in two keeps Qt's interface, which offers its menu part as a child.
        auto* tool = qobject_cast<QToolButton*>(object);
        if (button && !(tool && tool->popupMode() == QToolButton::MenuButtonPopup))
            return new ButtonAccessible(button);
    }
    // The classes Qt serves with its own scroll-area interface; the item views and text editors, which
    // derive from them, are asked for under their own names first and keep Qt's interfaces.
    if (className == u"QAbstractScrollArea"_s || className == u"QScrollArea"_s) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(object))
            return new ScrollAreaAccessible(area);
    }
    if (className == u"QLabel"_s) {
        if (auto* label = qobject_cast<QLabel*>(object))
            return AccessibleGroups::textInterface(*label);
    }
    if (className == u"QWidget"_s) {
        if (auto* widget = qobject_cast<QWidget*>(object))
            return new PlainWidgetAccessible(widget);
    }
    return nullptr;
}

// Qt 6.4 reports the caret of a single-line field that was never touched (empty, its caret never
// placed) as moved when the field first takes the focus, ahead of the focus itself: Orca 43 takes
// the caret move as the focus arriving, silently, and then says nothing for the focus. So the first
// Tab onto such a field was silent. Each field's caret is placed where it already is before the
// field is first shown; its first focus is then reported as a focus alone, as every later one is.
class FieldCaretPlacer final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            // A selection made before the field shows (a name to retype) is kept as it is.
            auto* field = qobject_cast<QLineEdit*>(watched);
            if (field && !field->hasSelectedText())
                field->setCursorPosition(field->cursorPosition());
        }
        return false;
    }
};

// When a menu closes without a choice (Escape), Qt gives the keyboard back to the button it came
// from without reporting the button focused to the screen reader, which followed the keyboard into
// the menu: Orca 43 is left on the menu and says nothing. Once the last menu has gone, a button that
// has the keyboard is reported focused (a view with items of its own, such as the transcript,
// reports its item itself when it takes the keyboard back).
class PopupFocusReporter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && qobject_cast<QMenu*>(watched)) {
            QMetaObject::invokeMethod(
                this,
                [] {
                    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
                    if (!button || QApplication::activePopupWidget() || !button->isActiveWindow())
                        return;
                    QAccessibleEvent focus(button, QAccessible::Focus);
                    QAccessible::updateAccessibility(&focus);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// The windows whose activation was last reported, and whether they were active then.
std::vector<std::pair<QPointer<QObject>, bool>>& reportedActivations()
{
    static std::vector<std::pair<QPointer<QObject>, bool>> reported;
    return reported;
}

// Whether `window` is remembered as reported in the state `active`; remembers it so otherwise.
bool alreadyReported(QObject* window, bool active)
{
    auto& reported = reportedActivations();
    std::erase_if(reported, [](const auto& entry) { return entry.first.isNull(); });
    const auto known = std::find_if(reported.begin(), reported.end(),
                                    [window](const auto& entry) { return entry.first.data() == window; });
    if (known == reported.end()) {
        reported.emplace_back(window, active);
        return false;
    }
    if (known->second == active)
        return true;
    known->second = active;
    return false;
}

// The activation reported by WindowActivationReporter, which the filter in front of the bridge passes.
const QAccessibleEvent* ownActivationReport = nullptr;
bool activationReporterInstalled = false;

// Reports a window's activation to the screen reader once the application has made the change.
// Qt reports it earlier, as the window's native window takes or gives up the input focus, before
// the application's active window has changed; the bridge reads the window's state right then, so a
// window coming to the front was told deactivated, and the first menu opened over it (its native
// window giving up the input focus while the application keeps it active) told it activated: Orca
// 43 said "Lumaret frame." over the open menu. The application sends a window WindowActivate or
// WindowDeactivate as it makes the change, before the focus moves into the window, and the state
// read then is the true one: the screen reader hears the window, then the control that has the
// keyboard in it.
class WindowActivationReporter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WindowActivate && event->type() != QEvent::WindowDeactivate)
            return false;
        // Nothing is asked of a window while no screen reader listens (Qt itself asks nothing then).
        auto* window = qobject_cast<QWidget*>(watched);
        if (!QAccessible::isActive() || !window || !window->isWindow() || window->windowType() == Qt::Popup)
            return false;
        // What the bridge reads as the window's active state.
        if (alreadyReported(window, window->isActiveWindow()))
            return false;
        QAccessible::State changed;
        changed.active = true;
        QAccessibleStateChangeEvent report(window, changed);
        const QScopedValueRollback<const QAccessibleEvent*> reporting(ownActivationReport, &report);
        QAccessible::updateAccessibility(&report);
        return false;
    }
};

}  // namespace

namespace AccessibleControls {

bool repeatsWindowActivation(QAccessibleEvent& event)
{
    if (&event == ownActivationReport)
        return false;
    if (event.type() != QAccessible::StateChanged)
        return false;
    QAccessible::State changed = static_cast<QAccessibleStateChangeEvent&>(event).changedStates();
    if (!changed.active)
        return false;
    changed.active = false;
    const QAccessible::State none;
    if (std::memcmp(&changed, &none, sizeof changed) != 0)
        return false;  // more than the activation changed: it goes on as it is
    QAccessibleInterface* iface = event.accessibleInterface();
    auto* window = iface ? qobject_cast<QWidget*>(iface->object()) : nullptr;
    if (!window || !window->isWindow())
        return false;
    // A window of the application's own is reported by WindowActivationReporter, as the change is
    // made; Qt's report, made too early, would tell it the other way round.
    if (activationReporterInstalled && window->windowType() != Qt::Popup)
        return true;
    // A menu is active while it shows, and is never the application's active window: its own
    // report reads it as it is, and is passed on once for each change.
    return alreadyReported(window, iface->state().active);
}

void setRole(QWidget& widget, QAccessible::Role role)
{
    install();
    widget.setProperty(roleProperty, int(role));
}

void showOnlyCurrentPage(QStackedWidget& stack, QAccessible::Role role)
{
    install();
    stack.setProperty(roleProperty, int(role));
    stack.setProperty(currentPageProperty, true);
    PageTabsAccessible::renewTabBar(stack);
    // The page shown now is a child that the screen reader has not met (or met while it was shown).
    QObject::connect(&stack, &QStackedWidget::currentChanged, &stack, [&stack] {
        if (QWidget* page = stack.currentWidget()) {
            QAccessibleEvent added(page, QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&added);
        }
    });
}

void makeDisclosure(QAbstractButton& header)
{
    install();
    header.setProperty(disclosureProperty, true);
    header.setCheckable(true);
    QObject::connect(&header, &QAbstractButton::toggled, &header, [&header](bool open) {
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(&header, changed);
        QAccessible::updateAccessibility(&event);
        // What Orca 43 speaks: Qt 6.4 does not carry the expanded state's change to it.
        tellShownText(&header, open ? u"Expanded"_s : u"Collapsed"_s);
    });
}

void makeOneOfSeveral(QAbstractButton& button)
{
    install();
    button.setProperty(oneOfSeveralProperty, true);
}

bool bringForward(QWidget& control)
{
    QWidget* window = control.window();
    if (!window->isVisible() || control.isVisible())
        return true;
    // The outermost page first: a page inside another shows once the one holding it does.
    QList<QWidget*> pages;
    for (QWidget* widget = &control; widget && widget != window; widget = widget->parentWidget()) {
        if (tabsOfPage(*widget))
            pages.prepend(widget);
    }
    for (QWidget* page : std::as_const(pages)) {
        QTabWidget* tabs = tabsOfPage(*page);
        const int index = tabs->indexOf(page);
        if (index < 0 || !tabs->isTabEnabled(index) || !tabs->isTabVisible(index))
            return false;
        tabs->setCurrentIndex(index);
    }
    if (!control.isVisible())
        return false;
    for (QWidget* holder = control.parentWidget(); holder; holder = holder->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(holder))
            area->ensureWidgetVisible(&control);
    }
    return true;
}

void install()
{
    static bool installed = false;
    if (installed || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    installed = true;
    QAccessible::installFactory(&controlsFactory);
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new FieldCaretPlacer(application));
    // A control of a page not shown that is given the focus (by a screen reader's or a voice-control
    // program's set-focus action, whatever control it is) brings its page forward: the keys typed
    // next act on a control the user sees. Done as the focus moves, so that the focus is announced
    // on a control that shows. One that something else hides (a closed disclosure, a row its state
    // hides) does not keep the focus: it goes back where it was once the move has ended (Qt itself
    // never leaves the focus on a hidden control, so only such an action meets this).
    QObject::connect(qApp, &QApplication::focusChanged, application, [](QWidget* old, QWidget* now) {
        if (!now || bringForward(*now))
            return;
        QTimer::singleShot(0, now, [now, previous = QPointer<QWidget>(old)] {
            if (QApplication::focusWidget() != now || now->isVisible())
                return;
            QWidget* back = previous.data();
            if (back && back->isVisible() && back->isEnabled() && back->window() == now->window())
                back->setFocus(Qt::OtherFocusReason);
            else
                now->clearFocus();
        });
    });
    application->installEventFilter(new PopupFocusReporter(application));
    application->installEventFilter(new WindowActivationReporter(application));
    activationReporterInstalled = true;
    // Every masked line edit, whoever made it, reads as a secret field.
    SecretField::installAccessibility();
    KeyboardMenu::reachDisabledItems();
}

}  // namespace AccessibleControls
