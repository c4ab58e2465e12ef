#pragma once

#include "platform/session/SessionMonitor.h"

#include <optional>

// A session monitor for tests: the test sends the notices, and sets the state that requestState
// answers with (none: the user has no session). Sends nothing while not watching.
class FakeSessionMonitor final : public SessionMonitor {
    Q_OBJECT

public:
    struct State {
        bool isScreenLocked = false;
        bool isSessionActive = true;
    };

    explicit FakeSessionMonitor(QObject* parent = nullptr);

    void start() override;
    void stop() override;
    bool isWatching() const override { return m_watching; }
    void requestState() override;

    // Sends `event` when watching.
    void notice(SessionEvent event);
    void setState(std::optional<State> state);
    int startCount() const { return m_startCount; }
    int stateRequestCount() const { return m_stateRequests; }

private:
    bool m_watching = false;
    int m_startCount = 0;
    int m_stateRequests = 0;
    std::optional<State> m_state = State{};
};
