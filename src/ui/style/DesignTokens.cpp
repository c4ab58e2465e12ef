/*
 * Derives colours from the palette passed in, fonts from the application font, and easing curves
 * from damped springs. Colours and fonts are worked out anew at each call, so a changed palette or
 * font shows at the next one. Spring::durationMs() gives both the length of an animation and the
 * time scale its easing curve is sampled on, so an animation has to run for that duration to move
 * at the spring's real pace.
 */
#include "ui/style/DesignTokens.h"

#include <QtGui/QGuiApplication>

#include <cmath>
#include <numbers>

namespace DesignTokens {

namespace {

// The position of a spring released from 0 towards 1 after `seconds`.
double springPosition(const Spring& spring, double seconds)
{
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    // From a damping of 1 up, the critically damped formula is used: at exactly 1 `damped` below
    // would be 0, and the sine term divides by it.
    if (zeta >= 1)
        return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * seconds) *
                   (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

// An easing curve takes a plain function, so each spring has its own.
qreal standardEasing(qreal progress)
{
    const Spring& spring = standardSpring();
    // The spring is only close to its target when the duration runs out, so the last step returns
    // exactly 1. Before that, progress 0.5 samples the standard spring at 226.5 of its 453 ms.
    return progress >= 1 ? 1 : springPosition(spring, progress * spring.durationMs() / 1000.0);
}

qreal quickEasing(qreal progress)
{
    const Spring& spring = quickSpring();
    return progress >= 1 ? 1 : springPosition(spring, progress * spring.durationMs() / 1000.0);
}

// Points as Qt's point sizes: Qt lays text out at 96 logical dots per inch and scales the whole
// window by the device pixel ratio, so one of our points is 0.75 of Qt's.
constexpr double qtPointsPerPoint = 72.0 / 96.0;

}  // namespace

QColor windowColor(const QPalette& palette) { return palette.color(QPalette::Window); }

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondary(const QPalette& palette) { return withOpacity(primary(palette), 0.6); }

QColor tertiary(const QPalette& palette) { return withOpacity(primary(palette), 0.35); }

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor subtleFill(const QPalette& palette) { return withOpacity(primary(palette), 0.045); }

QColor strongFill(const QPalette& palette) { return withOpacity(primary(palette), 0.07); }

QColor hairline(const QPalette& palette) { return withOpacity(primary(palette), 0.1); }

QColor selectionFill(const QPalette& palette) { return withOpacity(accent(palette), 0.14); }

QColor warning() { return QColor(0xf0, 0x8a, 0x24); }

QColor success(const QPalette& palette)
{
    return windowColor(palette).lightnessF() < 0.5 ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d);
}

QColor withOpacity(QColor colour, double opacity)
{
    // Multiplied, not replaced: a text colour already at alpha 0.5 gives a tertiary colour of
    // 0.175.
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

int Spring::durationMs() const
{
    // The envelope exp(-zeta * omega * t) falls below 0.1 % after ln(1000) / (zeta * omega).
    const double omega = 2 * std::numbers::pi / response;
    // The floor of 0.05 keeps the time finite for a spring without damping. Standard spring: 0.85
    // * 17.95 = 15.26, and 6.908 / 15.26 = 0.4527 s, rounded up to 453 ms; the quick one takes 269
    // ms.
    const double decay = std::max(dampingFraction, 0.05) * omega;
    return int(std::ceil(std::log(1000.0) / decay * 1000.0));
}

QEasingCurve Spring::easing() const
{
    QEasingCurve curve;
    // Chosen by address, not by values: the object quickSpring() returns gets the quick curve, any
    // other Spring the standard one.
    curve.setCustomType(this == &quickSpring() ? &quickEasing : &standardEasing);
    return curve;
}

const Spring& standardSpring()
{
    static const Spring spring{0.35, 0.85, 0};
    return spring;
}

const Spring& quickSpring()
{
    static const Spring spring{0.22, 0.9, 0};
    return spring;
}

QFont systemFont(double points, QFont::Weight weight)
{
    QFont made = QGuiApplication::font();
    // Body text of 13 points becomes 9.75 here.
    made.setPointSizeF(points * qtPointsPerPoint);
    made.setWeight(weight);
    return made;
}

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return systemFont(26);
    case TextStyle::title1:
        return systemFont(22);
    case TextStyle::title2:
        return systemFont(17);
    case TextStyle::title3:
        return systemFont(15);
    case TextStyle::headline:
        return systemFont(13, QFont::Bold);
    case TextStyle::body:
        return systemFont(13);
    case TextStyle::callout:
        return systemFont(12);
    case TextStyle::subheadline:
        return systemFont(11);
    case TextStyle::footnote:
    case TextStyle::caption:
        return systemFont(10);
    }
    return systemFont(13);
}

}  // namespace DesignTokens
