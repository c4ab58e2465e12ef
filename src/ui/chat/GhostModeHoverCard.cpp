/*
 * Measures and paints a card of three texts without child widgets. lines() builds the texts, fonts
 * and colours afresh from the explainer and the palette; cardHeight() adds up their heights,
 * sizeHint() adds the shadow margin, and paintEvent() walks the same list to draw. New texts and
 * font or palette changes resize the widget to sizeHint(), so its size follows the measured text.
 */
#include "ui/chat/GhostModeHoverCard.h"

#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 10;
constexpr int lineSpacing = 5;
constexpr double cornerRadius = 12;
constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

int textHeight(const QString& text, const QFont& font, int width)
{
    // The rectangle is practically unlimited in height, so only the width decides where the text
    // wraps. Rounding up keeps a fraction of a pixel from being cut off the last line.
    return int(std::ceil(QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), textFlags, text).height()));
}

bool isDark(const QPalette& palette) { return DesignTokens::windowColor(palette).lightnessF() < 0.5; }

}  // namespace

GhostModeHoverCard::GhostModeHoverCard(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
}

void GhostModeHoverCard::setExplainer(const ChatViewModel::GhostExplainer& explainer)
{
    if (explainer == m_explainer)
        return;
    m_explainer = explainer;
    resize(sizeHint());
    update();
}

QList<GhostModeHoverCard::Line> GhostModeHoverCard::lines() const
{
    const QPalette& p = palette();
    return {
        {m_explainer.title, DesignTokens::systemFont(13, QFont::DemiBold), DesignTokens::primary(p)},
        {m_explainer.body, DesignTokens::systemFont(11), DesignTokens::secondary(p)},
        {m_explainer.stateLine, DesignTokens::systemFont(11, QFont::Medium), DesignTokens::primary(p)},
    };
}

int GhostModeHoverCard::cardHeight() const
{
    const int textWidth = cardWidth - 2 * horizontalPadding;
    // The text is 272 - 24 = 248 wide. Three lines cost 20 of padding and 10 of gaps, so text
    // heights of 16, 42 and 14 make a card 102 high.
    int height = 2 * verticalPadding;
    const QList<Line> shown = lines();
    for (qsizetype i = 0; i < shown.size(); ++i)
        height += textHeight(shown[i].text, shown[i].font, textWidth) + (i > 0 ? lineSpacing : 0);
    return height;
}

QRect GhostModeHoverCard::cardRect() const { return {shadowMargin, shadowMargin, cardWidth, cardHeight()}; }

QSize GhostModeHoverCard::sizeHint() const { return {cardWidth + 2 * shadowMargin, cardHeight() + 2 * shadowMargin}; }

void GhostModeHoverCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const QRectF card = cardRect();

    // The shadow: black at 0.18 in all, blurred over 8 points and 3 points down, drawn as rings of
    // falling opacity.
    painter.setPen(Qt::NoPen);
    constexpr int rings = 8;
    // The rings lie over each other, so their opacities add up towards the card: the outermost has
    // 0.18 * 1/9 * 2/8 = 0.005, the innermost 0.04, and all eight together 0.18. The largest
    // spread, 8, plus the shift of 3 reaches 11 below the card, which must stay within
    // shadowMargin (12) or the shadow is clipped.
    for (int i = rings; i >= 1; --i) {
        const double spread = i;
        const double alpha = 0.18 * (1.0 - double(i) / (rings + 1)) * 2.0 / rings;
        painter.setBrush(QColor(0, 0, 0, int(std::round(alpha * 255))));
        painter.drawRoundedRect(card.translated(0, 3).adjusted(-spread, -spread, spread, spread),
                                cornerRadius + spread, cornerRadius + spread);
    }

    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, DesignTokens::windowColor(p));
    if (isDark(p))
        painter.fillPath(shape, DesignTokens::strongFill(p));
    painter.setPen(QPen(DesignTokens::hairline(p), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    const int textWidth = cardWidth - 2 * horizontalPadding;
    double y = card.top() + verticalPadding;
    const QList<Line> shown = lines();
    // This must advance exactly as cardHeight() counts, with the same width, gaps and
    // textHeight(), or the last line misses the bottom padding.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const Line& line = shown[i];
        if (i > 0)
            y += lineSpacing;
        const int height = textHeight(line.text, line.font, textWidth);
        painter.setFont(line.font);
        painter.setPen(line.colour);
        painter.drawText(QRectF(card.left() + horizontalPadding, y, textWidth, height), textFlags, line.text);
        y += height;
    }
}

void GhostModeHoverCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        resize(sizeHint());
    QWidget::changeEvent(event);
}
