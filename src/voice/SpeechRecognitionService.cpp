#include "voice/SpeechRecognitionService.h"

#include "support/Log.h"

SpeechRecognitionService::SpeechRecognitionService(AudioPermissionService& permissions, QObject* parent)
    : QObject(parent), m_permissions(&permissions)
{
}

void SpeechRecognitionService::setPreferredDeviceUID(DeviceSupplier supplier)
{
    m_preferredDeviceUID = std::move(supplier);
}

void SpeechRecognitionService::cancel()
{
    if (m_isRecording) {
        Log::audio().info(u"Push-to-talk recording cancelled");
        m_isRecording = false;
        Q_EMIT isRecordingChanged(false);
    }
    if (!m_transcript.isEmpty()) {
        m_transcript.clear();
        Q_EMIT transcriptChanged(m_transcript);
    }
}
