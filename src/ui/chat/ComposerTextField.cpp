/*
 * Holds the message field in a layout with narrow margins and paints the card and the placeholder
 * behind it. The text view is a child and is painted after this widget, so both show only where
 * the view is transparent. The text is not watched here: the owner reports through
 * setPlaceholderShown() whether the placeholder is due.
 */
#include "ui/chat/ComposerTextField.h"

#include "support/Constants.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 1;
constexpr double cornerRadius = 10;
}  // namespace

ComposerTextField::ComposerTextField(QWidget* parent) : QWidget(parent), m_textView(new ComposerTextView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(0);
    layout->addWidget(m_textView);
    // Fixed in height, so the widget follows the layout's hint: the text view's height plus one
    // point above and below.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus given to this widget goes on to the text view, where typing happens.
    setFocusProxy(m_textView);
}

QString ComposerTextField::placeholderText()
{
    return u"Message "_s + QString::fromUtf16(Constants::displayName) + u"..."_s;
}

void ComposerTextField::setPlaceholderShown(bool shown)
{
    if (shown == m_placeholderShown)
        return;
    m_placeholderShown = shown;
    update();
}

void ComposerTextField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    // The rounded card: the primary colour at 5.5 % inside a half-point outline at 10 %.
    QPainterPath card;
    // The inset is half the outline's width, so the stroke's outer edge falls on the widget's edge
    // and is not clipped.
    card.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);
    painter.fillPath(card, DesignTokens::withOpacity(DesignTokens::primary(p), 0.055));
    painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::primary(p), 0.1), 0.5));
    painter.drawPath(card);

    if (!m_placeholderShown)
        return;
    // Where the field's first line of text starts, so the placeholder sits where typing begins.
    const QFont font = m_textView->font();
    const QFontMetricsF metrics(font);
    const QPointF origin(m_textView->x() + ComposerTextView::horizontalInset,
                         m_textView->y() + ComposerTextView::verticalInset);
    painter.setFont(font);
    painter.setPen(p.color(QPalette::PlaceholderText));
    painter.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), placeholderText());
}
