#pragma once

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QFont>

class QPainter;

// One text of an answer card, laid out for a width: wrapped onto as many lines as it needs, or onto
// at most `maxLines` lines with the last one cut off with an ellipsis. A one-line text may first
// shrink (down to a minimum scale) before it is cut off. Texts are shown as written: nothing in
// them is read as markup.
class CardText {
public:
    CardText() = default;
    // `maxLines` 0: as many lines as the text needs.
    CardText(QString text, QFont font, int maxLines = 0);

    // A one-line text shrinks down to `scale` of its size before it is cut off.
    void setMinimumScale(qreal scale);
    // Where a one-line text is cut off (the end unless told otherwise).
    void setElideMode(Qt::TextElideMode mode);

    // Lays the text out in `width` and returns its height. A shrunk text keeps the height of its
    // full size, so rows do not jump as their texts fit more or less.
    qreal layout(qreal width);
    qreal height() const { return m_height; }
    // The widest laid-out line.
    qreal width() const { return m_width; }
    // The width of the whole text on one line at its full size.
    qreal naturalWidth() const;
    // The distance from the top to the first baseline.
    qreal ascent() const { return m_ascent; }

    // Paints the laid-out lines with their top-left at `topLeft`; with `boxWidth` and a right
    // alignment each line ends at topLeft.x() + boxWidth.
    void paint(QPainter& painter, const QPointF& topLeft, const QColor& colour, Qt::Alignment alignment = Qt::AlignLeft,
               qreal boxWidth = 0) const;

    const QString& text() const { return m_text; }
    const QFont& font() const { return m_font; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // What the last layout shows: its lines (an ellipsis where cut) and the font they are drawn in.
    const QStringList& lines() const { return m_lines; }
    const QFont& drawnFont() const { return m_drawnFont; }

private:
    QString m_text;
    QFont m_font;
    int m_maxLines = 0;
    qreal m_minimumScale = 1;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;

    qreal m_laidOutWidth = -1;
    QFont m_drawnFont;
    QStringList m_lines;
    qreal m_width = 0;
    qreal m_height = 0;
    qreal m_ascent = 0;
    qreal m_lineSpacing = 0;
};
