#pragma once

#include "support/Clock.h"
#include "ui/chat/FollowState.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

// Keeps a streaming reply in view: told the text of the conversation's last message after every
// change of the transcript, it answers whether to scroll to the end now. It scrolls only while the
// transcript is stuck to its end and at most once per `throttle`; a change inside that window is
// dropped, not made up later. The first text it is told is only remembered. Time comes from the
// injected clock.
class StreamFollowDriver {
public:
    static constexpr std::chrono::milliseconds throttle{120};

    StreamFollowDriver(FollowState& follow, Clock& clock);
    ~StreamFollowDriver();
    StreamFollowDriver(const StreamFollowDriver&) = delete;
    StreamFollowDriver& operator=(const StreamFollowDriver&) = delete;

    // The opened text of the last message, or nothing without messages. True: scroll to the end.
    bool observe(const std::optional<QString>& lastText);

    // Forgets the remembered text, so the next observe() only remembers again.
    void reset();

private:
    FollowState* m_follow;
    Clock* m_clock;
    bool m_observedOnce = false;
    std::optional<QString> m_lastText;
    std::unique_ptr<Clock::Timer> m_throttleTimer;
};
