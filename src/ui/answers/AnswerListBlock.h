#pragma once

#include "ui/answers/AnswerBlock.h"
#include "ui/answers/SelectableMessageText.h"

#include <QtGui/QFont>

#include <vector>

// A bulleted or numbered list of a reply: one row per item, 4 points apart and indented 2 points,
// each row a marker in a frame at least 14 points wide (the marker at its trailing edge), 7 points
// and then the item's selectable text. Numbered lists count from 1 whatever the source wrote.
// Markers are not part of the text: copying a list gives its items, one per line.
class AnswerListBlock final : public AnswerBlock {
public:
    enum class Kind { bulleted, numbered };

    AnswerListBlock(Kind kind, const QList<AttributedString>& items, qreal pointSize);

    static constexpr qreal indent = 2;
    static constexpr qreal itemSpacing = 4;
    static constexpr qreal markerSpacing = 7;
    static constexpr qreal minimumMarkerWidth = 14;

    Kind kind() const { return m_kind; }
    int itemCount() const { return int(m_items.size()); }
    QString marker(int item) const;
    // An item's text rectangle and its marker's frame at `width`, in block coordinates.
    QRectF itemTextRect(int item, qreal width);
    QRectF markerFrame(int item, qreal width);

    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override;
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
    std::optional<QUrl> linkAt(const QPointF& point, qreal width) override;
    void releaseLayouts() override;
    int layoutCount() const override;

private:
    struct Row {
        QRectF marker;  // the marker's frame
        QRectF text;
        qreal height = 0;
    };
    std::vector<Row> rows(qreal width);
    int itemAt(const std::vector<Row>& rows, qreal y) const;

    Kind m_kind;
    QFont m_markerFont;
    qreal m_markerTopPadding = 0;
    std::vector<SelectableMessageText> m_items;
    std::vector<qreal> m_markerWidths;
    std::vector<int> m_itemStarts;  // each item's first offset in the list's plain text
    QString m_plainText;
};
