#pragma once

#include "ui/answers/AnswerBlock.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QStringList>

class QPalette;

// What every painted answer card shares: a plain reading of one line per row (what copy gives and
// what a screen reader reads), the rectangle each row takes once laid out (a point in a row maps to
// that row's text, a selection tints the rows it covers), and the layout cached for the last width.
class AnswerCardBlock : public AnswerBlock {
public:
    qreal heightForWidth(qreal width) final;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) final;

    int textLength() const final;
    QString plainText(int from, int to) const final;
    int offsetAt(const QPointF& point, qreal width) final;

    qreal pointSize() const { return m_pointSize; }
    // The card's plain reading, one line per row.
    const QStringList& readingLines() const { return m_lines; }
    // A row's rectangle at the last laid-out width.
    QRectF rowRect(int row) const { return m_rowRects.value(row); }

protected:
    AnswerCardBlock(QStringList readingLines, qreal pointSize);

    // Lays the card out at `width` (the width offered, already at least 1): its height. Every
    // reading row's rectangle is set with setRowRect.
    virtual qreal layout(qreal width) = 0;
    // Paints the card as last laid out.
    virtual void paintCard(QPainter& painter, const QPalette& palette) = 0;
    // The widest the card gets (it takes the width offered up to this).
    virtual qreal maxWidth() const;

    void setRowRect(int row, const QRectF& rect);

private:
    void ensureLayout(qreal width);
    // The offset where row `row` starts in the reading.
    int rowStart(int row) const;

    QStringList m_lines;
    QString m_reading;
    qreal m_pointSize;
    qreal m_laidOutWidth = -1;
    qreal m_height = 0;
    QList<QRectF> m_rowRects;
};
