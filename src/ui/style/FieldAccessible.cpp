/*
 * Gives line edits in normal echo mode an accessible interface whose description falls back to the
 * placeholder while the field is empty. The text is looked up at each query, so the description
 * follows the typing without stored state.
 */
#include "ui/style/FieldAccessible.h"

#include "ui/style/LineEditAccessible.h"

#include <QtWidgets/QLineEdit>

namespace {

class PlainFieldAccessible final : public LineEditAccessible {
public:
    explicit PlainFieldAccessible(QLineEdit* field) : LineEditAccessible(field)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    using LineEditAccessible::text;

    // The line edit's texts; while nothing is typed and no description is given, the placeholder
    // is the description.
    QString text(QAccessible::Text t) const override
    {
        QString text = LineEditAccessible::text(t);
        // A description that the base class supplies wins over the placeholder.
        if (t == QAccessible::Description && text.isEmpty() && field()->text().isEmpty())
            text = field()->placeholderText();
        return text;
    }

private:
    QString shownText() const override { return field()->displayText(); }
};

}  // namespace

namespace FieldAccessible {

QAccessibleInterface* make(QObject* object)
{
    auto* field = qobject_cast<QLineEdit*>(object);
    // A null object fails the cast as well, so it also yields no interface.
    if (!field || field->echoMode() != QLineEdit::Normal)
        return nullptr;
    return new PlainFieldAccessible(field);
}

}  // namespace FieldAccessible
