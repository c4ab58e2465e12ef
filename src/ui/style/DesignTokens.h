#pragma once

#include <QtCore/QEasingCurve>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPalette>

// The shared look-and-motion values of every window: the window colour, the translucent fills and
// rules derived from the primary (text) and accent colours, the two springs, the text styles and
// the few sizes that several views share. Views take these instead of writing their own numbers.
//
// Colours are resolved against a palette (the widget's own, or the application's), so they follow
// the light or dark appearance the moment the palette changes; the accent is QPalette::Highlight.
// Sizes are points: device-independent pixels at a scale of 1.0.
namespace DesignTokens {

// The window background (QPalette::Window).
QColor windowColor(const QPalette& palette);
// The primary foreground (QPalette::WindowText) and its quieter variants for secondary and
// tertiary text and symbols.
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
// The accent colour (QPalette::Highlight).
QColor accent(const QPalette& palette);
// The primary colour at 4.5 %: hover fill of rows, the resting fill of small labels.
QColor subtleFill(const QPalette& palette);
// The primary colour at 7 %: fill of an open label, the hover card.
QColor strongFill(const QPalette& palette);
// The primary colour at 10 %: one-point rules and thin borders.
QColor hairline(const QPalette& palette);
// The accent colour at 14 %: the selected row.
QColor selectionFill(const QPalette& palette);
// The warning colour (an orange that reads on light and dark windows).
QColor warning();
// The colour of success and readiness: a green that reads on the palette's window.
QColor success(const QPalette& palette);

// `colour` with its opacity multiplied by `opacity`.
QColor withOpacity(QColor colour, double opacity);

// A spring animation: `response` is the period of the undamped spring in seconds,
// `dampingFraction` 1.0 means no overshoot. Turned into an easing curve and a duration that ends
// when the spring has settled within 0.1 %.
struct Spring {
    double response = 0;
    double dampingFraction = 0;
    double blendDuration = 0;

    int durationMs() const;
    QEasingCurve easing() const;
};

// Response 0.35 s, damping 0.85: panels and the typing indicator.
const Spring& standardSpring();
// Response 0.22 s, damping 0.9: hover enlargements, the composer, expandable rows.
const Spring& quickSpring();

// Text styles, from the largest to the smallest.
enum class TextStyle { largeTitle, title1, title2, title3, headline, body, callout, subheadline, footnote, caption };

// The application font in a text style.
QFont font(TextStyle style);
// The application font at `points` with `weight`.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);

// Corner radii.
inline constexpr double smallRadius = 6;
inline constexpr double mediumRadius = 10;
inline constexpr double largeRadius = 14;
// The height of the title row of a window that keeps the desktop's own title bar.
inline constexpr int titleRowHeight = 32;

}  // namespace DesignTokens
