/*
 * Draws a rounded card around a label and sizes it to its words. setText keeps the full text and
 * refresh puts a cut copy into the label, so text() and the accessible name still carry what the
 * card leaves out. shownText and sizeHint work from the same font and text width, which keeps the
 * card's height in step with the lines shown. The label's colour is set by hand, so a palette
 * change goes through refresh too.
 */
#include "ui/companion/CompanionSpeechBubble.h"

#include "support/Constants.h"
#include "ui/companion/CompanionAccessible.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 7;
constexpr double cornerRadius = 10;

// The text as it fits `width` in `font`: at most `lines` lines, the last one cut with an ellipsis
// when more would follow. Line breaks are kept as the label's word wrap makes them.
QString fitted(const QString& text, const QFont& font, int width, int lines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = -1;
    bool cut = false;
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line beyond the limit is laid out just to learn whether it exists. With four lines
        // allowed, index 3 records where the last shown line starts, and index 4, if there is text
        // for it, marks the text as cut.
        if (i == lines) {
            cut = true;
            break;
        }
        if (i == lines - 1)
            lastStart = line.textStart();
    }
    layout.endLayout();
    if (!cut)
        return text;
    // Everything from the last line on becomes one line, its breaks and runs of spaces turned into
    // single spaces. The added ellipsis keeps the mark even when that remainder happens to fit the
    // width.
    const QString rest = text.mid(lastStart).simplified();
    return text.left(lastStart) + QFontMetrics(font).elidedText(rest + u" \u2026"_s, Qt::ElideRight, width);
}

}  // namespace

CompanionSpeechBubble::CompanionSpeechBubble(const QString& text, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(this))
{
    CompanionAccessible::install();
    setObjectName(u"companionSpeechBubble"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The bubble may name an attached file: its text is shown as it is, never as rich text.
    OutsideText::makePlain(*m_label);
    m_label->setWordWrap(true);
    m_label->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->addWidget(m_label);
    setMaximumWidth(maximumWidth);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.18 * 255)));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    // Comes after the font is set, because refresh measures the text with it.
    setText(text);
}

void CompanionSpeechBubble::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(QString::fromUtf16(Constants::displayName) + u" says: "_s + text);
    refresh();
}

QString CompanionSpeechBubble::shownText() const
{
    return fitted(m_text, m_label->font(), maximumWidth - 2 * horizontalPadding, maximumLines);
}

QSize CompanionSpeechBubble::sizeHint() const
{
    const QFontMetrics metrics(m_label->font());
    const int textWidth = maximumWidth - 2 * horizontalPadding;
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, shownText());
    // Words 100 pixels wide give 100 + 20 + 2 = 122; words that fill all 280 would give 302 and
    // are held at 300.
    return {std::min(maximumWidth, bounds.width() + 2 * horizontalPadding + 2),
            bounds.height() + 2 * verticalPadding};
}

void CompanionSpeechBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half of the 0.5 pen falls outside the path, so an inset of 0.25 keeps the outline within the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);
    painter.fillPath(shape, DesignTokens::windowColor(palette()));
    painter.setPen(QPen(DesignTokens::hairline(palette()), 0.5));
    painter.drawPath(shape);
}

void CompanionSpeechBubble::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // refresh changes the label's palette and not the card's own, so it does not lead back here.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void CompanionSpeechBubble::refresh()
{
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, DesignTokens::primary(palette()));
    m_label->setPalette(labelPalette);
    m_label->setText(shownText());
    updateGeometry();
    adjustSize();
}
