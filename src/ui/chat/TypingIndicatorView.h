#pragma once

#include "chat/ReplyIndicator.h"
#include "companion/AnimatedArt.h"
#include "ui/chat/TypingDotsView.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QFont>

#include <chrono>
#include <optional>

class QPainter;
class QPalette;

// The progress row of a reply that has no text yet: a small figure (the companion thinking when its
// art is loaded, else a spinning, breathing gradient orb), then three pulsing dots or a short status text ("Working on it", "Thinking…"), then the
// seconds waited ("12s"). Texts and seconds come from ReplyIndicator::label for the time elapsed
// since the phase's start. The breathing and the spin run from the moment the row came on screen;
// the caller says how long ago that was. Painted, not a widget.
class TypingIndicatorView {
public:
    static constexpr qreal spacing = 8;
    static constexpr qreal orbSize = 12;
    // The companion's square, and how far it shrinks as it breathes out.
    static constexpr qreal companionSize = 26;
    static constexpr double companionRestingScale = 0.97;
    static constexpr double statusPoints = 12.5;
    static constexpr double secondsPoints = 11;
    // How often the row's texts change at most, and how often its figure moves.
    static constexpr std::chrono::milliseconds labelInterval{1000};
    static constexpr std::chrono::milliseconds frameInterval{33};
    static constexpr double breatheSeconds = 1.4;
    static constexpr double spinSeconds = 6;

    explicit TypingIndicatorView(ReplyIndicator phase = ReplyIndicator::streaming());

    const ReplyIndicator& phase() const { return m_phase; }
    void setPhase(ReplyIndicator phase) { m_phase = std::move(phase); }
    bool reduceMotion() const { return m_dots.reduceMotion(); }
    void setReduceMotion(bool reduce) { m_dots.setReduceMotion(reduce); }
    // The companion's art; without it, or with no frames, the row draws the orb. Returns whether
    // the figure's size changed (the row's height depends on it).
    bool setArt(std::optional<AnimatedArt> art);
    bool showsCompanion() const { return m_art && !m_art->isEmpty(); }
    // The side of the figure's square: the companion's or the orb's.
    qreal figureSize() const { return showsCompanion() ? companionSize : orbSize; }
    // The companion's frame `onScreenSeconds` after the row came on screen, at the thinking
    // state's pace; -1 while the row draws the orb.
    int companionFrameIndex(double onScreenSeconds) const;

    // Seconds since the phase's start at `now`; 0 for phases without one.
    double elapsedSeconds(const QDateTime& now) const;
    // The status text and seconds shown at `now` (neither: the dots alone).
    ReplyIndicator::Label label(const QDateTime& now) const;
    // "12s" for the seconds of the label at `now`; empty without seconds.
    QString secondsText(const QDateTime& now) const;
    // "Lumaret is thinking" while thinking, else "Lumaret is getting a reply".
    QString accessibleLabel() const;

    QSizeF size(const QDateTime& now) const;
    // Paints the row with its top-left corner at `topLeft`; `onScreenSeconds` is how long the row
    // has been on screen.
    void paint(QPainter& painter, const QPointF& topLeft, const QPalette& palette, const QDateTime& now,
               double onScreenSeconds) const;

    // The breathing from 0 (scale 0.72, opacity 0.65) to 1 (full size and opacity) and back, an
    // ease in and out over 1.4 seconds each way.
    static double breathe(double onScreenSeconds);
    // The orb's turn in degrees: once every 6 seconds.
    static double spinDegrees(double onScreenSeconds);

    static QFont statusFont();
    static QFont secondsFont();

private:
    void paintOrb(QPainter& painter, const QPointF& centre, const QPalette& palette, double onScreenSeconds) const;

    ReplyIndicator m_phase;
    TypingDotsView m_dots;
    std::optional<AnimatedArt> m_art;
};
