#pragma once

#include "companion/AnimatedArt.h"
#include "support/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QSizeF>

#include <memory>
#include <optional>
#include <vector>

// Plays the frames of an AnimatedArt in a loop on the injected clock: one single-shot timer per
// frame change, nothing redrawn in between. The frames are handed over once per key (first frame,
// frame count, paused); a later change of speed only retimes playback without a jump. A rebuilt
// animation starts at the phase a loop started with the first animation would have reached now.
// Paused, or with fewer than 2 frames, the first frame shows still.
class FrameLayerPlayer final : public QObject {
    Q_OBJECT

public:
    explicit FrameLayerPlayer(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~FrameLayerPlayer() override;

    // Takes the art, whether it is paused and the playback speed (1 = the art's own timing).
    void apply(const AnimatedArt& art, bool paused, double speed);
    // While suspended (nothing shows the frames) no timer runs and the frame stays as it is; the
    // timeline goes on, so on resuming the frame is the one an unsuspended player would show now.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }

    int currentFrameIndex() const { return m_frameIndex; }
    // The frame showing now; a null image before any art was applied or with no frames.
    QImage currentFrame() const;
    bool isPlaying() const { return m_playing; }
    // The speed in effect (raised to at least 0.05).
    double speed() const { return m_speed; }
    QString appliedKey() const { return m_appliedKey; }

    // "<first frame's key>|<frame count>|<true or false>"; frames sharing pixels share a key.
    static QString animationKey(const AnimatedArt& art, bool paused);
    // Each delay raised to at least 0.04 seconds; a delay that is not finite or longer than
    // AnimatedArtDecoding::longestFrameDelay becomes the default frame delay.
    static std::vector<double> frameTimes(const QList<double>& delays);
    // The sum of the frame times, raised to at least 0.05 seconds.
    static double cycleLength(const std::vector<double>& frameTimes);
    // 0, then the running sums of the frame times divided by the cycle, capped at 1.
    static std::vector<double> keyTimes(const std::vector<double>& frameTimes);
    // The frame a loop over `art` shows `position` seconds of the art's own time after it began
    // (0 without frames), for painters that draw the art without a player of their own.
    static int frameIndexAt(const AnimatedArt& art, double position);
    // The size the player asks for under a proposal, fitting the first frame's pixel size (or 100 ×
    // 100 without frames) to the proposed width and/or height.
    static QSizeF sizeThatFits(std::optional<QSize> frameSize, std::optional<double> width, std::optional<double> height);

Q_SIGNALS:
    void frameChanged(int index);

private:
    double now() const;
    double positionAt(double time) const;
    void applySpeed(double speed);
    void update();
    void scheduleNext();
    void setFrameIndex(int index);

    Clock* m_clock;
    AnimatedArt m_art;
    QString m_appliedKey;
    std::optional<double> m_cycleAnchor;
    bool m_playing = false;
    bool m_suspended = false;
    std::vector<double> m_keyTimes;
    double m_cycle = 0;
    // Playback position in the art's own seconds: m_basePosition at m_baseTime, moving at m_speed.
    double m_basePosition = 0;
    double m_baseTime = 0;
    double m_speed = 1;
    int m_frameIndex = 0;
    std::unique_ptr<Clock::Timer> m_timer;
    // The timer that fired last: kept until the next one is started, so that no timer is destroyed
    // from inside its own firing.
    std::unique_ptr<Clock::Timer> m_firedTimer;
};
