#pragma once

#include "ui/style/LineEditAccessibleText.h"

#include <QtWidgets/QAccessibleWidget>

class QLineEdit;

// A line edit as the desktop sees it: an editable text named by its accessible name or its label,
// whose text and value are what shownText() gives, and which the desktop may move the caret in,
// select in and write to as in any line edit. The plain and the secret fields' interfaces build on
// it, each with what it shows and says of its own.
class LineEditAccessible : public QAccessibleWidget, public LineEditAccessibleText {
public:
    explicit LineEditAccessible(QLineEdit* field);

    QLineEdit* field() const;
    using LineEditAccessibleText::text;

    void* interface_cast(QAccessible::InterfaceType type) override;

    // The value is the text shown; the name is the accessible name or the label's text, the
    // description the accessible one or the tool tip (Qt's widget texts).
    QString text(QAccessible::Text t) const override;
    // A value set from outside is written as the field's whole text; the other texts as Qt's.
    void setText(QAccessible::Text t, const QString& text) override;
    // The widget's states and the field's: read only or editable, its text selectable.
    QAccessible::State state() const override;

protected:
    QLineEdit* textField() const override;
};
