#pragma once

#include <QtCore/QString>
#include <QtGui/QAccessible>

class QLineEdit;

// The text of a single-line field as the desktop's accessibility bus reads and edits it: the text
// it is shown, the caret and the selection (which a screen reader may also move), and the text it
// may write. Shared by our interfaces that stand for a line edit Qt would otherwise present: a
// spin box's field, and a secret field, which shows bullets in place of what was typed.
class LineEditAccessibleText : public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    // Text
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    int selectionCount() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    // Where a character is drawn, from the font and the field's alignment.
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // Editable text, as the keyboard would write it (where mayWrite allows)
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

protected:
    // Writes `text` as the field's whole text, where its validator takes it (a value set from outside).
    void writeValue(const QString& text);
    // The field's states beside the widget's: read only or editable, its text selectable.
    void addFieldStates(QAccessible::State& state) const;
    // The field; asked only while the interface is offered.
    virtual QLineEdit* textField() const = 0;
    // What the field reads as, one character for each of its own: its text unless overridden.
    virtual QString shownText() const;
    // Whether text written from outside is taken now.
    virtual bool mayWrite() const { return true; }
};
