#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <vector>

// The timeline card: a rail of dots joined by a thin line, each entry's marker and text beside its
// dot. It stands in the reply's column without a panel.
class AnswerTimelineView final : public AnswerCardBlock {
public:
    AnswerTimelineView(QList<MarkdownRenderer::TimelineEntry> entries, qreal pointSize);

    qreal contentWidth(qreal width) override;

    static qreal markerPointSize(qreal pointSize) { return pointSize - 2; }
    static qreal textPointSize(qreal pointSize) { return pointSize; }

    // Laid-out facts of one entry, for tests: its dot, the line below it (empty for the last) and
    // its marker's and text's rectangles.
    struct EntryLayout {
        QRectF dot;
        QRectF line;
        QRectF marker;
        QRectF text;
    };
    EntryLayout entry(int index) const;

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;

private:
    struct Entry {
        CardText marker;
        CardText text;
        EntryLayout rects;
    };

    std::vector<Entry> m_entries;
};
