/*
 * Turns pointer events on the target into an animated scale factor. The event filter reduces them
 * to one hover flag, and a change of that flag runs the animation towards the new end value. Each
 * animated value is stored before a repaint is requested, so the paint event reads the current
 * one.
 */
#include "ui/style/HoverLift.h"

#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

HoverLift::HoverLift(QWidget& target, double scale)
    : QObject(&target), m_target(&target), m_scale(scale), m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(DesignTokens::quickSpring().durationMs());
    m_animation->setEasingCurve(DesignTokens::quickSpring().easing());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_current = value.toDouble();
        if (QWidget* widget = m_target.data())
            widget->update();
    });
    target.setAttribute(Qt::WA_Hover);
    target.installEventFilter(this);
}

bool HoverLift::eventFilter(QObject* watched, QEvent* event)
{
    // Hiding counts as leaving, so a control hidden under the pointer does not stay enlarged.
    if (watched == m_target) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            setHovered(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave || event->type() == QEvent::Hide)
            setHovered(false);
    }
    return QObject::eventFilter(watched, event);
}

void HoverLift::setHovered(bool hovered)
{
    // One crossing can arrive as both Enter and HoverEnter; the second ends here instead of
    // restarting the animation.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    // Only a change of the hover state animates; the spring starts from where the scale is now.
    m_animation->stop();
    m_animation->setStartValue(m_current);
    m_animation->setEndValue(hovered ? m_scale : 1.0);
    m_animation->start();
}
