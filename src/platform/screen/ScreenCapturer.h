#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// A display that can be captured; its size is in device-independent points.
struct ScreenDisplay {
    quint32 displayID = 0;
    int width = 0;
    int height = 0;
};

// An on-screen window that can be left out of a capture.
struct ScreenWindow {
    quint64 windowID = 0;
    // The process that owns the window; nothing when it is not known.
    std::optional<qint64> owningProcessID;
};

struct ShareableContent {
    std::vector<ScreenDisplay> displays;
    std::vector<ScreenWindow> windows;
};

// A top-level window of this application, as the full-screen check sees it.
struct ApplicationWindow {
    bool visible = false;
    bool onActiveSpace = false;
    bool fullScreen = false;
    // The display the window is on; nothing when it is on none or the display is unknown.
    std::optional<quint32> displayID;
};

// Takes still pictures of a display, leaving chosen windows out. The application uses
// X11ScreenCapturer; tests use FakeScreenCapturer. Main thread only.
class ScreenCapturer {
public:
    // The display server refused to list what can be captured.
    class Failure : public std::runtime_error {
    public:
        explicit Failure(const QString& description)
            : std::runtime_error(description.toStdString()), m_description(description)
        {
        }
        const QString& description() const { return m_description; }

    private:
        QString m_description;
    };

    // A screenshot, or the description of why none could be taken.
    struct Screenshot {
        QImage image;
        std::optional<QString> failure;
    };

    virtual ~ScreenCapturer() = default;

    // Whether capturing can work on this desktop at all.
    virtual bool isSupported() const = 0;
    // Whether this process may capture the screen now.
    virtual bool preflightAccess() = 0;
    // Asks for the right to capture; answers at once, without waiting for the user.
    virtual bool requestAccess() = 0;
    virtual quint32 mainDisplayID() = 0;
    // The displays and on-screen windows. Throws Failure.
    virtual ShareableContent shareableContent() = 0;
    virtual std::vector<ApplicationWindow> applicationWindows() = 0;
    // Takes one picture of `display` at `size` pixels without the `excluded` windows, and calls `done`
    // once, on the main thread, later or at once.
    virtual void captureScreenshot(const ScreenDisplay& display, const std::vector<ScreenWindow>& excluded, QSize size,
                                   std::function<void(Screenshot)> done) = 0;

protected:
    ScreenCapturer() = default;
    ScreenCapturer(const ScreenCapturer&) = default;
    ScreenCapturer& operator=(const ScreenCapturer&) = default;
};
