/*
 * Hands audio across threads through a mutex-guarded queue, waking waiting readers after each
 * change.
 */
#include "voice/SpeechRecognizer.h"

void SpeechAudioRequest::append(const AudioBuffer& buffer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_buffers.push_back(buffer);
    }
    m_arrived.notify_all();
}

void SpeechAudioRequest::endAudio()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_arrived.notify_all();
}

std::optional<AudioBuffer> SpeechAudioRequest::next(const std::function<bool()>& cancelled)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_buffers.empty()) {
            AudioBuffer buffer = std::move(m_buffers.front());
            m_buffers.pop_front();
            return buffer;
        }
        // Checked only once the queue is empty, so queued buffers still come out first;
        // `cancelled` runs under the lock.
        if (m_ended || (cancelled && cancelled()))
            return std::nullopt;
        m_arrived.wait(lock);
    }
}

void SpeechAudioRequest::wake()
{
    {
        // Without this lock, a reader between its `cancelled` check and its wait could miss the
        // notification.
        std::lock_guard lock(m_mutex);
    }
    m_arrived.notify_all();
}
