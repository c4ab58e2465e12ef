#include "ui/style/AccessibleControls.h"

#include "ui/style/ShownValueSlider.h"

#include <QtGui/QAccessibleValueInterface>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace {

// A combo box named by what it chooses: its accessible name, else the label whose buddy it is (as
// for any other field); its value is the entry shown. Its one child is the list it opens (and the
// line edit when it is editable), as with Qt's own interface.
class LabelledComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit LabelledComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(object()); }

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

private:
    QLineEdit* editor() const { return box()->isEditable() ? box()->lineEdit() : nullptr; }
};

// A slider that reads the number the user sees, and its words where it has them (they are also its
// description: the desktop's bridge carries a value only as a number).
class ShownValueSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ShownValueSliderAccessible(ShownValueSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    ShownValueSlider* slider() const { return static_cast<ShownValueSlider*>(object()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return slider()->valueText();
        if (t == QAccessible::Description && slider()->accessibleDescription().isEmpty() && slider()->hasValueWords())
            return slider()->valueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->shownNumber(slider()->value()); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(slider()->positionFor(value.toDouble())); }
    QVariant maximumValue() const override { return slider()->shownNumber(slider()->maximum()); }
    QVariant minimumValue() const override { return slider()->shownNumber(slider()->minimum()); }
    QVariant minimumStepSize() const override { return slider()->shownNumber(slider()->singleStep()); }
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
};

constexpr const char* roleProperty = "lumaretAccessibleRole";

QAccessibleInterface* controlsFactory(const QString& className, QObject* object)
{
    // A role given with setRole, asked for at the widget's own class before any other.
    if (auto* widget = qobject_cast<QWidget*>(object);
        widget && className == QLatin1StringView(widget->metaObject()->className())) {
        const QVariant role = widget->property(roleProperty);
        if (role.isValid())
            return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
    }
    if (className == u"ShownValueSlider"_s) {
        if (auto* slider = qobject_cast<ShownValueSlider*>(object))
            return new ShownValueSliderAccessible(slider);
    }
    if (className == u"QComboBox"_s) {
        if (auto* box = qobject_cast<QComboBox*>(object))
            return new LabelledComboBoxAccessible(box);
    }
    if (className == u"QWidget"_s) {
        if (auto* widget = qobject_cast<QWidget*>(object))
            return new PlainWidgetAccessible(widget);
    }
    return nullptr;
}

}  // namespace

namespace AccessibleControls {

void setRole(QWidget& widget, QAccessible::Role role)
{
    install();
    widget.setProperty(roleProperty, int(role));
}

void install()
{
    static bool installed = false;
    if (installed || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    installed = true;
    QAccessible::installFactory(&controlsFactory);
}

}  // namespace AccessibleControls
