#include "ui/style/LineEditAccessibleText.h"

#include <QtWidgets/QLineEdit>

#include <algorithm>

QString LineEditAccessibleText::shownText() const
{
    return textField()->text();
}

QString LineEditAccessibleText::text(int startOffset, int endOffset) const
{
    const QString all = shownText();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int LineEditAccessibleText::characterCount() const
{
    return int(textField()->text().size());
}

int LineEditAccessibleText::selectionCount() const
{
    return textField()->hasSelectedText() ? 1 : 0;
}

void LineEditAccessibleText::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    const QLineEdit* field = textField();
    if (selectionIndex != 0 || !field->hasSelectedText())
        return;
    *startOffset = field->selectionStart();
    *endOffset = field->selectionEnd();
}

void LineEditAccessibleText::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LineEditAccessibleText::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        textField()->deselect();
}

void LineEditAccessibleText::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        textField()->setSelection(startOffset, endOffset - startOffset);
}

int LineEditAccessibleText::cursorPosition() const
{
    return textField()->cursorPosition();
}

void LineEditAccessibleText::setCursorPosition(int position)
{
    textField()->setCursorPosition(position);
}

int LineEditAccessibleText::offsetAtPoint(const QPoint& point) const
{
    QLineEdit* field = textField();
    return field->cursorPositionAt(field->mapFromGlobal(point));
}

void LineEditAccessibleText::scrollToSubstring(int startIndex, int endIndex)
{
    // The caret at the end and then at the start shows the whole piece where it fits.
    QLineEdit* field = textField();
    field->setCursorPosition(endIndex);
    field->setCursorPosition(startIndex);
}

QString LineEditAccessibleText::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

void LineEditAccessibleText::deleteText(int startOffset, int endOffset)
{
    if (mayWrite())
        textField()->setText(textField()->text().remove(startOffset, endOffset - startOffset));
}

void LineEditAccessibleText::insertText(int offset, const QString& text)
{
    if (mayWrite())
        textField()->setText(textField()->text().insert(offset, text));
}

void LineEditAccessibleText::replaceText(int startOffset, int endOffset, const QString& text)
{
    if (mayWrite())
        textField()->setText(textField()->text().replace(startOffset, endOffset - startOffset, text));
}
