#include "ui/style/ShownValueSlider.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QLocale>
#include <QtGui/QAccessible>
#include <QtGui/QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

ShownValueSlider::ShownValueSlider(double scale, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_scale(scale > 0 ? scale : 1.0)
{
    AccessibleControls::install();
    // The words are also the slider's accessible description: a move tells the desktop they changed.
    // Orca 43 speaks the number the value interface gives at a move, but no changed description from
    // Qt 6.4, so a move that changes the words has them said as well.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (!m_words)
            return;
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
        const QString words = valueText();
        if (words != std::exchange(m_wordsSaid, words) && hasFocus())
            ScreenReaderAnnouncer::announce(this, words);
    });
}

void ShownValueSlider::setValueWords(std::function<QString(int)> words) { m_words = std::move(words); }

int ShownValueSlider::positionFor(double shown) const
{
    if (!std::isfinite(shown))
        return value();
    const double position = std::round(shown / m_scale);
    return int(std::clamp(position, double(minimum()), double(maximum())));
}

QString ShownValueSlider::valueText() const
{
    if (m_words)
        return m_words(value());
    // As many decimals as the scale has: 0.1 reads "0.7", 1 reads "7".
    const int decimals = m_scale >= 1 ? 0 : int(std::ceil(-std::log10(m_scale) - 1e-9));
    return QLocale().toString(shownNumber(value()), 'f', decimals);
}

void ShownValueSlider::wheelEvent(QWheelEvent* event)
{
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // The larger of the two turns, as for Qt's own slider; up and away move towards the maximum.
    const QPoint angle = event->angleDelta();
    int turned = std::abs(angle.x()) > std::abs(angle.y()) ? -angle.x() : angle.y();
    if (event->inverted())
        turned = -turned;
    if (invertedControls())
        turned = -turned;
    // A turn the other way starts again from nothing.
    if ((turned > 0) != (m_wheelTurned > 0))
        m_wheelTurned = 0;
    m_wheelTurned += turned;
    const int steps = m_wheelTurned / QWheelEvent::DefaultDeltasPerStep;
    m_wheelTurned -= steps * QWheelEvent::DefaultDeltasPerStep;
    const int before = value();
    setValue(before + steps * singleStep());
    // At an end the wheel is left to what is around the slider (a scrolling pane).
    if (steps != 0 && value() == before)
        event->ignore();
    else
        event->accept();
}

void ShownValueSlider::focusInEvent(QFocusEvent* event)
{
    QSlider::focusInEvent(event);
    if (m_words)
        m_wordsSaid = valueText();
}
