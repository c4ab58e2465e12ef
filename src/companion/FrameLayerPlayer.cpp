/*
 * Turns a list of frame delays into a looping timeline and shows the frame that belongs to the
 * present moment. The position is computed from the clock each time, not counted frame by frame,
 * so late timers cause no drift. apply() loads the art and sets the speed, then update() picks the
 * frame and scheduleNext() arms a timer for the next boundary, whose firing calls update() again.
 * frameIndexAt() does the same lookup without a player.
 */
#include "companion/FrameLayerPlayer.h"

#include "companion/AnimatedArtDecoding.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

FrameLayerPlayer::FrameLayerPlayer(Clock& clock, QObject* parent) : QObject(parent), m_clock(&clock) {}

FrameLayerPlayer::~FrameLayerPlayer() = default;

// Neither delays nor speed are part of the key, so apply() takes up changed delays only when the
// first frame, the count or the pause changes too.
QString FrameLayerPlayer::animationKey(const AnimatedArt& art, bool paused)
{
    const qint64 first = art.frames.isEmpty() ? 0 : art.frames.first().cacheKey();
    return u"%1|%2|%3"_s.arg(first).arg(art.frames.size()).arg(paused ? u"true"_s : u"false"_s);
}

std::vector<double> FrameLayerPlayer::frameTimes(const QList<double>& delays)
{
    std::vector<double> times;
    times.reserve(std::size_t(delays.size()));
    for (const double delay : delays)
        // A damaged delay (not finite, or longer than any animation records) would make the cycle
        // infinite and the next frame's timer fire at once, over and over: it plays as the default.
        times.push_back(AnimatedArtDecoding::isSaneFrameDelay(delay) ? std::max(delay, 0.04)
                                                                     : AnimatedArtDecoding::defaultFrameDelay);
    return times;
}

double FrameLayerPlayer::cycleLength(const std::vector<double>& frameTimes)
{
    double sum = 0;
    for (const double time : frameTimes)
        sum += time;
    return std::max(sum, 0.05);
}

// Yields one entry more than there are times, so frame i shows from entry i up to entry i + 1.
// Times 0.1, 0.1 and 0.2 give a cycle of 0.4 and keys 0, 0.25, 0.5 and 1.
std::vector<double> FrameLayerPlayer::keyTimes(const std::vector<double>& frameTimes)
{
    const double cycle = cycleLength(frameTimes);
    std::vector<double> keys{0.0};
    double running = 0;
    for (const double time : frameTimes) {
        running += time;
        keys.push_back(std::min(running / cycle, 1.0));
    }
    return keys;
}

int FrameLayerPlayer::frameIndexAt(const AnimatedArt& art, double position)
{
    if (art.frames.size() < 2)
        return 0;
    const std::vector<double> times = frameTimes(art.delays);
    const std::vector<double> keys = keyTimes(times);
    const double cycle = cycleLength(times);
    const double phase = std::fmod(std::max(0.0, position), cycle) / cycle;
    // Finds the first key past the phase; the frame is the one before it. With keys 0, 0.25, 0.5
    // and 1 and a cycle of 0.4, position 0.55 gives phase 0.375, the key at index 2 and so frame
    // 1.
    const auto upper = std::upper_bound(keys.begin(), keys.end(), phase);
    return std::clamp(int(upper - keys.begin()) - 1, 0, int(art.frames.size()) - 1);
}

QSizeF FrameLayerPlayer::sizeThatFits(std::optional<QSize> frameSize, std::optional<double> width, std::optional<double> height)
{
    const double iw = frameSize ? frameSize->width() : 100;
    const double ih = frameSize ? frameSize->height() : 100;
    if (!width && !height)
        return {iw, ih};
    // The floor of 1 on the divisor keeps an empty frame size from dividing by zero.
    if (!width)
        return {iw * *height / std::max(ih, 1.0), *height};
    if (!height)
        return {*width, ih * *width / std::max(iw, 1.0)};
    const double scaleW = iw <= 1 ? *width : *width / iw;
    const double scaleH = ih <= 1 ? *height : *height / ih;
    // The smaller scale keeps the whole frame inside the proposal: 200 × 100 in 100 × 100 gives
    // scales 0.5 and 1, so 100 × 50.
    const double scale = std::min(scaleW, scaleH);
    return {iw * scale, ih * scale};
}

