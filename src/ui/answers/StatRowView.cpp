/*
 * Builds the texts of a row of figures once, then fits them to a width and paints them. The
 * constructor hands the base class one reading line per figure and keeps the drawn texts as items
 * in the same order. Layout divides the width evenly, stores each item's rectangle and measures,
 * and gives the base class a rectangle for each reading line. Painting and the item query only
 * read those results, so layout has to run before them.
 */
#include "ui/answers/StatRowView.h"

#include "rendering/NumberTexts.h"
#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal rowPadding = 13;
constexpr qreal itemPadding = 14;
constexpr qreal lineSpacing = 4;
constexpr qreal valueToChange = 6;
constexpr qreal changeToArrow = 1;
constexpr qreal dividerInset = 6;
constexpr qreal cornerRadius = 10;

// One line per figure, with the change added only when there is one, such as "Sales: 120 +5%". The
// order must stay that of the items, because layout assigns row rectangles by index.
QStringList readingOf(const QList<MarkdownRenderer::Stat>& stats)
{
    QStringList lines;
    for (const MarkdownRenderer::Stat& stat : stats)
        lines.append(stat.label + u": "_s + stat.value + (stat.delta ? u" "_s + *stat.delta : QString()));
    return lines;
}

QFont labelFont(qreal pointSize)
{
    QFont font = DesignTokens::systemFont(StatRowView::labelPointSize(pointSize), QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    return font;
}

}  // namespace

StatRowView::StatRowView(QList<MarkdownRenderer::Stat> stats, qreal pointSize)
    : AnswerCardBlock(readingOf(stats), pointSize)
{
    for (MarkdownRenderer::Stat& stat : stats) {
        Item item;
        item.value = CardText(stat.value, DesignTokens::systemFont(valuePointSize(pointSize), QFont::DemiBold), 1);
        // Layout uses the same 0.45 to work out the value's smallest width; the two must change
        // together.
        item.value.setMinimumScale(0.45);
        // Without a change the text stays default-made, so later code tests the stat's delta
        // before using it.
        if (stat.delta) {
            item.change = CardText(*stat.delta, DesignTokens::systemFont(changePointSize(pointSize), QFont::DemiBold), 1);
            item.falling = NumberTexts::statDeltaIsFalling(*stat.delta);
        }
        item.label = CardText(stat.label.toUpper(), labelFont(pointSize), 2);
        // Moved last, because the texts above are still made from it.
        item.stat = std::move(stat);
        m_items.push_back(std::move(item));
    }
}

qreal StatRowView::layout(qreal width)
{
    m_width = width;
    const int count = int(m_items.size());
    // With no items the share is the whole width, which avoids a division by zero.
    const qreal share = count > 0 ? width / count : width;
    const qreal arrow = arrowPointSize(pointSize());
    qreal tallest = 0;
    for (int i = 0; i < count; ++i) {
        Item& item = m_items[size_t(i)];
        const qreal inner = std::max<qreal>(1, share - 2 * itemPadding);
        item.changeWidth = 0;
        qreal changeHeight = 0;
        if (item.stat.delta) {
            // The change group stays whole on its line and the value gets what is left, unless the
            // value would not fit even at its smallest: then the change gives way first.
            const qreal valueAtSmallest = item.value.naturalWidth() * 0.45;
            // The change is promised at least 35% of the inner width. With 72 inside, a value 80
            // wide and an arrow 8 wide, 72 - 36 - 6 - 1 - 8 leaves 21, so the floor of 25.2 is
            // used; a change that needs less takes only its natural width.
            const qreal changeRoom = std::max(inner * 0.35, inner - valueAtSmallest - valueToChange - changeToArrow -
                                                                 AnswerCardStyle::arrowWidth(arrow));
            item.change.layout(std::max<qreal>(1, std::min(item.change.naturalWidth(), changeRoom)));
            item.changeWidth = item.change.width() + changeToArrow + AnswerCardStyle::arrowWidth(arrow);
            changeHeight = item.change.height();
        }
        // Uses the width the change really took after its layout, so the change has to be laid out
        // before the value.
        const qreal valueWidth = inner - (item.stat.delta ? item.changeWidth + valueToChange : 0);
        item.value.layout(std::max<qreal>(1, valueWidth));
        item.valueLineHeight = std::max(item.value.height(), changeHeight);
        item.label.layout(inner);
        const qreal height = item.valueLineHeight + lineSpacing + item.label.height();
        tallest = std::max(tallest, height);
        item.rect = QRectF(i * share, rowPadding, share, height);
    }
    // Items keep their own heights and start at the same top; only the tallest sets the panel's
    // height.
    m_height = tallest + 2 * rowPadding;
    // A second pass, since the full height is known only after all items are measured. These
    // rectangles cover the card from top to bottom, unlike the items' own.
    for (int i = 0; i < count; ++i)
        setRowRect(i, QRectF(i * share, 0, share, m_height));
    return m_height;
}

