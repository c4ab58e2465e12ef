#pragma once

#include "rendering/AttributedString.h"
#include "ui/answers/AnswerBlock.h"
#include "ui/answers/SelectableMessageText.h"

#include <QtCore/QList>

#include <vector>

// A table of a reply: the header row (2 points smaller, medium, secondary), a rule, then the body
// rows with a faint divider between them, on a rounded card inset 14 points. The cells of a row
// share its width evenly and wrap their text; the tallest cell sets the row's height. Rows are
// drawn with exactly the cells they hold. Cell text is not selectable on its own: a selection
// that runs through the table takes whole rows, copied as tab-separated lines.
class MarkdownTableView final : public AnswerBlock {
public:
    MarkdownTableView(const QList<AttributedString>& headers, const QList<QList<AttributedString>>& rows, qreal pointSize);

    static constexpr qreal inset = 14;
    static constexpr qreal cellSpacing = 14;
    static constexpr qreal rowPadding = 7;
    static constexpr qreal cornerRadius = 12;
    static constexpr qreal ruleThickness = 1;

    qreal pointSize() const { return m_pointSize; }
    // Takes the rows of the same table grown or changed (a table that streams in): cells whose
    // text did not change keep their layouts and heights, changed and new rows are laid out when
    // next needed. False, and nothing changes, when `headers` differ from the table's own.
    bool setRows(const QList<AttributedString>& headers, const QList<QList<AttributedString>>& rows);
    // The number of rows, the header row included, and a cell's rectangle at `width`.
    int rowCount() const { return int(m_cells.size()); }
    int cellCount(int row) const { return int(m_cells.at(size_t(row)).size()); }
    QRectF cellRect(int row, int cell, qreal width);
    // The faint dividers between body rows at `width` (their top edges).
    QList<qreal> dividerPositions(qreal width);

    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override;
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
    void releaseLayouts() override;
    int layoutCount() const override;

private:
    struct RowGeometry {
        qreal top = 0;     // the row's band, padding included
        qreal bottom = 0;
        std::vector<QRectF> cells;
    };
    struct Geometry {
        qreal width = -1;
        std::vector<RowGeometry> rows;
        qreal rule = 0;
        QList<qreal> dividers;
        qreal height = 0;
    };
    const Geometry& geometry(qreal width);
    // The plain text (tab-separated cells, rows on lines) and where each row starts in it.
    void rebuildPlainText();

    qreal m_pointSize;
    std::vector<std::vector<SelectableMessageText>> m_cells;  // row 0 is the header
    std::vector<int> m_rowStarts;
    QString m_plainText;
    Geometry m_geometry;
};
