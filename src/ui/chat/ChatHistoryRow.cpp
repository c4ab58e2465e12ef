/*
 * Paints a conversation row and works out where its parts lie. The geometry functions are static
 * and take the row's rectangle, so code outside painting can find the same places that paint uses.
 * titleRect is derived from actionsButtonRect, and both leave out the gap at the bottom of the
 * row. The hovered row is plain state read while painting; setting it requests no repaint.
 */
#include "ui/chat/ChatHistoryRow.h"

#include "ui/chat/ChatHistoryListModel.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double titlePoints = 12.5;
constexpr double symbolPoints = 11;
constexpr int buttonFrame = 18;
constexpr int spacing = 4;
constexpr int leadingPadding = 8;
constexpr int trailingPadding = 4;
constexpr int verticalPadding = 5;
constexpr int gapBelow = 1;
constexpr double cornerRadius = 8;

QFont titleFont(bool isCurrent) { return DesignTokens::systemFont(titlePoints, isCurrent ? QFont::DemiBold : QFont::Normal); }

}  // namespace

ChatHistoryRow::ChatHistoryRow(QObject* parent) : QStyledItemDelegate(parent) {}

int ChatHistoryRow::rowHeight()
{
    // Both weights are measured, so a row keeps its height when it becomes the current one. With a
    // text height of 16 the button decides: 18 + 2 * 5 + 1 = 29.
    const int text = std::max(QFontMetrics(titleFont(false)).height(), QFontMetrics(titleFont(true)).height());
    return std::max(text, buttonFrame) + 2 * verticalPadding + gapBelow;
}

QRect ChatHistoryRow::actionsButtonRect(const QRect& rowRect)
{
    const int body = rowRect.height() - gapBelow;
    // QRect::right() is the last column inside the rectangle, hence the + 1. A row at 0, 0 of 200
    // by 29 gives left 199 + 1 - 4 - 18 = 178 and top (28 - 18) / 2 = 5.
    return {rowRect.right() + 1 - trailingPadding - buttonFrame, rowRect.top() + (body - buttonFrame) / 2, buttonFrame,
            buttonFrame};
}

QRect ChatHistoryRow::titleRect(const QRect& rowRect)
{
    const QRect row = rowRect.adjusted(0, 0, 0, -gapBelow);
    const int left = row.left() + leadingPadding;
    const int right = actionsButtonRect(rowRect).left() - spacing;
    // In that 200-wide row the title runs from 8 to 174, 166 wide. A row too narrow for both gets
    // width 0, not a negative one.
    return {left, row.top(), std::max(0, right - left), row.height()};
}

bool ChatHistoryRow::isTitleCut(const QString& title, const QRect& rowRect, bool isCurrent)
{
    // Must measure with the font that paint uses for the same row: the current row's heavier
    // weight can cut a title that fits otherwise.
    return QFontMetrics(titleFont(isCurrent)).horizontalAdvance(title) > titleRect(rowRect).width();
}

QSize ChatHistoryRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), rowHeight()};
}

void ChatHistoryRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool isCurrent = index.data(ChatHistoryListModel::IsCurrentRole).toBool();
    const bool hovered = index.row() == m_hoveredRow;
    const QString title = index.data(Qt::DisplayRole).toString();
    const QPalette& colours = option.palette;
    const QRect row = option.rect.adjusted(0, 0, 0, -gapBelow);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (isCurrent || hovered) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row), cornerRadius, cornerRadius);
        painter->fillPath(shape, isCurrent ? DesignTokens::selectionFill(colours) : DesignTokens::subtleFill(colours));
    }
    // Needs both flags, so focus gained by a mouse click alone draws no ring.
    if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_KeyboardFocusChange) {
        painter->setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(colours), 0.6), 1.5));
        // Moved in by 1 because the pen is centred on its path: half of 1.5 is 0.75, which keeps
        // the ring inside the row's shape. The radius shrinks by the same 1 to stay parallel to
        // the fill.
        painter->drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }

    const QRect button = actionsButtonRect(option.rect);
    const QRect titleArea = titleRect(option.rect);
    const QFont font = titleFont(isCurrent);
    painter->setFont(font);
    painter->setPen(DesignTokens::primary(colours));
    const QString shown = QFontMetrics(font).elidedText(title, Qt::ElideRight, titleArea.width());
    painter->drawText(titleArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);

    if (showsActionsButton(hovered, isCurrent)) {
        const QRectF symbol(button.center().x() + 0.5 - symbolPoints / 2, button.center().y() + 0.5 - symbolPoints / 2,
                            symbolPoints, symbolPoints);
        SymbolImages::paint(*painter, symbol, u"ellipsis"_s, DesignTokens::secondary(colours),
                            SymbolImages::Weight::semibold);
    }
    painter->restore();
}
