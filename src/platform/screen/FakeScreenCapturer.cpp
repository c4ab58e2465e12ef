/*
 * Answers from preset values: a screenshot is delivered inside captureScreenshot or, while
 * holding, queued until releaseScreenshot delivers the oldest.
 */
#include "platform/screen/FakeScreenCapturer.h"

bool FakeScreenCapturer::requestAccess()
{
    ++m_requestAccessCount;
    return m_requestAnswer;
}

ShareableContent FakeScreenCapturer::shareableContent()
{
    if (m_contentFailure)
        throw Failure(*m_contentFailure);
    return m_content;
}

void FakeScreenCapturer::captureScreenshot(const ScreenDisplay& display, const std::vector<ScreenWindow>& excluded,
                                           QSize size, std::function<void(Screenshot)> done)
{
    m_requests.push_back(Request{display, excluded, size});
    if (m_hold) {
        m_held.push_back(std::move(done));
        return;
    }
    done(m_screenshot);
}

void FakeScreenCapturer::setScreenshot(QImage image, std::optional<QString> failure)
{
    m_screenshot = Screenshot{std::move(image), std::move(failure)};
}

bool FakeScreenCapturer::releaseScreenshot()
{
    if (m_held.empty())
        return false;
    // Leaves the queue before it runs, so a callback that captures or releases again does not meet
    // itself there.
    auto done = std::move(m_held.front());
    m_held.pop_front();
    // Delivers the screenshot set by now, which may differ from the one at capture time.
    done(m_screenshot);
    return true;
}
