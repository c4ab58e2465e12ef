/*
 * Paints a label's text cut to the width it has and keeps the tooltip in step with it. Whether the
 * text fits depends on both text and width, so setText() and resizeEvent() each refresh the
 * tooltip.
 */
#include "ui/style/ElidedLabel.h"

#include "ui/style/OutsideText.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>

namespace {

// The fewest characters shown before the text is elided.
constexpr int shortestShown = 8;

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(false);
    setText(text);
}

// QLabel::setText() is not virtual: a call through a QLabel pointer bypasses this one and leaves
// the tooltip as it was until the next resize.
void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    updateToolTip();
}

bool ElidedLabel::isElided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize whole = QLabel::minimumSizeHint();
    const int shortest = fontMetrics().averageCharWidth() * shortestShown + contentsMargins().left()
                         + contentsMargins().right();
    // A text shorter than the floor keeps its own width; with 7-pixel average characters and no
    // margins the floor is 56.
    return {std::min(whole.width(), shortest), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip() { setToolTip(isElided() ? OutsideText::toolTip(text()) : QString()); }
