#pragma once

#include "ui/style/DesignTokens.h"

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <optional>
#include <utility>

class QPainter;

// A place in the text of one block: the character offset (in UTF-16 code units of the block's
// plain text, as plainText() gives it).
using AnswerTextOffset = int;

// What a block is painted with besides its own content.
struct AnswerPaintContext {
    const QPalette* palette = nullptr;  // colours come from DesignTokens resolved against this
    QRectF exposed;                     // the part of the block to paint, in block coordinates
    int selectionStart = 0;             // selected offsets [selectionStart, selectionEnd); empty: none
    int selectionEnd = 0;

    // The colours blocks draw with, from the palette (the application's when none is given).
    QColor textColour() const { return DesignTokens::primary(paletteOrDefault()); }
    QColor secondaryColour() const { return DesignTokens::secondary(paletteOrDefault()); }
    QColor linkColour() const { return paletteOrDefault().color(QPalette::Link); }
    QColor selectionColour() const { return DesignTokens::withOpacity(DesignTokens::accent(paletteOrDefault()), 0.3); }
    // A dark window: the text is lighter than the window behind it.
    bool darkAppearance() const
    {
        return DesignTokens::windowColor(paletteOrDefault()).lightnessF() < DesignTokens::primary(paletteOrDefault()).lightnessF();
    }
    QPalette paletteOrDefault() const { return palette ? *palette : QGuiApplication::palette(); }
};

// One painted block of a reply: a paragraph, a heading, a list, a quote, code, a table, a card or
// a divider. A block lays itself out for a width, paints itself at its origin with a selection,
// maps points to text offsets and names the link at a point. Coordinates are the block's own:
// (0, 0) is its top-left corner. Blocks live on the main thread.
class AnswerBlock {
public:
    virtual ~AnswerBlock() = default;

    // The block's height for `width`, laying it out when needed. Heights are cached per width.
    virtual qreal heightForWidth(qreal width) = 0;
    // The width the content actually takes at `width` (at most `width`), for the narrow bubbles of
    // short messages.
    virtual qreal contentWidth(qreal width) = 0;
    // Paints the block laid out at `width` with its top-left corner at the painter's origin.
    virtual void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) = 0;

    // The length of the block's plain text; a block without selectable text has its plain reading
    // here (a card's), so copy across it gives that reading.
    virtual int textLength() const = 0;
    // The plain text of [from, to) (clamped): text for text, raw lines for code, tab-separated rows
    // for tables, a card's plain reading.
    virtual QString plainText(int from, int to) const = 0;
    // The offset nearest to `point` (block coordinates) when laid out at `width`.
    virtual int offsetAt(const QPointF& point, qreal width) = 0;
    // For keeping a reading place through a change of the text size, which wraps the text anew: the
    // line of text at height `y` at `width` (the offset of its first character and its top), and
    // the top of the line that holds an offset. Nothing for a block without wrapped lines of text.
    virtual std::optional<std::pair<int, qreal>> textLineAt(qreal y, qreal width)
    {
        Q_UNUSED(y);
        Q_UNUSED(width);
        return std::nullopt;
    }
    virtual std::optional<qreal> textLineTop(int offset, qreal width)
    {
        Q_UNUSED(offset);
        Q_UNUSED(width);
        return std::nullopt;
    }
    // The http(s) link under `point`, if any.
    virtual std::optional<QUrl> linkAt(const QPointF& point, qreal width)
    {
        Q_UNUSED(point);
        Q_UNUSED(width);
        return std::nullopt;
    }

    // Sideways scrolling of a block wider than its place (code). Returns true when the block took
    // the wheel (it then needs a repaint).
    virtual bool scrollSideways(qreal deltaX)
    {
        Q_UNUSED(deltaX);
        return false;
    }
    // Text for a context-menu copy at a point ("Copy Code"); nothing when the block offers none.
    virtual std::optional<QString> copyableCodeAt(const QPointF& point) const
    {
        Q_UNUSED(point);
        return std::nullopt;
    }

    // Drops text layouts to save memory; heights stay cached. The next paint lays out again.
    virtual void releaseLayouts() {}
    // How many text layouts the block has made since it was built; for tests and measurements.
    virtual int layoutCount() const { return 0; }
};
