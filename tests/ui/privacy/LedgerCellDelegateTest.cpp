/*
 * Paints the same table cell through the delegate under test and through the plain styled
 * delegate, and requires the two images to be equal. OneCellTable supplies the model and index,
 * and paintedCell turns them into an image, using a style option that each test can change. The
 * tests also read how many layouts the delegate keeps and ask which cells it draws from one. Each
 * test makes its own delegate, so that count starts at zero and then depends on the order of the
 * paintings.
 */
#include "ui/privacy/LedgerCellDelegate.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A delegate that paints as the style does, to compare with.
class StyleDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
};

// One cell of `text` painted into an image of `size` by `delegate`, with the option changed by `adjust`.
template <typename Adjust>
QImage paintedCell(const QAbstractItemDelegate& delegate, const QTableView& table, const QModelIndex& index, QSize size,
                   Adjust adjust)
{
    // The image is 8 larger each way and the cell starts at 4, 4, so paint that strays outside the
    // cell lands in a margin of 4 and counts in the comparison.
    QImage image(size + QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.widget = &table;
    option.rect = QRect(QPoint(4, 4), size);
    // The table is never shown, so initFrom finds no active window to take State_Active from.
    option.state |= QStyle::State_Enabled | QStyle::State_Active;
    option.showDecorationSelected = table.style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, &table);
    option.textElideMode = Qt::ElideRight;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Runs after the defaults so that a test can replace any of them. The text is not among them:
    // the delegate reads it through the index.
    adjust(option);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

// A table of one cell showing `text`.
struct OneCellTable {
    // A null text stores nothing, while an empty one that is not null would be stored.
    explicit OneCellTable(const QString& text = QString())
    {
        table.setModel(&model);
        if (!text.isNull())
            model.setData(index, text, Qt::DisplayRole);
    }

    // index is made from model, so it must be declared after it. The tests unpack the members by
    // position, so a new order would bind their names to the wrong ones.
    QTableView table;
    QStandardItemModel model{1, 1};
    const QModelIndex index = model.index(0, 0);
};

struct Cell {
    const char* name;
    QString text;
    int width;
    Qt::Alignment alignment;
    Qt::TextElideMode elide;
    Qt::LayoutDirection direction;
};

}  // namespace

// Every kind of cell a ledger draws (short and cut texts, left, right and centred, each elide mode,
// right to left, empty, enabled and not, with and without the style's whole-cell text area) looks
// exactly as the style draws it, the first time and from the kept layout.
TEST(LedgerCellDelegate, DrawsEveryCellExactlyAsTheStyle)
{
    OneCellTable oneCell;
    auto& [table, model, index] = oneCell;
    // Makes the text colour come from the model instead of the palette, so the comparison covers
    // that path too.
    model.setData(index, QColor(0x8e, 0x8e, 0x93), Qt::ForegroundRole);
    LedgerCellDelegate fast;
    StyleDelegate styled;

    const QString longHost = u"a-rather-long-host-name.news.example.com"_s;
    // Some rows differ in one setting only: the end and middle cuts share their text and the width
    // 110, but not the elide mode. One delegate paints them all, so a layout wrongly reused
    // between them would show. The 13 rows, each with two text areas and two enabled states, make
    // 52 combinations.
    const Cell cells[] = {
        {"short, left", u"studio.local"_s, 160, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight, Qt::LeftToRight},
        {"cut at the end", longHost, 110, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight, Qt::LeftToRight},
        {"cut in the middle", longHost, 110, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle, Qt::LeftToRight},
        {"cut at the start", longHost, 90, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideLeft, Qt::LeftToRight},
        {"not cut", longHost, 90, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideNone, Qt::LeftToRight},
        {"bytes, right", u"1.2 MB"_s, 78, Qt::AlignRight | Qt::AlignVCenter, Qt::ElideRight, Qt::LeftToRight},
        {"bytes cut, right", u"1,204,331 bytes"_s, 40, Qt::AlignRight | Qt::AlignVCenter, Qt::ElideRight,
         Qt::LeftToRight},
        {"centred", u"In flight"_s, 104, Qt::AlignHCenter | Qt::AlignVCenter, Qt::ElideRight, Qt::LeftToRight},
        {"top", u"Blocked"_s, 104, Qt::AlignLeft | Qt::AlignTop, Qt::ElideRight, Qt::LeftToRight},
        {"right to left", u"Screen text, Image"_s, 70, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight,
         Qt::RightToLeft},
        {"narrower than the margins", u"HTTP 200"_s, 5, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight,
         Qt::LeftToRight},
        {"trailing spaces", u"Done  "_s, 60, Qt::AlignRight | Qt::AlignVCenter, Qt::ElideRight, Qt::LeftToRight},
        {"empty", QString(), 80, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight, Qt::LeftToRight},
    };
    for (const Cell& cell : cells) {
        model.setData(index, cell.text, Qt::DisplayRole);
        for (const bool wholeCell : {true, false}) {
            for (const bool enabled : {true, false}) {
                SCOPED_TRACE(testing::Message() << cell.name << (wholeCell ? ", whole cell" : ", text area")
                                                << (enabled ? "" : ", disabled"));
                const auto adjust = [&](QStyleOptionViewItem& option) {
                    option.displayAlignment = cell.alignment;
                    option.textElideMode = cell.elide;
                    option.direction = cell.direction;
                    option.showDecorationSelected = wholeCell;
                    if (!enabled)
                        option.state &= ~QStyle::State_Enabled;
                };
                const QSize size(cell.width, 26);
                const QImage expected = paintedCell(styled, table, index, size, adjust);
                QStyleOptionViewItem filled;
                filled.widget = &table;
                styled.initStyleOption(&filled, index);
                // Without this check, equal images could merely mean that the cell had been left
                // to the style.
                ASSERT_TRUE(LedgerCellDelegate::drawsFromLayout(filled, table.style()));
                // The second painting repeats the first with nothing changed, so a mismatch there
                // alone points to the kept layout.
                EXPECT_EQ(paintedCell(fast, table, index, size, adjust), expected) << "laid out";
                EXPECT_EQ(paintedCell(fast, table, index, size, adjust), expected) << "kept";
            }
        }
    }
}

