/*
 * Steps a reply's progress row through its states and words it for the time waited. Each step
 * returns a new value, so the caller has to keep the result.
 */
#include "chat/ReplyIndicator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

ReplyIndicator ReplyIndicator::next(const Signal& signal) const
{
    if (m_kind == Kind::done || m_kind == Kind::cancelled)
        return *this;
    switch (signal.kind()) {
    case Signal::Kind::emptiedAgain:
        // The wait restarts from the signal's instant, because streaming kept none.
        return m_kind == Kind::streaming ? dots(signal.since()) : *this;
    case Signal::Kind::thinking:
        // Reasoning that arrives after text has begun does not bring the row back.
        return m_kind == Kind::dots ? thinking(m_since) : *this;
    case Signal::Kind::text:
        return streaming();
    case Signal::Kind::finished:
    case Signal::Kind::failed:
        return done();
    case Signal::Kind::cancelled:
        return cancelled();
    }
    return *this;
}

std::optional<ReplyIndicator::Label> ReplyIndicator::label(double elapsedSeconds) const
{
    // The explicit test is needed because std::max would hand a NaN first argument straight back.
    const double elapsed = std::isnan(elapsedSeconds) ? 0.0 : std::max(elapsedSeconds, 0.0);
    const auto wholeSeconds = [elapsed] {
        // Truncated toward zero; an elapsed time beyond the integer range shows the largest count.
        constexpr double largest = 9.0e15;
        // Capping comes before the conversion, since converting a double outside the qint64 range
        // is undefined; infinity gives 9.0e15.
        return qint64(std::trunc(std::min(elapsed, largest)));
    };
    switch (m_kind) {
    case Kind::streaming:
    case Kind::done:
    case Kind::cancelled:
        return std::nullopt;
    case Kind::thinking:
        return Label{u"Thinking\u2026"_s, elapsed >= 1.0 ? std::optional<qint64>(wholeSeconds()) : std::nullopt};
    case Kind::dots:
        break;
    }
    // An empty label still means a row, unlike the nullopt above, which means none.
    if (elapsed < 5.0)
        return Label{};
    static const std::array<std::pair<double, QString>, 4> thresholds{{
        {5.0, u"Working on it"_s},
        {14.0, u"Thinking it through"_s},
        {24.0, u"Putting it together"_s},
        {40.0, u"Still thinking, bigger question than it looked"_s},
    }};
    QString text = thresholds.front().second;
    // Searched from the largest threshold down, so the first one reached wins: at 20 seconds, 40
    // and 24 are passed over and 14 gives "Thinking it through".
    for (auto it = thresholds.rbegin(); it != thresholds.rend(); ++it) {
        if (it->first <= elapsed) {
            text = it->second;
            break;
        }
    }
    return Label{text, wholeSeconds()};
}
