#include "ui/style/ShownValueSlider.h"

#include "ui/style/AccessibleControls.h"

#include <QtCore/QLocale>
#include <QtGui/QAccessible>

#include <algorithm>
#include <cmath>

ShownValueSlider::ShownValueSlider(double scale, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_scale(scale > 0 ? scale : 1.0)
{
    AccessibleControls::install();
    // The words are also the slider's accessible description: a move tells the desktop they changed.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (!m_words || !QAccessible::isActive())
            return;
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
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
