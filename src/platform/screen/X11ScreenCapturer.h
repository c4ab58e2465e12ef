#pragma once

#include "platform/screen/ScreenCapturer.h"

#include <chrono>

// Screen capture on an X11 desktop through the xcb platform: the displays are the application's
// screens (numbered from 1 in the order Qt lists them), and the windows left out are hidden for the
// moment of the picture and shown again. On any other platform (Wayland, offscreen) capture is not
// supported and access is never granted.
class X11ScreenCapturer final : public ScreenCapturer {
public:
    // `settleTime`: how long the display server gets to redraw what the hidden windows covered.
    explicit X11ScreenCapturer(std::chrono::milliseconds settleTime = std::chrono::milliseconds(200));

    bool isSupported() const override;
    bool preflightAccess() override { return isSupported(); }
    bool requestAccess() override { return isSupported(); }
    quint32 mainDisplayID() override;
    ShareableContent shareableContent() override;
    std::vector<ApplicationWindow> applicationWindows() override;
    void captureScreenshot(const ScreenDisplay& display, const std::vector<ScreenWindow>& excluded, QSize size,
                           std::function<void(Screenshot)> done) override;

private:
    std::chrono::milliseconds m_settleTime;
};
