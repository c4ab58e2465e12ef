/*
 * Paints a row of page dots and keeps its accessible name in step with the current page. The
 * constructor and setCurrent() both take the name from positionText(), and sizeHint() and
 * paintEvent() share the two measures below.
 */
#include "ui/onboarding/OnboardingPageDots.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

namespace {

constexpr int dotSize = 7;
constexpr int dotSpacing = 6;

}  // namespace

OnboardingPageDots::OnboardingPageDots(int count, int current, QWidget* parent)
    : QWidget(parent), m_count(count), m_current(current)
{
    setObjectName(QStringLiteral("pageDots"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Read as text ("Page 2 of 6"), not as a filler.
    AccessibleControls::setRole(*this, QAccessible::StaticText);
    setAccessibleName(positionText(current, count));
}

void OnboardingPageDots::setCurrent(int current)
{
    // An unchanged page causes neither a new accessible name nor a repaint.
    if (m_current == current)
        return;
    m_current = current;
    setAccessibleName(positionText(current, m_count));
    update();
}

QString OnboardingPageDots::positionText(int current, int count)
{
    return tr("Page %1 of %2").arg(current + 1).arg(count);
}

QSize OnboardingPageDots::sizeHint() const
{
    // Six dots need 6 * 7 + 5 * 6 = 72 by 7. The max() keeps a count of 0 from giving a negative
    // width.
    return {m_count * dotSize + std::max(0, m_count - 1) * dotSpacing, dotSize};
}

void OnboardingPageDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor current = DesignTokens::accent(palette());
    const QColor other = DesignTokens::withOpacity(DesignTokens::secondary(palette()), 0.3);
    // Centres the dots if the widget is taller than they are: a height of 10 gives 1.5.
    const double top = (height() - dotSize) / 2.0;
    for (int i = 0; i < m_count; ++i) {
        painter.setBrush(i == m_current ? current : other);
        painter.drawEllipse(QRectF(i * (dotSize + dotSpacing), top, dotSize, dotSize));
    }
}
