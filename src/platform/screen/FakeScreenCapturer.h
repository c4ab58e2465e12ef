#pragma once

#include "platform/screen/ScreenCapturer.h"

#include <deque>

// Screen capture for tests: answers with set values, records every screenshot request and can hold
// the screenshots back until the test releases them.
class FakeScreenCapturer final : public ScreenCapturer {
public:
    struct Request {
        ScreenDisplay display;
        std::vector<ScreenWindow> excluded;
        QSize size;
    };

    bool isSupported() const override { return m_supported; }
    bool preflightAccess() override { return m_preflight; }
    bool requestAccess() override;
    quint32 mainDisplayID() override { return m_mainDisplayID; }
    ShareableContent shareableContent() override;
    std::vector<ApplicationWindow> applicationWindows() override { return m_applicationWindows; }
    void captureScreenshot(const ScreenDisplay& display, const std::vector<ScreenWindow>& excluded, QSize size,
                           std::function<void(Screenshot)> done) override;

    void setSupported(bool supported) { m_supported = supported; }
    void setPreflight(bool allowed) { m_preflight = allowed; }
    void setRequestAnswer(bool answer) { m_requestAnswer = answer; }
    void setMainDisplayID(quint32 id) { m_mainDisplayID = id; }
    void setContent(ShareableContent content) { m_content = std::move(content); }
    // shareableContent() throws Failure with `description`.
    void setContentFailure(std::optional<QString> description) { m_contentFailure = std::move(description); }
    void setApplicationWindows(std::vector<ApplicationWindow> windows) { m_applicationWindows = std::move(windows); }
    // The answer to screenshots: an image, or a failure when `failure` is set.
    void setScreenshot(QImage image, std::optional<QString> failure = std::nullopt);
    // While held, screenshot requests wait for releaseScreenshot().
    void setHoldsScreenshots(bool hold) { m_hold = hold; }
    // Answers the oldest held request; false when none is waiting.
    bool releaseScreenshot();

    int requestAccessCount() const { return m_requestAccessCount; }
    const std::vector<Request>& requests() const { return m_requests; }
    qsizetype heldCount() const { return qsizetype(m_held.size()); }

private:
    bool m_supported = true;
    bool m_preflight = true;
    bool m_requestAnswer = false;
    quint32 m_mainDisplayID = 1;
    ShareableContent m_content;
    std::optional<QString> m_contentFailure;
    std::vector<ApplicationWindow> m_applicationWindows;
    Screenshot m_screenshot;
    bool m_hold = false;
    std::deque<std::function<void(Screenshot)>> m_held;
    int m_requestAccessCount = 0;
    std::vector<Request> m_requests;
};