QImage FrameLayerPlayer::currentFrame() const
{
    if (m_art.frames.isEmpty())
        return {};
    return m_art.frames.at(std::clamp<qsizetype>(m_frameIndex, 0, m_art.frames.size() - 1));
}

double FrameLayerPlayer::now() const
{
    return std::chrono::duration<double>(m_clock->monotonicNow().time_since_epoch()).count();
}

double FrameLayerPlayer::positionAt(double time) const { return m_basePosition + (time - m_baseTime) * m_speed; }

void FrameLayerPlayer::apply(const AnimatedArt& art, bool paused, double speed)
{
    const QString key = animationKey(art, paused);
    if (key != m_appliedKey) {
        m_appliedKey = key;
        m_art = art;
        m_timer.reset();
        m_playing = false;
        m_speed = 1;
        setFrameIndex(0);
        if (!paused && art.frames.size() >= 2) {
            // Delays beyond the frame count are dropped, so they do not lengthen the cycle.
            const std::vector<double> times = frameTimes(art.delays.mid(0, art.frames.size()));
            m_keyTimes = keyTimes(times);
            m_cycle = cycleLength(times);
            const double current = now();
            if (!m_cycleAnchor)
                m_cycleAnchor = current;
            // The anchor is set by the first animation played and never moved. With an anchor at
            // 10.0 s, art applied at 12.5 s with a cycle of 1 s starts 0.5 s in.
            m_basePosition = std::fmod(current - *m_cycleAnchor, m_cycle);
            m_baseTime = current;
            m_playing = true;
        }
    }
    applySpeed(speed);
    update();
}

void FrameLayerPlayer::applySpeed(double speed)
{
    // NaN is tested apart because std::max would return it unchanged.
    const double s = double(float(std::isnan(speed) ? 0.05 : std::max(speed, 0.05)));
    if (std::abs(m_speed - s) <= 0.001)
        return;
    const double current = now();
    // The position reached so far is fixed under the old speed before the new one applies.
    // Starting at 0 and doubling the speed after 2 s, the position one second later is 4; without
    // this step it would jump to 6.
    m_basePosition = positionAt(current);
    m_baseTime = current;
    m_speed = s;
}

void FrameLayerPlayer::setSuspended(bool suspended)
{
    if (m_suspended == suspended)
        return;
    m_suspended = suspended;
    if (suspended)
        m_timer.reset();
    else
        update();
}

void FrameLayerPlayer::update()
{
    if (!m_playing || m_suspended)
        return;
    const double phase = std::fmod(positionAt(now()), m_cycle) / m_cycle;
    // The frame whose key time interval holds the phase (each frame shows until the next key time).
    const auto upper = std::upper_bound(m_keyTimes.begin(), m_keyTimes.end(), phase);
    const int index = std::clamp(int(upper - m_keyTimes.begin()) - 1, 0, int(m_art.frames.size()) - 1);
    // The index is set first because scheduleNext() reads it to find the boundary to wait for.
    setFrameIndex(index);
    scheduleNext();
}

void FrameLayerPlayer::scheduleNext()
{
    const double position = positionAt(now());
    const double inCycle = std::fmod(position, m_cycle);
    const double boundary = m_keyTimes[std::size_t(m_frameIndex) + 1] * m_cycle;
    const double remaining = std::max(boundary - inCycle, 0.0) / m_speed;
    // Rounded up so the timer does not fire just before the boundary, and at least 1 ms. A
    // boundary at 0.5 s, position 0.25 s and speed 2 leave 0.125 s, so 125 ms.
    const auto after = std::chrono::milliseconds(std::max<long long>(1, std::llround(std::ceil(remaining * 1000.0))));
    QPointer<FrameLayerPlayer> self(this);
    m_timer = m_clock->startTimer(after, [self] {
        FrameLayerPlayer* player = self.data();
        if (!player)
            return;
        // Moved aside before update(), since scheduleNext() assigns m_timer and would otherwise
        // destroy the timer whose callback is running.
        player->m_firedTimer = std::move(player->m_timer);
        player->update();
    });
}

void FrameLayerPlayer::setFrameIndex(int index)
{
    if (m_frameIndex == index)
        return;
    m_frameIndex = index;
    Q_EMIT frameChanged(index);
}
