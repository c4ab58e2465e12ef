/*
 * Draws a push button wholly in its own paint code, without calling the base class's painting. The
 * size hint and the painting each add up title, symbol and gap from the same constants, so a
 * change to one sum needs the other changed too. Height and padding are kept per object: the
 * constructor sets the large values and compact() overwrites them.
 */
#include "ui/style/ProminentButton.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace {

constexpr int buttonHeight = 30;
constexpr int horizontalPadding = 16;
constexpr int symbolSide = 15;
constexpr int symbolGap = 6;

}  // namespace

ProminentButton::ProminentButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent), m_height(buttonHeight), m_padding(horizontalPadding)
{
    setFont(DesignTokens::systemFont(13, QFont::Medium));
    setDefault(true);
    setAutoDefault(true);
    setCursor(Qt::PointingHandCursor);
}

ProminentButton* ProminentButton::compact(const QString& title, double points, QWidget* parent)
{
    auto* button = new ProminentButton(title, parent);
    button->setFont(DesignTokens::systemFont(points, QFont::Medium));
    button->setDefault(false);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    // Measured from the font set above, so it must follow setFont(): a font 16 pixels high gives a
    // button of 26.
    button->m_height = button->fontMetrics().height() + 10;
    button->m_padding = 10;
    return button;
}

void ProminentButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    // Needed besides the new geometry: swapping one symbol for another leaves the size as it was,
    // yet must repaint.
    update();
}

void ProminentButton::setMinimumButtonWidth(int width)
{
    m_minimumWidth = width;
    updateGeometry();
}

QSize ProminentButton::sizeHint() const
{
    int wide = fontMetrics().horizontalAdvance(text()) + 2 * m_padding;
    if (!m_symbol.isEmpty())
        wide += symbolSide + symbolGap;
    // A title 60 wide with padding 16 and a symbol asks for 60 + 32 + 21 = 113; a minimum of 120
    // wins over that, and 0 has no effect.
    return {std::max(wide, m_minimumWidth), m_height};
}

void ProminentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    QColor fill = DesignTokens::accent(colours);
    QColor ink = colours.color(QPalette::HighlightedText);
    if (!isEnabled()) {
        fill = DesignTokens::withOpacity(fill, 0.45);
        ink = DesignTokens::withOpacity(ink, 0.7);
    } else if (isDown()) {
        fill = fill.darker(115);
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesignTokens::smallRadius,
                         DesignTokens::smallRadius);
    painter.fillPath(shape, fill);
    // The focus ring: on the accent fill a ring of the accent would not show, so it is drawn in the
    // title's colour, just inside the edge.
    if (hasFocus() && isEnabled()) {
        painter.setPen(QPen(DesignTokens::withOpacity(ink, 0.85), 1.5));
        painter.setBrush(Qt::NoBrush);
        const double radius = std::max(1.0, double(DesignTokens::smallRadius) - 2.5);
        // The 1.5 wide pen is centred on this inset, so the ring covers 2 to 3.5 pixels from the
        // edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.75, 2.75, -2.75, -2.75), radius, radius);
    }

    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = textWidth + (m_symbol.isEmpty() ? 0 : symbolSide + symbolGap);
    // Symbol and title are centred as one block: 81 of content in 120 starts at 19, and the title
    // at 40.
    int x = (width() - contentWidth) / 2;
    if (!m_symbol.isEmpty()) {
        SymbolImages::paint(painter, QRectF(x, (this->height() - symbolSide) / 2.0, symbolSide, symbolSide), m_symbol, ink);
        x += symbolSide + symbolGap;
    }
    painter.setPen(ink);
    painter.drawText(QRect(x, 0, textWidth + 1, this->height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
