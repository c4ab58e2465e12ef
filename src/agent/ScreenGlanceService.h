#pragma once

#include "agent/ScreenGlancing.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <stop_token>

class ScreenCapturer;
class TextRecognizer;

// Reads the text on the user's main display when asked, and only then: one still picture without
// this application's own windows, text recognition off the main thread, the text in reading order.
// It also keeps the screen-capture permission flow: the system is asked at most once per launch, and
// a capture that came back blind is remembered for the launch.
//
// glance() is called on a worker and hops to the main thread for everything but the recognition. The
// three flags live on the main thread; only the service writes them, and a change is signalled only
// when the value changes. Starts not capturing, with nothing asked or known in this launch.
class ScreenGlanceService final : public QObject, public ScreenGlancing {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool hasRequestedThisLaunch READ hasRequestedThisLaunch NOTIFY hasRequestedThisLaunchChanged)
    Q_PROPERTY(bool knownBlindThisLaunch READ knownBlindThisLaunch NOTIFY knownBlindThisLaunchChanged)

public:
    // Fewer recognised characters than this count as no text.
    static constexpr qsizetype minimumCharacters = 40;

    // Capture on the X11 desktop and recognition with Tesseract. Needs no display until a glance.
    explicit ScreenGlanceService(QObject* parent = nullptr);
    ScreenGlanceService(std::shared_ptr<ScreenCapturer> capturer, std::shared_ptr<TextRecognizer> recognizer,
                        QObject* parent = nullptr);
    ~ScreenGlanceService() override;

    // Must not be called on the main thread. Throws ScreenGlanceError or CancelledError.
    QString glance(std::function<void()> onCaptured, std::stop_token token) override;

    // Asks the system for the capture permission and returns its answer at once. Main thread.
    bool requestPermission();
    // Opens the desktop's screen-recording settings where it has them; this desktop has none, so
    // canOpenScreenRecordingSettings() is false and the call does nothing.
    void openScreenRecordingSettings();
    bool canOpenScreenRecordingSettings() const { return false; }
    // Whether this desktop can capture the screen at all (an X11 session). Main thread.
    bool canCapture() const;

    bool isCapturing() const { return m_isCapturing; }
    bool hasRequestedThisLaunch() const { return m_hasRequestedThisLaunch; }
    bool knownBlindThisLaunch() const { return m_knownBlindThisLaunch; }

Q_SIGNALS:
    void isCapturingChanged(bool value);
    void hasRequestedThisLaunchChanged(bool value);
    void knownBlindThisLaunchChanged(bool value);

private:
    struct Run;
    template <typename Reply>
    void beginCapture(const std::shared_ptr<Run>& run, std::function<void()> onCaptured, Reply reply);
    void finishMainPart(const std::shared_ptr<Run>& run);
    void finishWorkerPart(const std::shared_ptr<Run>& run);
    void endIfDone(const std::shared_ptr<Run>& run);

    void setIsCapturing(bool value);
    void setHasRequestedThisLaunch(bool value);
    void setKnownBlindThisLaunch(bool value);

    std::shared_ptr<ScreenCapturer> m_capturer;
    std::shared_ptr<TextRecognizer> m_recognizer;
    bool m_isCapturing = false;
    bool m_hasRequestedThisLaunch = false;
    bool m_knownBlindThisLaunch = false;
};
