#pragma once

#include "rendering/AttributedString.h"
#include "ui/answers/AnswerBlock.h"

#include <QtGui/QFont>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

// A fenced code block: the code coloured by the code highlighter in the monospaced font, one
// QTextLayout per line and never wrapped, 10 points inside a rounded panel. Code wider than the
// panel scrolls sideways (the host routes sideways wheels here); a slim bar along the bottom shows
// where the view is while the code is wider than the panel. Only the lines in view are laid out.
//
// The code is not selectable on its own: a selection that runs through it takes whole lines, and
// "Copy Code" (the host's context menu, through copyableCodeAt) copies the code as received.
class CodeBlockView final : public AnswerBlock {
public:
    CodeBlockView(QString code, std::optional<QString> language, qreal pointSize);
    ~CodeBlockView() override;

    static constexpr qreal inset = 10;
    static constexpr qreal cornerRadius = 8;

    // Takes a new code text (a streamed block that grew). The lines before the first changed
    // character keep their layouts and widths untouched; only the changed last line and the new
    // ones are split, measured and laid out, so an update costs what it adds, not the block's size.
    void setCode(QString code, std::optional<QString> language);
    const QString& code() const { return m_code; }
    const std::optional<QString>& language() const { return m_language; }
    qreal pointSize() const { return m_pointSize; }
    int lineCount() const { return int(m_lines.size()); }
    qreal lineSpacing() const { return m_lineSpacing; }
    // The first line the last new code replaced (lineCount() when none), and where it is painted.
    int firstChangedLine() const { return m_firstChangedLine; }
    qreal lineTop(int line) const { return inset + line * m_lineSpacing; }
    // How far above the panel's bottom its corners, outline and sideways bar are painted.
    static qreal bottomEdgeHeight();

    // How far the code is scrolled sideways, and how far it can be at the last width it was shown at.
    qreal scrollOffset() const { return m_scrollOffset; }
    qreal maximumScrollOffset() const;
    // The widest line's width (lines not measured yet are measured now).
    qreal codeWidth() const;
    // The width of one character cell of `font` when a line of printable ASCII is exactly its cells
    // wide there, as a layout measures it; 0 when it is not (a proportional font). Checked once per
    // font and kept.
    static qreal monospacedCell(const QFont& font);
    // The cells a line takes when it is printable ASCII only; nothing otherwise (a tab, another
    // script, a control character).
    static std::optional<qsizetype> cellCount(QStringView line);

    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override;
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
    bool scrollSideways(qreal deltaX) override;
    std::optional<QString> copyableCodeAt(const QPointF& point) const override;
    void releaseLayouts() override;
    int layoutCount() const override { return m_layoutCount; }

    // The font the code is drawn in.
    static QFont font(qreal pointSize);

private:
    struct Line {
        QString text;
        int start = 0;               // the line's first offset in the code
        mutable qreal advance = -1;  // the line's width; negative until measured
        std::unique_ptr<QTextLayout> layout;
        bool layoutDark = false;
    };
    // Replaces the lines from the one holding offset `changedFrom` of the new code onwards.
    void setLines(const QString& code, qsizetype changedFrom);
    void layOut(Line& line, bool dark);
    // One line of code laid out unwrapped, coloured for a light or dark window (uncoloured
    // without one, for measuring).
    std::unique_ptr<QTextLayout> makeLayout(const QString& text, std::optional<bool> dark) const;
    static qreal advanceOf(const QTextLayout& layout);
    // Records a line's measured width in the running widest width.
    void setAdvance(const Line& line, qreal advance) const;
    // Gives a new line the width its characters take in the monospaced font, when that is the width
    // a layout of it measures (printable ASCII in a font whose every such character is one cell
    // wide); other lines stay to be measured. A line laid out for painting takes its painted width
    // (its colours may move it by a pixel), as a measured line does.
    void countAdvance(Line& line) const;

    QString m_code;
    std::optional<QString> m_language;
    qreal m_pointSize = 12;
    QFont m_font;
    qreal m_lineSpacing = 0;
    std::vector<Line> m_lines;
    // Widths are measured lazily (a line laid out for painting is measured by its layout) and the
    // widest kept as lines come: `m_widest` is the widest measured line unless `m_widestStale`.
    mutable qreal m_widest = 0;
    mutable bool m_widestStale = false;
    mutable int m_unmeasured = 0;
    // The width of one character cell when widths can be counted in this font; 0 when not.
    qreal m_cell = 0;
    qreal m_scrollOffset = 0;
    qreal m_width = 0;  // the width last laid out at, for scrolling
    int m_layoutCount = 0;
    int m_firstChangedLine = 0;
};
