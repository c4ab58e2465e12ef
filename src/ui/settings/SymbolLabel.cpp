/*
 * Shows an icon label and a text label side by side and tints both from one tone. The look is
 * derived in refresh(), where the constructor, a changed symbol or tone and a palette change all
 * end; it reads the stored symbol and tone and the current palette. A new text skips it, since
 * neither tint nor icon size depends on the words, but it does renew the accessible name. Focus
 * changes only ask for a repaint, which draws the ring.
 */
#include "ui/settings/SymbolLabel.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/FocusRing.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, Tone tone, DesignTokens::TextStyle style,
                         QWidget* parent, QAccessible::Role role)
    : QWidget(parent), m_symbol(symbol), m_tone(tone), m_style(style), m_icon(new QLabel), m_text(new QLabel(text))
{
    // A line of text with a symbol: read as text (or as the role given), not as a filler.
    AccessibleControls::setRole(*this, role);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(DesignTokens::font(style));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Aligned to the top, the icon stays beside the first line when the text wraps.
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    setAccessibleName(text);
    // Comes last because refresh() measures the font given to the text label above.
    refresh();
}

QString SymbolLabel::text() const { return m_text->text(); }

void SymbolLabel::setText(const QString& text)
{
    m_text->setText(text);
    setAccessibleName(text);
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    refresh();
}

void SymbolLabel::setTone(Tone tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    refresh();
}

QColor SymbolLabel::colour(Tone tone, const QPalette& palette)
{
    switch (tone) {
    case Tone::primary:
        return DesignTokens::primary(palette);
    case Tone::secondary:
        return DesignTokens::secondary(palette);
    case Tone::success:
        return QColor(0x28, 0xA7, 0x45);
    case Tone::warning:
        return DesignTokens::warning();
    }
    // Reached only by a value outside the enumerators.
    return DesignTokens::primary(palette);
}

void SymbolLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refresh();
}

void SymbolLabel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A label that was given the keyboard (a result the keyboard moved onto) shows it with a ring.
    FocusRing::paintIfFocused(*this);
}

void SymbolLabel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SymbolLabel::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SymbolLabel::refresh()
{
    const QColor tint = colour(m_tone, palette());
    // A label without a symbol (a heading) starts at the leading edge.
    m_icon->setVisible(!m_symbol.isEmpty());
    // Starting from the label's own palette keeps its other colours. Setting it changes only the
    // child, so changeEvent of this widget is not entered again.
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::WindowText, tint);
    m_text->setPalette(colours);
    if (m_symbol.isEmpty())
        return;
    const double points = QFontMetrics(m_text->font()).height() * 0.85;
    m_icon->setPixmap(SymbolImages::pixmap(m_symbol, points, tint, devicePixelRatioF()));
    // A font height of 18 gives 15.3 points, so the icon is 16 wide and 18 high: the added pixel
    // makes up for the fraction cut off.
    m_icon->setFixedSize(int(points) + 1, QFontMetrics(m_text->font()).height());
    m_icon->setAlignment(Qt::AlignCenter);
}
