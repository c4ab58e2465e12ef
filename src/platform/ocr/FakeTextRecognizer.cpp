/*
 * One mutex guards both the settings and the records, so a test can change or read them while
 * recognition runs on another thread.
 */
#include "platform/ocr/FakeTextRecognizer.h"

#include "support/Cancellation.h"

std::vector<TextObservation> FakeTextRecognizer::recognize(const QImage& image, std::stop_token token)
{
    std::function<void()> during;
    {
        const std::lock_guard lock(m_mutex);
        ++m_calls;
        m_lastImage = image;
        during = m_during;
    }
    // Runs with the mutex free, so the action can call the setters here without deadlock; what it
    // sets already counts for this call.
    if (during)
        during();
    // Cancellation wins over a set failure; the call is counted either way.
    throwIfStopRequested(token);
    const std::lock_guard lock(m_mutex);
    if (m_fails)
        throw Failure("fake recognition failure");
    return m_observations;
}

void FakeTextRecognizer::setObservations(std::vector<TextObservation> observations)
{
    const std::lock_guard lock(m_mutex);
    m_observations = std::move(observations);
}

void FakeTextRecognizer::setFails(bool fails)
{
    const std::lock_guard lock(m_mutex);
    m_fails = fails;
}

void FakeTextRecognizer::setDuringRecognition(std::function<void()> action)
{
    const std::lock_guard lock(m_mutex);
    m_during = std::move(action);
}

int FakeTextRecognizer::callCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

QImage FakeTextRecognizer::lastImage() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastImage;
}
