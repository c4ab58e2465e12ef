/*
 * Draws one symbol in a fixed square button. The symbol, colour and weight setters store a value
 * and ask for a repaint; paintEvent() combines these with the pressed state and the hover scale
 * and leaves the drawing to SymbolImages::paint(). The focus handlers keep the flag that decides
 * whether a ring goes on top.
 */
#include "ui/style/SymbolButton.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/HoverLift.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>

#include <cmath>

SymbolButton::SymbolButton(const QString& symbol, double side, double symbolPoints, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_side(side), m_symbolPoints(symbolPoints)
{
    setFixedSize(sizeHint());
    setCursor(Qt::ArrowCursor);
    // Tab reaches the button, while a click leaves the keyboard with the widget that has it.
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolButton::setColour(std::optional<QColor> colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void SymbolButton::setWeight(SymbolImages::Weight weight)
{
    m_weight = weight;
    update();
}

void SymbolButton::setHoverScale(double scale)
{
    if (!m_lift)
        m_lift = new HoverLift(*this, scale);
}

QSize SymbolButton::sizeHint() const
{
    const int side = int(std::ceil(m_side));
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_colour.value_or(DesignTokens::secondary(palette()));
    const double scale = m_lift ? m_lift->currentScale() : 1.0;
    const double side = m_symbolPoints * scale;
    // Centred, so a hover scale grows the symbol evenly: 14 points at scale 1.5 in a 28-wide
    // button give a side of 21 and a left edge of 14 - 10.5 = 3.5.
    const QRectF box(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
    SymbolImages::paint(painter, box, m_symbol, isDown() ? DesignTokens::withOpacity(colour, 0.7) : colour, m_weight);
    if (hasFocus() && m_keyboardFocus) {
        QPen ring(DesignTokens::withOpacity(DesignTokens::accent(palette()), 0.6), 1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void SymbolButton::focusInEvent(QFocusEvent* event)
{
    // Only a click hides the ring; focus handed over by the application (a control that went away
    // passing the keyboard on) shows it as Tab does.
    m_keyboardFocus = event->reason() != Qt::MouseFocusReason;
    // The base handler asks for the repaint that brings the ring up.
    QAbstractButton::focusInEvent(event);
}

void SymbolButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}