// A layout is kept per text, font and size: a wider column or another font lays the text out again
// rather than drawing the old cut, and the kept layouts stay bounded.
TEST(LedgerCellDelegate, ANewWidthOrFontIsLaidOutAfreshAndTheKeptLayoutsStayBounded)
{
    OneCellTable oneCell(u"search.zaravel.app"_s);
    auto& [table, model, index] = oneCell;
    LedgerCellDelegate fast;
    StyleDelegate styled;
    const auto none = [](QStyleOptionViewItem&) {};
    for (const int width : {60, 200, 60}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(paintedCell(fast, table, index, QSize(width, 26), none),
                  paintedCell(styled, table, index, QSize(width, 26), none));
    }
    // Three paintings leave two layouts, because the second one at 60 finds the layout from the
    // first.
    EXPECT_EQ(fast.keptLayoutCount(), 2);

    QFont larger = table.font();
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    // The font is set in the option and, below, in the model, because filling the option from the
    // index resolves the two together.
    const auto inLarger = [&](QStyleOptionViewItem& option) { option.font = larger; };
    model.setData(index, larger, Qt::FontRole);
    EXPECT_EQ(paintedCell(fast, table, index, QSize(60, 26), inLarger),
              paintedCell(styled, table, index, QSize(60, 26), inLarger));
    EXPECT_EQ(fast.keptLayoutCount(), 3);

    // Each number is a new text, so this adds the limit plus 10 layouts to the 3 already kept. The
    // count must end exactly at the limit: the store stays full while older layouts make way.
    for (int i = 0; i < LedgerCellDelegate::keptLayouts + 10; ++i) {
        model.setData(index, QString::number(i), Qt::DisplayRole);
        paintedCell(fast, table, index, QSize(60, 26), none);
    }
    EXPECT_EQ(fast.keptLayoutCount(), LedgerCellDelegate::keptLayouts);
}

// Cells the kept layouts do not cover are left to the style: a selected, focused or edited cell, a
// check box or an icon, wrapped or multi-line text.
TEST(LedgerCellDelegate, LeavesCellsItDoesNotCoverToTheStyle)
{
    OneCellTable oneCell(u"api.zaravel.app"_s);
    auto& [table, model, index] = oneCell;
    StyleDelegate styled;
    QStyleOptionViewItem plain;
    plain.widget = &table;
    styled.initStyleOption(&plain, index);
    // The unchanged cell has to qualify first, so that each refusal below is due to its one
    // change.
    ASSERT_TRUE(LedgerCellDelegate::drawsFromLayout(plain, table.style()));

    // The changes are made after the option is filled, so nothing overwrites them. Qt turns a
    // newline into a line separator when it fills an option from the model, which is why both
    // forms are tried. The last case moves the icon without adding one, and that alone is enough
    // for a refusal.
    const struct {
        const char* name;
        std::function<void(QStyleOptionViewItem&)> change;
    } cases[] = {
        {"selected", [](QStyleOptionViewItem& o) { o.state |= QStyle::State_Selected; }},
        {"focused", [](QStyleOptionViewItem& o) { o.state |= QStyle::State_HasFocus; }},
        {"edited", [](QStyleOptionViewItem& o) { o.state |= QStyle::State_Editing; }},
        {"check box", [](QStyleOptionViewItem& o) { o.features |= QStyleOptionViewItem::HasCheckIndicator; }},
        {"icon", [](QStyleOptionViewItem& o) { o.features |= QStyleOptionViewItem::HasDecoration; }},
        {"wrapped", [](QStyleOptionViewItem& o) { o.features |= QStyleOptionViewItem::WrapText; }},
        {"two lines", [](QStyleOptionViewItem& o) { o.text = u"HTTP 200\nDone"_s; }},
        {"line separator", [](QStyleOptionViewItem& o) { o.text = u"HTTP 200\u2028Done"_s; }},
        {"icon below", [](QStyleOptionViewItem& o) { o.decorationPosition = QStyleOptionViewItem::Bottom; }},
    };
    for (const auto& c : cases) {
        QStyleOptionViewItem option = plain;
        c.change(option);
        EXPECT_FALSE(LedgerCellDelegate::drawsFromLayout(option, table.style())) << c.name;
    }

    // A selected cell still paints exactly as the style paints it.
    LedgerCellDelegate fast;
    const auto selected = [](QStyleOptionViewItem& o) { o.state |= QStyle::State_Selected; };
    EXPECT_EQ(paintedCell(fast, table, index, QSize(90, 26), selected),
              paintedCell(styled, table, index, QSize(90, 26), selected));
    // This delegate has painted only the selected cell, so zero shows that leaving a cell to the
    // style keeps no layout.
    EXPECT_EQ(fast.keptLayoutCount(), 0);
}
