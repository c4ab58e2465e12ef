/*
 * Sets quotes in rows, placing each from the trailing edge inwards: the change with its arrow,
 * then the price, then the name in what is left. The constructor turns the quotes into texts and a
 * falling flag, and gives the base class a plain-text reading. layout() has to run before
 * paintCard() and row(), which read the rectangles it stores.
 */
#include "ui/answers/MarketCardView.h"

#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal sidePadding = 14;
constexpr qreal stackPadding = 4;
constexpr qreal rowPadding = 9;
constexpr qreal elementSpacing = 10;
constexpr qreal minimumGap = 12;
constexpr qreal arrowToText = 2;
constexpr qreal cornerRadius = 12;

// The reading keeps the change as it was given, sign included, because the arrow that replaces the
// sign on the card is not part of the text: "X", "10" and "+1%" read "X: 10 +1%".
QStringList readingOf(const QList<MarkdownRenderer::MarketQuote>& quotes)
{
    QStringList lines;
    for (const MarkdownRenderer::MarketQuote& quote : quotes)
        lines.append(quote.name + u": "_s + quote.value + (quote.change ? u" "_s + *quote.change : QString()));
    return lines;
}

}  // namespace

MarketCardView::MarketCardView(QList<MarkdownRenderer::MarketQuote> quotes, qreal pointSize)
    : AnswerCardBlock(readingOf(quotes), pointSize)
{
    for (const MarkdownRenderer::MarketQuote& quote : quotes) {
        Row row;
        row.name = CardText(quote.name, DesignTokens::systemFont(namePointSize(pointSize)), 1);
        row.price = CardText(quote.value, DesignTokens::systemFont(pricePointSize(pointSize), QFont::Medium), 1);
        // Without a usable change the row gets no change text, and layout() and paintCard() leave
        // the group out. Reading *quote.change inside relies on unsignedChange() giving a value
        // just for a quote that has one.
        if (const std::optional<QString> change = MarkdownRenderer::unsignedChange(quote.change)) {
            row.change = CardText(*change, DesignTokens::systemFont(changePointSize(pointSize), QFont::Medium), 1);
            row.falling = MarkdownRenderer::changeIsFalling(*quote.change);
        }
        m_rows.push_back(std::move(row));
    }
}

qreal MarketCardView::maxWidth() const { return AnswerCardStyle::panelMaxWidth; }

qreal MarketCardView::layout(qreal width)
{
    m_width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * sidePadding);
    const qreal right = sidePadding + inner;
    const qreal arrow = arrowPointSize(pointSize());
    qreal y = stackPadding;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (i > 0)
            y += 1;  // the rule above every row but the first
        // From the trailing edge: the change frame, the price, then the name in what is left.
        qreal x = right;
        qreal changeHeight = 0;
        if (row.change) {
            // The change text may take at most a third of the inner width, so a long one cannot
            // push out the price and name.
            row.change->layout(std::min(row.change->naturalWidth(), inner / 3));
            const qreal group = AnswerCardStyle::arrowWidth(arrow) + arrowToText + row.change->width();
            // With an arrow 8 wide and a text 40 wide the group is 50 but the frame stays 64, so
            // the price ends 74 from the right edge. A group wider than 64 widens the frame and
            // moves its own row's price.
            const qreal frame = std::max(changeFrameWidth, group);
            changeHeight = std::max(row.change->height(), AnswerCardStyle::arrowWidth(arrow));
            row.changeRect = QRectF(x - group, 0, group, changeHeight);
            x -= frame + elementSpacing;
        } else {
            // A null rectangle makes the centring loop below pass over the missing change.
            row.changeRect = QRectF();
        }
        // Keeps a quarter of the inner width back for the name and its gaps. At width 328 without
        // a change, the price gets at most 314 - 14 - 75 = 225, and the name then has 75 - 32 =
        // 43.
        row.price.layout(std::max<qreal>(1, std::min(row.price.naturalWidth(), x - sidePadding - inner / 4)));
        row.priceRect = QRectF(x - row.price.width(), 0, row.price.width(), row.price.height());
        x = row.priceRect.left() - elementSpacing - minimumGap - elementSpacing;
        row.name.layout(std::max<qreal>(1, x - sidePadding));
        row.nameRect = QRectF(sidePadding, 0, row.name.width(), row.name.height());

        const qreal content = std::max({row.name.height(), row.price.height(), changeHeight});
        const qreal centre = y + rowPadding + content / 2;
        // The rectangles were made with their top at 0, since the row's centre is known only after
        // all the texts have been measured.
        for (QRectF* rect : {&row.nameRect, &row.priceRect, &row.changeRect}) {
            if (!rect->isNull())
                rect->moveTop(centre - rect->height() / 2);
        }
        // The rectangle starts below the rule, so paintCard() finds the rule's one-point band
        // directly above its top.
        row.rect = QRectF(sidePadding, y, inner, content + 2 * rowPadding);
        setRowRect(int(i), row.rect);
        y = row.rect.bottom();
    }
    m_height = y + stackPadding;
    return m_height;
}

void MarketCardView::paintCard(QPainter& painter, const QPalette& palette)
{
    AnswerCardStyle::paintPanel(painter, QRectF(0, 0, m_width, m_height), palette, cornerRadius, 0.45);
    const QColor rule = DesignTokens::withOpacity(AnswerCardStyle::separator(palette), 0.4);
    const qreal arrow = arrowPointSize(pointSize());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        if (i > 0)
            AnswerCardStyle::paintRule(painter, row.rect.left(), row.rect.right(), row.rect.top() - 1, rule);
        row.name.paint(painter, row.nameRect.topLeft(), DesignTokens::secondary(palette));
        row.price.paint(painter, row.priceRect.topLeft(), DesignTokens::primary(palette));
        if (row.change) {
            const QColor colour = row.falling ? AnswerCardStyle::falling(palette) : AnswerCardStyle::rising(palette);
            const QRectF& group = row.changeRect;
            const qreal arrowRoom = AnswerCardStyle::arrowWidth(arrow);
            AnswerCardStyle::paintArrow(painter, QPointF(group.left() + arrowRoom / 2, group.center().y()), arrow, row.falling,
                                        colour);
            // Centred by the text's own height, as the group can be taller than the text when the
            // arrow sets its height.
            row.change->paint(painter, QPointF(group.left() + arrowRoom + arrowToText,
                                               group.center().y() - row.change->height() / 2),
                              colour);
        }
    }
}

MarketCardView::RowLayout MarketCardView::row(int index) const
{
    // at() throws for an index outside the rows, a negative one included, as the cast turns it
    // into a huge number.
    const Row& row = m_rows.at(size_t(index));
    return RowLayout{row.rect,
                     row.name.lines().value(0),
                     row.priceRect,
                     row.change.has_value(),
                     row.change ? row.change->text() : QString(),
                     row.falling,
                     row.change ? AnswerCardStyle::arrowSymbol(row.falling) : QString(),
                     index > 0};
}
