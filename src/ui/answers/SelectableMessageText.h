#pragma once

#include "rendering/AttributedString.h"

#include <QtCore/QHash>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QTextLayout>

#include <memory>
#include <optional>
#include <utility>

class QPainter;

// The layout of one piece of reply text (a paragraph, a heading, a list item, a quote or a table
// cell): the attributed text in one QTextLayout, with inline code, emphasis, strikethrough and
// links as format ranges. Nothing of the text becomes markup or an image, and only http and https
// links are shown as links; any other target leaves its text plain.
//
// The text is as wide as it needs up to the width offered, and as tall as the wrapped text needs.
// Heights are kept per width; the layout itself is kept for the last width it was made for and can
// be dropped to save memory.
class SelectableMessageText {
public:
    SelectableMessageText(AttributedString text = {}, qreal pointSize = 14.5, QFont::Weight weight = QFont::Normal);

    // Takes new inputs; true when they differ from the current ones (the text is then rendered
    // anew and every stored height is forgotten).
    bool refresh(const AttributedString& text, qreal pointSize, QFont::Weight weight);

    const AttributedString& text() const { return m_text; }
    qreal pointSize() const { return m_pointSize; }
    QFont::Weight weight() const { return m_weight; }
    // The text as shown and as copied.
    const QString& plainText() const { return m_text.text(); }

    // The unwrapped size: the widest line's width rounded up plus one, by the height rounded up.
    QSizeF naturalSize();
    // The size for a width offered: the natural size when no usable width is offered; otherwise
    // the smaller of the natural and the offered width, with the height the text wraps to there.
    QSizeF sizeThatFits(std::optional<qreal> width);

    // Draws the text laid out for `width` with its top-left corner at `origin`, in `colour`
    // (links in `linkColour`), with [selectionStart, selectionEnd) marked in `selectionColour`.
    void draw(QPainter& painter, const QPointF& origin, qreal width, const QColor& colour, const QColor& linkColour,
              int selectionStart = 0, int selectionEnd = 0, const QColor& selectionColour = {});

    // The character offset nearest to `point` (relative to the text's top-left) at `width`.
    int offsetAt(const QPointF& point, qreal width);
    // The web link under `point`, if any.
    std::optional<QUrl> linkAt(const QPointF& point, qreal width);
    // The line at height `y` (relative to the text's top) at `width`: the offset of its first
    // character and its top. The first line above the text, the last below it.
    std::pair<int, qreal> lineAt(qreal y, qreal width);
    // The top of the line that holds the character at `offset` at `width`.
    qreal lineTop(int offset, qreal width);

    // Drops the layout; stored heights stay.
    void releaseLayout();
    // How many times the text was laid out since it was made; for tests and measurements.
    int layoutCount() const { return m_layoutCount; }

    // The format ranges the text is laid out with, links in `linkColour`.
    static QList<QTextLayout::FormatRange> render(const AttributedString& text, qreal pointSize, QFont::Weight weight,
                                                  const QColor& linkColour);
    // The body font of a size and weight, and the monospaced font of inline code.
    static QFont bodyFont(qreal pointSize, QFont::Weight weight);
    static QFont codeFont(qreal pointSize);
    // Whether a link target is one the view shows and opens: http or https with a host.
    static bool isWebLink(const QUrl& url);

private:
    // Lays the text out at `width` (no wrapping when `width` is not positive) unless it already is.
    void layOut(qreal width);
    // The width the text is laid out at for an offered width.
    qreal fittedWidth(qreal width);
    int lineIndexAt(qreal y) const;

    AttributedString m_text;
    qreal m_pointSize = 14.5;
    QFont::Weight m_weight = QFont::Normal;
    QColor m_linkColour;
    std::optional<QSizeF> m_naturalSize;
    QHash<qreal, qreal> m_heightForWidth;
    QHash<qreal, qreal> m_fittedWidths;  // offered width -> laid-out width, for wrapped text
    std::unique_ptr<QTextLayout> m_layout;
    qreal m_layoutWidth = -1;
    int m_layoutCount = 0;
};