void StatRowView::paintCard(QPainter& painter, const QPalette& palette)
{
    AnswerCardStyle::paintPanel(painter, QRectF(0, 0, m_width, m_height), palette, cornerRadius, 0.35);
    const QColor dividerColour = DesignTokens::withOpacity(AnswerCardStyle::separator(palette), 0.6);
    const qreal arrow = arrowPointSize(pointSize());
    for (size_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        if (i > 0) {
            const qreal top = rowPadding + dividerInset;
            // Half a point wide and centred on the boundary between two items. It starts 13 + 6 =
            // 19 from the top and ends as far from the bottom, so a card 80 high gets a line of
            // 42.
            painter.fillRect(QRectF(item.rect.left() - 0.25, top, 0.5, std::max<qreal>(0, m_height - 2 * top)),
                             dividerColour);
        }
        const qreal left = item.rect.left() + itemPadding;
        const qreal top = item.rect.top();
        // The value line is aligned on the first baseline: the value's.
        const qreal baseline = top + item.value.ascent();
        item.value.paint(painter, QPointF(left, top), DesignTokens::primary(palette));
        if (item.stat.delta) {
            const QColor colour = item.falling ? AnswerCardStyle::falling(palette) : AnswerCardStyle::rising(palette);
            const qreal x = left + item.value.width() + valueToChange;
            // Taking off the change's own ascent puts its smaller text on the value's baseline.
            item.change.paint(painter, QPointF(x, baseline - item.change.ascent()), colour);
            // The arrow is centred on the change text's line.
            const qreal centre = baseline - item.change.ascent() + item.change.height() / 2;
            AnswerCardStyle::paintArrow(painter,
                                        QPointF(x + item.change.width() + changeToArrow + AnswerCardStyle::arrowWidth(arrow) / 2, centre),
                                        arrow, item.falling, colour);
        }
        item.label.paint(painter, QPointF(left, top + item.valueLineHeight + lineSpacing),
                         DesignTokens::secondary(palette));
    }
}

StatRowView::ItemLayout StatRowView::item(int index) const
{
    // An index outside the items throws std::out_of_range.
    const Item& item = m_items.at(size_t(index));
    // The value's size is the nominal size times the drawn font's ratio to the full one: at a body
    // size of 15, a value drawn at half scale reports 15 instead of 30.
    return ItemLayout{item.rect,
                      item.value.lines().value(0),
                      item.value.drawnFont().pointSizeF() / item.value.font().pointSizeF() * valuePointSize(pointSize()),
                      item.label.lines(),
                      item.stat.delta.has_value(),
                      item.falling,
                      item.stat.delta ? AnswerCardStyle::arrowSymbol(item.falling) : QString()};
}

// Three items have two dividers; the clamp keeps an empty row at zero instead of -1.
int StatRowView::dividerCount() const { return std::max(0, int(m_items.size()) - 1); }
