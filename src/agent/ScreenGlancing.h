#pragma once

#include <QtCore/QString>

#include <functional>
#include <stop_token>

// Something that reads the text on the user's screen when asked.
class ScreenGlancing {
public:
    virtual ~ScreenGlancing() = default;

    // The text on the main display in reading order. `onCaptured`, when given, runs once on the main
    // thread right after the picture was taken. Called on a worker; throws ScreenGlanceError or
    // CancelledError.
    virtual QString glance(std::function<void()> onCaptured, std::stop_token token) = 0;

protected:
    ScreenGlancing() = default;
    ScreenGlancing(const ScreenGlancing&) = default;
    ScreenGlancing& operator=(const ScreenGlancing&) = default;
};
