/*
 * Places capsules from left to right until the width runs out, and paints them. The placement is
 * worked out anew from the domains and the font on each call, and both the painting and the
 * natural width take their rectangles from it, so measuring and drawing agree. No layout is
 * stored, so the calls need no set order.
 */
#include "ui/answers/SourceChipsView.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPalette>

#include <algorithm>
#include <cmath>

SourceChipsView::SourceChipsView(QStringList domains) : m_domains(std::move(domains)) {}

QFont SourceChipsView::font()
{
    return DesignTokens::systemFont(10);
}

qreal SourceChipsView::height() const
{
    if (m_domains.isEmpty())
        return 0;
    return std::ceil(verticalPadding + std::max(symbolSize, QFontMetricsF(font()).height()) + verticalPadding);
}

QList<SourceChipsView::Chip> SourceChipsView::chips(qreal width) const
{
    const QFontMetricsF metrics(font());
    const qreal chipHeight = height();
    // Everything in a chip but its text: 7 + 9 + 3 + 7 = 26.
    const qreal frame = horizontalPadding + symbolSize + symbolSpacing + horizontalPadding;
    QList<Chip> placed;
    qreal x = 0;
    for (const QString& domain : m_domains) {
        const qreal textWidth = std::ceil(metrics.horizontalAdvance(domain));
        // In a row 200 wide, texts of 60 and 70 take 0 to 86 and 92 to 188; the next chip would
        // start at 194, where its frame no longer fits.
        if (x + frame + textWidth <= width) {
            placed.append(Chip{QRectF(x, 0, frame + textWidth, chipHeight), domain});
            x += frame + textWidth + chipSpacing;
            continue;
        }
        // The chip that does not fit is cut at its end; none come after it.
        const qreal room = width - x - frame;
        // Room for less than two ellipses, or negative room, yields no chip at all.
        if (room >= metrics.horizontalAdvance(QStringLiteral("…")) * 2) {
            const QString cut = metrics.elidedText(domain, Qt::ElideRight, room);
            placed.append(Chip{QRectF(x, 0, frame + std::ceil(metrics.horizontalAdvance(cut)), chipHeight), cut});
        }
        break;
    }
    return placed;
}

qreal SourceChipsView::naturalWidth() const
{
    // Wide enough that ordinary domains are not cut; the last right edge leaves out the gap after
    // it.
    const QList<Chip> all = chips(1e6);
    return all.isEmpty() ? 0 : all.last().rect.right();
}

void SourceChipsView::paint(QPainter& painter, qreal width, const QPalette& palette) const
{
    const QColor foreground = DesignTokens::secondary(palette);
    const QColor fill = DesignTokens::withOpacity(DesignTokens::primary(palette), 0.1 * 0.5);
    const QFont textFont = font();
    const QFontMetricsF metrics(textFont);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(textFont);
    for (const Chip& chip : chips(width)) {
        // Set anew for each chip, since the text of the chip before leaves a pen that would
        // outline the capsule.
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(chip.rect, chip.rect.height() / 2, chip.rect.height() / 2);
        const QRectF symbol(chip.rect.left() + horizontalPadding, chip.rect.center().y() - symbolSize / 2, symbolSize,
                            symbolSize);
        SymbolImages::paint(painter, symbol, QStringLiteral("globe"), foreground);
        painter.setPen(foreground);
        const qreal textX = symbol.right() + symbolSpacing;
        // The text is drawn from its baseline, so the line box is centred first and the ascent
        // added.
        const qreal baseline = chip.rect.center().y() - metrics.height() / 2 + metrics.ascent();
        painter.drawText(QPointF(textX, baseline), chip.text);
    }
    painter.restore();
}
