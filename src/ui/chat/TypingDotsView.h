#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>

#include <chrono>
#include <optional>

class QPainter;
class QPalette;

// The three pulsing dots of a reply's progress row. The lit dot follows the wall clock (whole
// 0.3-second steps since 1 January 2001 UTC, modulo 3), so every dots row on screen blinks in step
// and a row made anew carries on the cycle. With reduced motion no dot is lit. Painted, not a widget.
class TypingDotsView {
public:
    static constexpr std::chrono::milliseconds step{300};
    static constexpr qreal dotSize = 5;
    static constexpr qreal dotSpacing = 4;
    static constexpr qreal rowHeight = 16;
    static constexpr double litOpacity = 0.9;
    static constexpr double restingOpacity = 0.35;

    explicit TypingDotsView(bool reduceMotion = false) : m_reduceMotion(reduceMotion) {}

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

    // The lit dot (0 to 2) at `now`; nothing with reduced motion.
    std::optional<int> litDot(const QDateTime& now) const;

    static QSizeF size() { return {3 * dotSize + 2 * dotSpacing, rowHeight}; }
    // Paints the dots with the row's top-left corner at `topLeft`.
    void paint(QPainter& painter, const QPointF& topLeft, const QPalette& palette, const QDateTime& now) const;

private:
    bool m_reduceMotion = false;
};
