#include "voice/AudioPermissionService.h"

#include "support/Log.h"

using namespace Qt::StringLiterals;

AudioPermissionService::AudioPermissionService(QObject* parent) : QObject(parent) {}

bool AudioPermissionService::allGranted() const
{
    return m_reading.microphone == PermissionState::granted && m_reading.speechRecognition == PermissionState::granted;
}

void AudioPermissionService::apply(const Reading& reading)
{
    Reading next = reading;
    // Management that forbids access leaves no other state.
    if (next.microphoneRestricted)
        next.microphone = PermissionState::denied;
    if (next.speechRecognitionRestricted)
        next.speechRecognition = PermissionState::denied;
    if (next == m_reading)
        return;
    m_reading = next;
    Q_EMIT permissionsChanged();
}

void AudioPermissionService::refresh()
{
    if (m_reader)
        apply(m_reader());
}

void AudioPermissionService::requestMicrophone() { request(Permission::microphone); }

void AudioPermissionService::requestSpeechRecognition() { request(Permission::speechRecognition); }

void AudioPermissionService::request(Permission permission)
{
    const bool microphone = permission == Permission::microphone;
    Log::permissions().info(microphone ? u"Requesting microphone permission"_s : u"Requesting speech recognition permission"_s);
    const bool granted = m_requester ? m_requester(permission) : true;
    Log::permissions().info(microphone ? (granted ? u"Microphone permission granted"_s : u"Microphone permission denied"_s)
                                 : (granted ? u"Speech recognition permission granted"_s
                                            : u"Speech recognition permission denied"_s));
    Reading reading = m_reading;
    (microphone ? reading.microphone : reading.speechRecognition) =
        granted ? PermissionState::granted : PermissionState::denied;
    apply(reading);
    refresh();
}

void AudioPermissionService::openPrivacySettings(const QString& anchor) { Q_EMIT privacySettingsRequested(anchor); }

void AudioPermissionService::ensureAccess(std::function<void(bool granted)> done)
{
    refresh();
    done(allGranted());
}
