/*
 * Holds the last known permission states and runs requests for them through callbacks that read,
 * ask and bring the application forward. An answer may come from another thread; it is taken once,
 * moved to the service's thread, turned into a state change, and only then handed to the caller.
 * Changes of state go through apply(), which signals real differences only. Pending answers hold
 * the service by QPointer, so once it is destroyed they are dropped and the caller's callback does
 * not run.
 */
#include "voice/AudioPermissionService.h"

#include "support/Log.h"

#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

AudioPermissionService::AudioPermissionService(QObject* parent) : QObject(parent) {}

void AudioPermissionService::setRequester(Requester requester)
{
    // An empty requester must stay empty: wrapped in the lambda below it would test as set, and
    // calling it would throw std::bad_function_call.
    if (!requester) {
        m_requester = nullptr;
        return;
    }
    m_requester = [requester = std::move(requester)](Permission permission, std::function<void(bool)> answer) {
        answer(requester(permission));
    };
}

bool AudioPermissionService::allGranted() const
{
    return m_reading.microphone == PermissionState::granted && m_reading.speechRecognition == PermissionState::granted;
}

void AudioPermissionService::apply(const Reading& reading)
{
    // Restrictions are folded in before the comparison. A reading of granted plus restricted is
    // stored as denied, so the same reading next time compares equal and signals nothing.
    Reading next = reading;
    // Management that forbids access leaves no other state.
    if (next.microphoneRestricted)
        next.microphone = PermissionState::denied;
    if (next.speechRecognitionRestricted)
        next.speechRecognition = PermissionState::denied;
    if (next == m_reading)
        return;
    // Stored before the signal, so slots that query the service see the new states.
    m_reading = next;
    Q_EMIT permissionsChanged();
}

void AudioPermissionService::refresh()
{
    if (m_reader)
        apply(m_reader());
}

void AudioPermissionService::requestMicrophone(std::function<void(bool granted)> done)
{
    request(Permission::microphone, std::move(done));
}

void AudioPermissionService::requestSpeechRecognition(std::function<void(bool granted)> done)
{
    request(Permission::speechRecognition, std::move(done));
}

void AudioPermissionService::request(Permission permission, std::function<void(bool granted)> done)
{
    const bool microphone = permission == Permission::microphone;
    Log::permissions().info(microphone ? u"Requesting microphone permission"_s
                                       : u"Requesting speech recognition permission"_s);
    const PermissionState held = microphone ? m_reading.microphone : m_reading.speechRecognition;
    // The system's question must not open behind another application's window.
    if (held == PermissionState::notDetermined && m_activator)
        m_activator();

    // Runs once, on the main thread, whichever thread the system answers on and however often.
    const QPointer<AudioPermissionService> self(this);
    auto finish = [self, microphone, done = std::move(done)](bool granted) {
        AudioPermissionService* service = self.data();
        if (!service)
            return;
        if (!service->m_reader) {
            // Nothing to read back: the answer is the state.
            Reading reading = service->m_reading;
            (microphone ? reading.microphone : reading.speechRecognition) =
                granted ? PermissionState::granted : PermissionState::denied;
            // Needed because refresh() does nothing without a reader; with one, this branch is
            // skipped and the reader decides the state.
            service->apply(reading);
        }
        service->refresh();
        if (microphone)
            Log::permissions().info(u"Microphone permission result: %1"_s, granted);
        else
            Log::permissions().info(u"Speech recognition permission result: %1"_s,
                                    Log::pub(PermissionStates::rawValue(service->m_reading.speechRecognition)));
        if (done)
            done(granted);
    };
    // Shared, because std::function may copy the answer callback and all copies must count as one.
    auto once = std::make_shared<std::atomic_bool>(false);
    auto answer = [self, once, finish = std::move(finish)](bool granted) mutable {
        // exchange() returns the earlier value: false for the first answer, true for later ones,
        // even when two threads answer together.
        if (once->exchange(true))
            return;
        AudioPermissionService* service = self.data();
        if (!service)
            return;
        // An answer given during the request on this thread runs `done` before request() returns.
        // From another thread it is queued, and Qt discards the queued call if the service is
        // destroyed first.
        if (QThread::currentThread() == service->thread())
            finish(granted);
        else
            QMetaObject::invokeMethod(service, [finish = std::move(finish), granted]() mutable { finish(granted); },
                                      Qt::QueuedConnection);
    };
    if (m_requester)
        m_requester(permission, std::move(answer));
    else
        answer(true);
}

void AudioPermissionService::ensureAccess(std::function<void(bool granted)> done)
{
    const QPointer<AudioPermissionService> self(this);
    // The last step: read the states afresh and answer.
    auto finish = [self, done](bool) {
        AudioPermissionService* service = self.data();
        if (!service)
            return;
        service->refresh();
        // The result comes from both refreshed states, not from the last answer, which covers one
        // permission only.
        if (done)
            done(service->allGranted());
    };
    // Speech recognition is asked only once the microphone's question has been answered, so the two
    // questions never show at the same time.
    auto askSpeech = [self, finish](bool) {
        AudioPermissionService* service = self.data();
        if (!service)
            return;
        // Runs after the microphone's answer has been applied, whatever it was: with the
        // microphone denied and speech undetermined, speech is still asked for, and `done` then
        // gets false.
        if (service->m_reading.speechRecognition == PermissionState::notDetermined)
            service->requestSpeechRecognition(finish);
        else
            finish(false);
    };
    if (m_reading.microphone == PermissionState::notDetermined)
        requestMicrophone(askSpeech);
    else
        askSpeech(false);
}

void AudioPermissionService::openPrivacySettings(const QString& anchor)
{
    Q_EMIT privacySettingsRequested(anchor);
    if (!m_settingsOpener)
        return;
    // A returned value is advice, meaning nothing was opened; an empty optional ends the call
    // silently.
    if (const std::optional<QString> advice = m_settingsOpener(anchor)) {
        Log::permissions().info(u"No settings to open for %1"_s, Log::pub(anchor));
        Q_EMIT privacySettingsUnavailable(anchor, *advice);
    }
}
