/*
 * Paints one round button that either sends or stops. setState() is the one place that changes the
 * role, and with it the enabled state, the tooltip and the accessible name; paintEvent() picks the
 * fill and the mark from the same role. A click does not change the role, so the owner calls
 * setState() when a reply starts or ends.
 */
#include "ui/chat/ComposerSendButton.h"

#include "ui/chat/ComposerVoiceButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

ComposerSendButton::ComposerSendButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    // Run once here so that the button starts disabled and with its texts set, which the default
    // of m_role alone would not do.
    setState(Role::send, false);
}

void ComposerSendButton::setState(Role role, bool canSend)
{
    m_role = role;
    if (role == Role::send) {
        setEnabled(canSend);
        setToolTip(u"Send"_s);
        setAccessibleName(u"Send message"_s);
    } else {
        // canSend is not looked at here: a button disabled for want of a message must work again
        // as the stop button.
        setEnabled(true);
        setToolTip(u"Stop responding"_s);
        setAccessibleName(u"Stop response"_s);
    }
    // Needed when an enabled send button becomes the stop button: the enabled state stays the
    // same, so nothing else would ask for a repaint.
    update();
}

void ComposerSendButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    // The 22-point symbol: a filled circle with its mark cut out in the window colour.
    constexpr double diameter = 22;
    // 14 - 11 = 3, so the circle spans 3 to 25 of the 28 points, which leaves room for the focus
    // ring at 1 to 27.
    const QRectF circle(side / 2.0 - diameter / 2, side / 2.0 - diameter / 2, diameter, diameter);
    QColor fill = m_role == Role::stop ? ComposerVoiceButton::recordingRed(p)
                  : isEnabled()        ? DesignTokens::accent(p)
                                       : DesignTokens::tertiary(p);
    if (isDown())
        fill = DesignTokens::withOpacity(fill, 0.75);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const QColor mark = DesignTokens::windowColor(p);
    if (m_role == Role::stop) {
        constexpr double square = 8;
        painter.setBrush(mark);
        painter.drawRoundedRect(QRectF(circle.center() - QPointF(square / 2, square / 2), QSizeF(square, square)), 1.5,
                                1.5);
    } else {
        constexpr double arrow = 13;
        const QRectF box(circle.center() - QPointF(arrow / 2, arrow / 2), QSizeF(arrow, arrow));
        SymbolImages::paint(painter, box, u"arrow.up"_s, mark, SymbolImages::Weight::semibold);
    }
    if (hasFocus()) {
        painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(p), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }
}
