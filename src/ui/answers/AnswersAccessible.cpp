/*
 * Supplies accessibility interfaces through a factory that Qt calls with a class name and an
 * object. The factory matches the two class names it knows and returns null for others, which
 * leaves them to Qt's remaining factories. A reply gets its own interface, which reads the text
 * from the widget's view at each request, so it holds no copy that could go stale.
 */
#include "ui/answers/AnswersAccessible.h"

#include "ui/answers/AnswerBlocksWidget.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>

using namespace Qt::StringLiterals;

namespace {

// A reply: read-only text whose value is the reply's plain reading.
class AnswerBlocksAccessible final : public QAccessibleWidget {
public:
    explicit AnswerBlocksAccessible(AnswerBlocksWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    // A name set on the widget wins; without one the reply's whole reading serves as its name as
    // well as its value.
    QString text(QAccessible::Text kind) const override
    {
        auto* answer = static_cast<AnswerBlocksWidget*>(widget());
        switch (kind) {
        case QAccessible::Name:
            if (!answer->accessibleName().isEmpty())
                return answer->accessibleName();
            return answer->view().plainText();
        case QAccessible::Value:
            return answer->view().plainText();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State made = QAccessibleWidget::state();
        made.readOnly = true;
        made.selectableText = true;
        return made;
    }
};

QAccessibleInterface* make(const QString& className, QObject* object)
{
    // The static casts below are valid only for widgets, so other objects are turned away first.
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == "AnswerBlocksWidget"_L1)
        return new AnswerBlocksAccessible(static_cast<AnswerBlocksWidget*>(object));
    // The popover's name and description are its title and caption, set on the widget.
    if (className == "AttestationPopoverView"_L1)
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
    return nullptr;
}

}  // namespace

void AnswersAccessible::install()
{
    // The static local makes the factory register once, however often this is called.
    // installFactory() returns nothing, so the comma expression supplies the value that
    // initialises it.
    static const bool installed = (QAccessible::installFactory(&make), true);
    Q_UNUSED(installed);
}
