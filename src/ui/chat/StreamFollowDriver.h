#pragma once

#include "support/Clock.h"
#include "ui/chat/FollowState.h"

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Keeps a streaming reply in view: told the text of the conversation's last message after every
// change of the transcript, it answers whether to scroll to the end now. It scrolls only while the
// transcript is stuck to its end and at most once per `throttle`. A change inside that window is
// not scrolled to at once: when the window ends, one trailing scroll (the `trailingScroll` call,
// which opens a window of its own) brings it into view if the transcript still follows, so the last
// change of a stream always ends in view. The first text it is told is only remembered. Time comes
// from the injected clock.
class StreamFollowDriver {
public:
    static constexpr std::chrono::milliseconds throttle{120};

    StreamFollowDriver(FollowState& follow, Clock& clock, std::function<void()> trailingScroll = {});
    ~StreamFollowDriver();
    StreamFollowDriver(const StreamFollowDriver&) = delete;
    StreamFollowDriver& operator=(const StreamFollowDriver&) = delete;

    // The opened text of the last message, or nothing without messages. True: scroll to the end.
    bool observe(const std::optional<QString>& lastText);

    // Forgets the remembered text, so the next observe() only remembers again, and any change
    // waiting for the trailing scroll.
    void reset();

private:
    void startWindow();
    void windowEnded();

    FollowState* m_follow;
    Clock* m_clock;
    std::function<void()> m_trailingScroll;
    // A change came inside the throttle window and waits for the window's end.
    bool m_trailingPending = false;
    bool m_observedOnce = false;
    std::optional<QString> m_lastText;
    // The window's timer. Two, used by turns: a trailing scroll opens the next window from inside
    // the timer that ends the last one, which must not be destroyed while it calls.
    std::unique_ptr<Clock::Timer> m_windowTimers[2];
    int m_currentTimer = 0;
};
