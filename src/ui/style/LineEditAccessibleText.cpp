/*
 * Answers text, caret, selection and edit requests by forwarding them to the line edit that
 * textField() returns, which is asked for on each call and not kept. What is read out passes
 * through shownText(), so a subclass can show something else, while edits work on the field's own
 * text. Offsets are shared between the two, which holds only while both have the same length.
 * Partial edits rebuild the whole text and set it, and ask mayWrite() first.
 */
#include "ui/style/LineEditAccessibleText.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QValidator>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>

#include <algorithm>

QString LineEditAccessibleText::shownText() const
{
    return textField()->text();
}

QString LineEditAccessibleText::text(int startOffset, int endOffset) const
{
    // A negative end means the end of the text, and the start is clamped first because it is the
    // lower bound for the end. For "hello", (1, -1) gives "ello" and (4, 2) gives an empty string.
    const QString all = shownText();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int LineEditAccessibleText::characterCount() const
{
    // Counted on the field's own text, so an override of shownText() must keep one character for
    // each of its own or the offsets drift apart.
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
    // Without a selection, or for an index other than 0, both offsets stay 0; the field itself
    // would report a start of -1.
    if (selectionIndex != 0 || !field->hasSelectedText())
        return;
    *startOffset = field->selectionStart();
    *endOffset = field->selectionEnd();
}

void LineEditAccessibleText::addSelection(int startOffset, int endOffset)
{
    // A line edit holds one selection, so adding one replaces the current one.
    setSelection(0, startOffset, endOffset);
}

void LineEditAccessibleText::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        textField()->deselect();
}

void LineEditAccessibleText::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The field takes a start and a length: offsets 2 to 5 select 3 characters.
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

QRect LineEditAccessibleText::characterRect(int offset) const
{
    const QLineEdit* line = textField();
    const QString all = shownText();
    // The offset just past the last character has no rectangle, and neither has any offset in an
    // empty field.
    if (offset < 0 || offset >= all.size())
        return {};
    const QFontMetrics metrics(line->font());
    const QRect inside = line->contentsRect().marginsRemoved(line->textMargins());
    const int width = metrics.horizontalAdvance(all);
    constexpr int margin = 2;  // what Qt's line edit leaves on each side of its text
    int start = inside.left() + margin;
    // The alignment is resolved for the layout direction first, so a leading alignment in a
    // right-to-left field counts as right. With an inside from 0 to 99 and text 40 wide, the text
    // starts at 2 when left aligned, 57 when right aligned and 29 when centred.
    if (const Qt::Alignment alignment = QStyle::visualAlignment(line->layoutDirection(), line->alignment());
        alignment & Qt::AlignRight)
        start = inside.right() - margin - width;
    else if (alignment & Qt::AlignHCenter)
        start = inside.center().x() - width / 2;
    const QRect rect(start + metrics.horizontalAdvance(all.left(offset)), inside.top() + (inside.height() - metrics.height()) / 2,
                     metrics.horizontalAdvance(all.mid(offset, 1)), metrics.height());
    // The rectangle is built in the field's coordinates; the accessibility interface expects
    // screen coordinates.
    return rect.translated(line->mapToGlobal(QPoint(0, 0)));
}

int LineEditAccessibleText::offsetAtPoint(const QPoint& point) const
{
    QLineEdit* field = textField();
    // The answer is a caret position, so it can equal the text's length for a point past the last
    // character.
    return field->cursorPositionAt(field->mapFromGlobal(point));
}

void LineEditAccessibleText::scrollToSubstring(int startIndex, int endIndex)
{
    // The caret at the end and then at the start shows the whole piece where it fits.
    QLineEdit* field = textField();
    field->setCursorPosition(endIndex);
    field->setCursorPosition(startIndex);
}

// A field has no text attributes: the whole text is one run without any, which holds every offset
// (the end is the first offset after the run). A screen reader splits what it reads by these runs;
// a run of no length at each offset made it drop a field's last character ("walk-mode selected").
QString LineEditAccessibleText::attributes(int offset, int* startOffset, int* endOffset) const
{
    const int length = characterCount();
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = length;
    return {};
}

void LineEditAccessibleText::deleteText(int startOffset, int endOffset)
{
    // The end offset is exclusive: deleting 1 to 3 from "hello" leaves "hlo".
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

void LineEditAccessibleText::writeValue(const QString& text)
{
    QString written = text;
    int position = 0;
    // The validator may alter the string it checks, so it gets a copy, and that copy is what is
    // stored. Anything short of Acceptable leaves the field unchanged: with a QIntValidator for 10
    // to 99, "5" is only Intermediate and is not written.
    if (const QValidator* validator = textField()->validator();
        validator && validator->validate(written, position) != QValidator::Acceptable)
        return;
    textField()->setText(written);
}

void LineEditAccessibleText::addFieldStates(QAccessible::State& state) const
{
    // Only these three flags are set, so the states the caller has already filled in are kept.
    state.readOnly = textField()->isReadOnly();
    state.editable = !textField()->isReadOnly();
    state.selectableText = true;
}
