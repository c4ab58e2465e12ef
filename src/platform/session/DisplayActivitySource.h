#pragma once

#include <optional>

// What the display server knows about the user's activity: the time since the last input event and
// whether the displays sleep. Asked about every few seconds, on the main thread. The application uses
// X11DisplayActivitySource; tests use FakeDisplayActivitySource.
class DisplayActivitySource {
public:
    virtual ~DisplayActivitySource() = default;

    // Seconds since the last keyboard or pointer input of the session; nothing when unknown.
    virtual std::optional<double> idleSeconds() = 0;
    // Whether the displays are switched off or in a power-saving state; nothing when unknown.
    virtual std::optional<bool> areDisplaysAsleep() = 0;

protected:
    DisplayActivitySource() = default;
    DisplayActivitySource(const DisplayActivitySource&) = default;
    DisplayActivitySource& operator=(const DisplayActivitySource&) = default;
};
