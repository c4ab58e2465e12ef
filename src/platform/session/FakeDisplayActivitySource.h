#pragma once

#include "platform/session/DisplayActivitySource.h"

#include <functional>

// Display activity for tests: answers with set values, or computes the idle time on every question
// (for an idle time that follows a manual clock).
class FakeDisplayActivitySource final : public DisplayActivitySource {
public:
    std::optional<double> idleSeconds() override;
    std::optional<bool> areDisplaysAsleep() override { return m_displaysAsleep; }

    void setIdleSeconds(std::optional<double> seconds);
    void setIdleSeconds(std::function<std::optional<double>()> source);
    void setDisplaysAsleep(std::optional<bool> asleep) { m_displaysAsleep = asleep; }

private:
    std::function<std::optional<double>()> m_idleSeconds;
    std::optional<bool> m_displaysAsleep = false;
};
