#include "ui/privacy/LedgerCellDelegate.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QtMath>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyle>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The width the style measures a cell's text in when the text does not wrap (its "no limit").
constexpr int unboundedWidth = std::numeric_limits<int>::max() / 256;

// Characters that start a new line in a layout, or that separate a text's length variants.
bool isOneLine(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == 0x9c)
            return false;
    }
    return true;
}

// Lays `layout` out in lines of `lineWidth` one below the other, as the style does; the widest
// line's natural width and the total height.
QSizeF layOut(QTextLayout& layout, qreal lineWidth)
{
    qreal height = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, height};
}

}  // namespace

struct LedgerCellDelegate::Placed {
    QTextLayout layout;
    // Where the layout is drawn, from the cell's top left corner.
    QPointF position;
};

size_t qHash(const LedgerCellDelegate::Key& key, size_t seed)
{
    return qHashMulti(seed, key.text, key.font, key.size.width(), key.size.height(), key.alignment, key.elideMode,
                      key.direction, key.measureMargin, key.drawMargin, key.textFillsCell);
}

LedgerCellDelegate::LedgerCellDelegate(QObject* parent) : QStyledItemDelegate(parent), m_layouts(keptLayouts) {}

LedgerCellDelegate::~LedgerCellDelegate() = default;

bool LedgerCellDelegate::drawsFromLayout(const QStyleOptionViewItem& option, const QStyle* style)
{
    if (!style || style->inherits("QStyleSheetStyle") || qobject_cast<const QProxyStyle*>(style))
        return false;
    const QString name = style->name();
    if (name.compare(u"fusion"_s, Qt::CaseInsensitive) != 0 && name.compare(u"windows"_s, Qt::CaseInsensitive) != 0)
        return false;
    constexpr QStyle::State drawnByTheStyle = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    constexpr QStyleOptionViewItem::ViewItemFeatures parts = QStyleOptionViewItem::HasCheckIndicator
                                                             | QStyleOptionViewItem::HasDecoration
                                                             | QStyleOptionViewItem::WrapText;
    return !(option.state & drawnByTheStyle) && !(option.features & parts)
           && (option.decorationPosition == QStyleOptionViewItem::Left
               || option.decorationPosition == QStyleOptionViewItem::Right)
           && isOneLine(option.text);
}

void LedgerCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    if (!drawsFromLayout(cell, style)) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    // What the style's item drawing does for a cell of text alone: the background, then the text in
    // the text colour of the cell's state, all clipped to the cell.
    painter->save();
    painter->setClipRect(cell.rect, painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    if (!cell.text.isEmpty()) {
        QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(cell.palette.color(group, QPalette::Text));
        const Placed& text = placed(cell, style);
        text.layout.draw(painter, text.position + cell.rect.topLeft());
    }
    painter->restore();
}

const LedgerCellDelegate::Placed& LedgerCellDelegate::placed(const QStyleOptionViewItem& option,
                                                              const QStyle* style) const
{
    const QWidget* widget = option.widget;
    Key key{option.text,
            option.font,
            option.rect.size(),
            int(option.displayAlignment),
            int(option.textElideMode),
            int(option.direction),
            style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, widget) + 1,
            style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1,
            option.showDecorationSelected};
    if (const Placed* kept = m_layouts.object(key))
        return *kept;

    // The cell at the origin; the layout's place is the same in every cell of this size.
    const QRect cellRect(QPoint(0, 0), option.rect.size());
    const Qt::Alignment alignment = option.displayAlignment;

    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, alignment));
    auto* made = new Placed;
    QTextLayout& layout = made->layout;
    layout.setText(option.text);
    layout.setFont(option.font);
    layout.setTextOption(textOption);

    // The text's part of the cell: all of it when the style fills the whole cell for a selection,
    // otherwise the text's natural size (with its margins) aligned in the cell. One line never
    // wraps, so its natural width is the same at any line width; laying it out again at another
    // width does not shape it again.
    QRect textRect = cellRect;
    if (!option.showDecorationSelected) {
        const QSizeF size = layOut(layout, unboundedWidth);
        const QSize textSize(qCeil(size.width()) + 2 * key.measureMargin, qCeil(size.height()));
        textRect = QStyle::alignedRect(option.direction, alignment, textSize.boundedTo(cellRect.size()), cellRect);
    }
    textRect.adjust(key.drawMargin, 0, -key.drawMargin, 0);

    // One line, cut to the text's width when it is wider, placed at the vertical alignment of its
    // bounding height.
    layOut(layout, textRect.width());
    const QRect layoutRect = QStyle::alignedRect(Qt::LayoutDirectionAuto, alignment,
                                                 layout.boundingRect().size().toSize(), textRect);
    made->position = QPointF(textRect.x(), layoutRect.top());
    if (layout.lineCount() > 0) {
        const QTextLine line = layout.lineAt(0);
        if (line.height() + layoutRect.top() <= textRect.top()) {
            made->position.ry() += line.height();
            layout.setText(QString());
            layOut(layout, textRect.width());
        } else if (line.naturalTextWidth() > textRect.width()) {
            layout.setText(QFontMetrics(option.font).elidedText(option.text, option.textElideMode, textRect.width()));
            layOut(layout, textRect.width());
        }
    }
    m_layouts.insert(key, made);
    return *made;
}
