#pragma once

// Qt's private platform accessibility, as QtGui exports it: Qt hands accessibility events on, and
// makes an object's interface as the object changes, only while the platform says an assistive
// technology listens, which the offscreen platform never says by itself.
extern "C" {
void* lumaretTestPlatformAccessibility(const void* integration) __asm__("_ZNK20QPlatformIntegration13accessibilityEv");
void lumaretTestSetPlatformAccessibilityActive(void* accessibility,
                                               bool active) __asm__("_ZN22QPlatformAccessibility9setActiveEb");
}

namespace TestSupport {

// While it lives, the platform says a screen reader listens, as the desktop's bridge does when one
// starts.
class ScreenReaderListening {
public:
    ScreenReaderListening() { lumaretTestSetPlatformAccessibilityActive(lumaretTestPlatformAccessibility(nullptr), true); }
    ~ScreenReaderListening() { lumaretTestSetPlatformAccessibilityActive(lumaretTestPlatformAccessibility(nullptr), false); }
    ScreenReaderListening(const ScreenReaderListening&) = delete;
    ScreenReaderListening& operator=(const ScreenReaderListening&) = delete;
};

}  // namespace TestSupport
