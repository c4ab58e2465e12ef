/*
 * Sizes and paints a clickable sidebar row by hand on top of QAbstractButton, which supplies the
 * text, the pressed state and the click. Enter and leave events go through setHovered(), focus
 * events set m_keyboardFocus, and both ask for a repaint; paintEvent() then reads the state they
 * left. The measures below are shared by sizeHint() and paintEvent(), so a change to the layout in
 * one needs the same change in the other, or the title is cut although the row got the size it
 * asked for.
 */
#include "ui/chat/SidebarActionRow.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double symbolPoints = 13;
constexpr double symbolFrame = 18;
constexpr double titlePoints = 12.5;
constexpr double hintPoints = 11;
constexpr int spacing = 8;
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 5;
constexpr double cornerRadius = 8;

QFont titleFont() { return DesignTokens::systemFont(titlePoints); }
QFont hintFont() { return DesignTokens::systemFont(hintPoints); }

}  // namespace

SidebarActionRow::SidebarActionRow(const QString& title, const QString& systemImage, std::optional<QString> hint,
                                   QWidget* parent)
    : QAbstractButton(parent), m_systemImage(systemImage), m_hint(std::move(hint))
{
    setText(title);
    // The accessible name is a copy taken here: code that later calls setText() has to set it
    // again.
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab but not by a click, so clicking the row leaves the keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Counts the hint even while it is not drawn, so at this width hovering does not cut the title.
// With a title 60 wide and 16 high and a hint 40 wide: 16 + 18 + 8 + 60 + 8 + 40 = 150 wide, and
// max(18, 16) + 10 = 28 high.
QSize SidebarActionRow::sizeHint() const
{
    const QFontMetrics title(titleFont());
    const int height = int(std::ceil(std::max<double>(symbolFrame, title.height()))) + 2 * verticalPadding;
    int width = 2 * horizontalPadding + int(symbolFrame) + spacing + title.horizontalAdvance(text());
    if (m_hint)
        width += spacing + QFontMetrics(hintFont()).horizontalAdvance(*m_hint);
    return {width, height};
}

// Lets a layout squeeze the row to 2 * 8 + 18 = 34, the symbol with its padding; paintEvent()
// shortens the title to what is left.
QSize SidebarActionRow::minimumSizeHint() const { return {2 * horizontalPadding + int(symbolFrame), sizeHint().height()}; }

void SidebarActionRow::setHintKeys(const QKeySequence& keys)
{
    m_hint = keys.isEmpty() ? std::nullopt : std::optional<QString>(keys.toString(QKeySequence::NativeText));
    // The hint is part of sizeHint(), so the layout must ask for the size again; update() alone
    // would repaint at the old one.
    updateGeometry();
    update();
}

void SidebarActionRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void SidebarActionRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void SidebarActionRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

void SidebarActionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_hovered || isDown()) {
        QPainterPath shape;
        shape.addRoundedRect(area, cornerRadius, cornerRadius);
        // A press wins over the hover, as both usually hold at once.
        painter.fillPath(shape, isDown() ? DesignTokens::strongFill(colours) : DesignTokens::subtleFill(colours));
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(colours), 0.6), 1.5));
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }

    const double centreY = height() / 2.0;
    double x = horizontalPadding;
    const QRectF frame(x, centreY - symbolFrame / 2, symbolFrame, symbolFrame);
    const QRectF symbol(frame.center().x() - symbolPoints / 2, frame.center().y() - symbolPoints / 2, symbolPoints,
                        symbolPoints);
    SymbolImages::paint(painter, symbol, m_systemImage, DesignTokens::secondary(colours), SymbolImages::Weight::medium);
    x += symbolFrame + spacing;

    // The title gets what lies between x and right. In a row 200 wide with a hint 40 wide, the
    // hint spans 152 to 192, right drops to 144 and the title runs from 34 to 144.
    double right = width() - horizontalPadding;
    if (showsHint()) {
        painter.setFont(hintFont());
        const double hintWidth = QFontMetricsF(hintFont()).horizontalAdvance(*m_hint);
        painter.setPen(DesignTokens::tertiary(colours));
        painter.drawText(QRectF(right - hintWidth, 0, hintWidth, height()), Qt::AlignVCenter | Qt::AlignRight, *m_hint);
        right -= hintWidth + spacing;
    }
    painter.setFont(titleFont());
    painter.setPen(DesignTokens::primary(colours));
    const QFontMetricsF metrics(titleFont());
    // Held at 0 because a narrow row makes the difference negative: at 34 wide it is 26 - 34 = -8.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, right - x));
    painter.drawText(QRectF(x, 0, std::max(0.0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

void SidebarActionRow::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Other reasons, such as setFocus() from code or the window becoming active again, leave the
    // ring off.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    update();
}

void SidebarActionRow::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}
