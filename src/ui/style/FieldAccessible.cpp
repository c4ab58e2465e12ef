#include "ui/style/FieldAccessible.h"

#include "ui/style/LineEditAccessibleText.h"

#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLineEdit>

namespace {

class PlainFieldAccessible final : public QAccessibleWidget, public LineEditAccessibleText {
public:
    explicit PlainFieldAccessible(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }
    using LineEditAccessibleText::text;

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The name is the accessible name or the label's text, the description the accessible one or
    // the tool tip (Qt's widget texts); else, while nothing is typed, the placeholder.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->displayText();
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Description && text.isEmpty() && field()->text().isEmpty())
            text = field()->placeholderText();
        return text;
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        writeValue(text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        addFieldStates(state);
        return state;
    }

private:
    QLineEdit* textField() const override { return field(); }
    QString shownText() const override { return field()->displayText(); }
};

}  // namespace

namespace FieldAccessible {

QAccessibleInterface* make(QObject* object)
{
    auto* field = qobject_cast<QLineEdit*>(object);
    if (!field || field->echoMode() != QLineEdit::Normal)
        return nullptr;
    return new PlainFieldAccessible(field);
}

}  // namespace FieldAccessible
