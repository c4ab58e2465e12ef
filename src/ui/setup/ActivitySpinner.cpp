/*
 * Draws a ring of fading spokes whose darkest one advances with a looping animation. The animation
 * runs between the show and hide events; its value becomes m_step, the one piece of state painting
 * reads, and a change of step requests the repaint.
 */
#include "ui/setup/ActivitySpinner.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

#include <cmath>

namespace {

constexpr int spokes = 12;

}  // namespace

ActivitySpinner::ActivitySpinner(int points, QWidget* parent) : QWidget(parent), m_points(points)
{
    setFixedSize(sizeHint());
    // Announced as an animation named "In progress", not as a filler.
    AccessibleControls::setRole(*this, QAccessible::Animation);
    setAccessibleName(tr("In progress"));
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0);
    m_turn->setEndValue(spokes);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The end value 12 wraps to 0, the same picture as the start, so the loop has no visible
        // seam. Many ticks give the same step; only a new one repaints, about twelve times a
        // second.
        const int step = value.toInt() % spokes;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

QSize ActivitySpinner::sizeHint() const
{
    return {m_points, m_points};
}

bool ActivitySpinner::isSpinning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void ActivitySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // The one-point margin leaves room for the round caps: at 14 points spokes end at 6, and half
    // the 1.4 pen reaches 6.7 of 7.
    const double outer = m_points / 2.0 - 1;
    const double inner = outer * 0.45;
    const QColor colour = DesignTokens::secondary(palette());
    for (int i = 0; i < spokes; ++i) {
        // The leading spoke is darkest; the ones behind it fade out.
        const int age = (m_step - i + spokes) % spokes;
        // With m_step 2, spoke 2 has age 0 and full opacity, while spoke 3 has age 11 and about
        // 0.22.
        QColor spoke = DesignTokens::withOpacity(colour, 1.0 - age / double(spokes) * 0.85);
        painter.setPen(QPen(spoke, std::max(1.2, m_points / 10.0), Qt::SolidLine, Qt::RoundCap));
        // Spoke 0 points up; y grows downwards, so rising i runs clockwise.
        const double angle = 2 * M_PI * i / spokes - M_PI / 2;
        painter.drawLine(centre + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         centre + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}
