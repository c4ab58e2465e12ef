/*
 * Runs push-to-talk sessions, from a start request to the transcript handed to whoever stopped the
 * recording. A start passes through permissions, the choice of recogniser and a background engine
 * start; the engine's tap then feeds a shared request that the recogniser reads, and results come
 * back by way of the main thread. A session number and a start generation let late callbacks find
 * out that they are out of date. After a recording the engine is parked for reuse, and the next
 * start waits until its background stop has finished.
 */
#include "voice/SpeechRecognitionService.h"

#include "support/Log.h"
#include "support/MainThread.h"
#include "support/TextLimits.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QPointer>
#include <QtCore/QtGlobal>

using namespace Qt::StringLiterals;

namespace {

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

// Breadcrumbs carry the length of a transcript and not its words.
QString count(const QString& text) { return QString::number(TextLimits::characterCount(text)); }

// The monotonic clock keeps the figure right when the wall clock is changed; fractions are kept,
// so 1234.6 is logged as 1235ms.
double millisecondsSince(const Clock& clock, Clock::Instant began)
{
    return std::chrono::duration<double, std::milli>(clock.monotonicNow() - began).count();
}

// Answers a start from the event loop, never from inside the caller's own call.
void complete(const SpeechRecognitionService::StartCompletion& done, std::optional<AudioError> error)
{
    // The completion may be empty. An answer without an error does not prove that a recording
    // runs: a start discarded because the press ended early is answered in the same way.
    if (done)
        MainThread::post([done, error] { done(error); });
}

}  // namespace

// MARK: - EngineTeardown

void SpeechRecognitionService::EngineTeardown::whenFinished(std::function<void()> next)
{
    // With the stop already finished, `next` runs inside this call. There is no lock, so this and
    // finish must be called on the same thread.
    if (m_finished)
        next();
    else
        m_waiters.push_back(std::move(next));
}

void SpeechRecognitionService::EngineTeardown::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // The list is moved out before the walk, and m_finished is already set, so a waiter that calls
    // whenFinished runs its callback at once and does not grow the list being walked.
    std::vector<std::function<void()>> waiters = std::move(m_waiters);
    m_waiters.clear();
    for (const auto& waiter : waiters)
        waiter();
}

// MARK: - Life

SpeechRecognitionService::SpeechRecognitionService(AudioPermissionService& permissions, QObject* parent)
    : QObject(parent), m_permissions(&permissions)
{
}

SpeechRecognitionService::~SpeechRecognitionService()
{
    // The continuation that resumeFinalWait posts runs after this object is gone: its weak handle
    // is then null, so finishStop is skipped and only the caller's completion gets the words.
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    m_recognitionTask.reset();
    if (m_recognitionRequest)
        m_recognitionRequest->endAudio();
    // A stop still waiting gets the words so far.
    resumeFinalWait();
}

void SpeechRecognitionService::setPreferredDeviceUID(DeviceSupplier supplier)
{
    m_preferredDeviceUID = std::move(supplier);
}

// The supplier is asked anew at each call, so a changed choice is seen at the next one. No value,
// or no supplier, stands for the default input.
std::optional<QString> SpeechRecognitionService::currentDeviceUID() const
{
    return m_preferredDeviceUID ? m_preferredDeviceUID() : std::nullopt;
}

Clock& SpeechRecognitionService::clock() const { return m_clock ? *m_clock : Clock::system(); }

void SpeechRecognitionService::breadcrumb(const QString& line) const
{
    if (m_breadcrumbs)
        m_breadcrumbs(line);
}

// MARK: - Start

void SpeechRecognitionService::start(StartCompletion done)
{
    breadcrumb(u"start requested (isRecording="_s + boolText(m_isRecording) + u')');
    if (m_isRecording) {
        complete(done, std::nullopt);
        return;
    }
    // The generation is only read here; stopRecording and cancel raise it. If this start reads 4
    // and the key is released during warm-up, the count becomes 5 and engineReady discards the
    // engine.
    const std::int64_t generation = m_startGeneration;
    // A stop still waiting for its transcript gets the words so far; this session owns the state now.
    resumeFinalWait();
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    m_recognitionTask.reset();
    const std::int64_t session = ++m_sessionID;
    // Must come after resumeFinalWait, which copies the old words for the earlier stop. That
    // stop's continuation runs later, finds a newer session number and leaves this session's state
    // alone.
    m_latestTranscript.clear();
    setPartialTranscript(QString());

    if (!m_pendingTeardown) {
        checkPermissions(session, generation, std::move(done));
        return;
    }
    // The parked engine may be taken again only once its background stop has finished.
    const Clock::Instant began = clock().monotonicNow();
    // The local pointer keeps the handle alive through the call: if the stop has already finished,
    // the waiter runs inside whenFinished and resets m_pendingTeardown.
    const std::shared_ptr<EngineTeardown> teardown = m_pendingTeardown;
    // The callbacks read their weak handle once: the object cannot go between the check and the use
    // on this thread.
    const QPointer<SpeechRecognitionService> weak(this);
    teardown->whenFinished([weak, session, generation, began, done = std::move(done)]() mutable {
        SpeechRecognitionService* self = weak.data();
        if (!self)
            return;
        self->m_pendingTeardown.reset();
        self->breadcrumb(QString::asprintf("prior teardown awaited %.0fms", millisecondsSince(self->clock(), began)));
        self->checkPermissions(session, generation, std::move(done));
    });
}

void SpeechRecognitionService::checkPermissions(std::int64_t session, std::int64_t generation, StartCompletion done)
{
    breadcrumb(u"session "_s + QString::number(session) + u": checking permissions"_s);
    const QPointer<SpeechRecognitionService> weak(this);
    // The answer may come after the service is gone, hence the weak handle; the start's completion
    // is then not called.
    m_permissions->ensureAccess([weak, session, generation, done = std::move(done)](bool granted) mutable {
        SpeechRecognitionService* self = weak.data();
        if (!self)
            return;
        if (granted) {
            self->prepareRecording(session, generation, std::move(done));
            return;
        }
        const AudioPermissionService& permissions = *self->m_permissions;
        self->breadcrumb(u"session "_s + QString::number(session) + u": PERMISSIONS REFUSED mic="_s +
                         PermissionStates::rawValue(permissions.microphone()) + u" speech="_s +
                         PermissionStates::rawValue(permissions.speechRecognition()));
        // With the microphone granted, the refusal can only concern speech recognition. Otherwise
        // the microphone is reported, restriction before denial, so that each case gets its own
        // error.
        if (permissions.microphone() == PermissionState::granted)
            complete(done, permissions.speechRecognitionRestricted() ? AudioError::speechRecognitionRestricted()
                                                                     : AudioError::speechRecognitionPermissionDenied());
        else if (permissions.microphoneRestricted())
            complete(done, AudioError::microphoneRestricted());
        else if (permissions.microphone() == PermissionState::denied)
            complete(done, AudioError::microphonePermissionDenied());  // the sound server refused us
        else
            complete(done, AudioError::microphoneNotFound());  // nothing refused: no microphone to ask
    });
}

void SpeechRecognitionService::prepareRecording(std::int64_t session, std::int64_t generation, StartCompletion done)
{
    const QString prefix = u"session "_s + QString::number(session);
    std::shared_ptr<SpeechRecognizer> recognizer;
    if (m_recognizerFactory)
        recognizer = m_recognizerFactory();
    // The recogniser is checked before takeReusableEngine empties the slot, so a start refused
    // here leaves the parked engine in place for the next one.
    if (!recognizer || !recognizer->isAvailable()) {
        breadcrumb(prefix + u": RECOGNIZER UNAVAILABLE"_s);
        complete(done, AudioError::speechRecognizerUnavailable());
        return;
    }
    if (!recognizer->supportsOnDeviceRecognition()) {
        breadcrumb(prefix + u": NO ON-DEVICE RECOGNITION, refused server recognition"_s);
        complete(done, AudioError::onDeviceRecognitionUnavailable());
        return;
    }
    auto request = std::make_shared<SpeechAudioRequest>();
    request->reportsPartialResults = true;
    // Goes with the check above: a recogniser without on-device support has been turned away, and
    // the request itself also demands it.
    request->requiresOnDeviceRecognition = true;

    const std::optional<QString> uid = currentDeviceUID();
    std::shared_ptr<AudioCaptureEngine> taken = takeReusableEngine(uid);
    const bool reused = taken != nullptr;
    const Clock::Instant began = clock().monotonicNow();
    // The worker gets copies of what it needs, the device identifier and the factory included, and
    // touches no member of the service. Members are used again only in the completion, which goes
    // on to engineReady.
    Task::start(
        this,
        [taken = std::move(taken), uid, request, factory = m_engineFactory](std::stop_token) {
            return prepareEngine(taken, uid, request, factory);
        },
        [this, session, generation, recognizer, request, reused, began,
         done = std::move(done)](TaskOutcome<EngineBox> outcome) mutable {
            engineReady(session, generation, std::move(recognizer), std::move(request), reused, began,
                        std::move(outcome), std::move(done));
        });
}

void SpeechRecognitionService::engineReady(std::int64_t session, std::int64_t generation,
                                           std::shared_ptr<SpeechRecognizer> recognizer,
                                           std::shared_ptr<SpeechAudioRequest> request, bool reused,
                                           Clock::Instant began, TaskOutcome<EngineBox> outcome, StartCompletion done)
{
    // prepareEngine reports failure by throwing. Its AudioError is passed on as it is, and any
    // other exception becomes captureFailed. A parked engine that failed has already left the
    // slot, so the next start builds a new one.
    if (!outcome.succeeded()) {
        std::optional<AudioError> error = AudioError::captureFailed();
        try {
            std::rethrow_exception(outcome.error());
        } catch (const AudioError& thrown) {
            error = thrown;
        } catch (...) {
        }
        complete(done, error);
        return;
    }
    std::shared_ptr<AudioCaptureEngine> engine = std::move(outcome.value().engine);
    const QString prefix = u"session "_s + QString::number(session);
    breadcrumb(QString::asprintf("session %lld: engine started in %.0fms (%s)", static_cast<long long>(session),
                                 millisecondsSince(clock(), began), reused ? "reused" : "cold"));

    if (m_startGeneration != generation) {
        // The press ended during the warm-up: the engine is stopped and not kept.
        breadcrumb(prefix + u": DISCARDED (released during warm-up)"_s);
        // The returned handle is not stored: this engine is not offered for reuse, so the next
        // start need not wait for its stop.
        retireEngine(std::move(engine));
        request->endAudio();
        Log::audio().info(u"Push-to-talk released before engine start; discarded");
        complete(done, std::nullopt);
        return;
    }

    m_audioEngine = std::move(engine);
    setEngineLive(true);
    // Called only when the engine has started and the start is still wanted, so a press released
    // during warm-up does not trigger it.
    if (m_startSound)
        m_startSound();
    // The tap has been appending to this same request since prepareEngine started the engine,
    // before the recogniser is attached below.
    m_recognitionRequest = request;
    m_latestTranscript.clear();
    setPartialTranscript(QString());
    setLastFailureMessage(std::nullopt);
    setRecording(true);
    Log::audio().notice(u"Push-to-talk recording started (session %1)", static_cast<qint64>(m_sessionID));

    const QPointer<SpeechRecognitionService> self(this);
    // Held in a member so that the recogniser outlives this call while its task runs.
    m_recognizer = std::move(recognizer);
    m_recognitionTask = m_recognizer->recognize(request, [self, session](const SpeechRecognizer::Result& result) {
        // The recogniser's thread: take the values and hand them to the main thread.
        MainThread::post([self, session, text = result.text, isFinal = result.isFinal, error = result.error] {
            if (SpeechRecognitionService* service = self.data())
                service->handleResult(session, text, isFinal, error);
        });
    });
    complete(done, std::nullopt);
}

void SpeechRecognitionService::handleResult(std::int64_t session, const std::optional<QString>& text, bool isFinal,
                                            const std::optional<QString>& error)
{
    // Results of an earlier session are dropped. Stopping does not change the number, so the final
    // result that arrives after a stop is still accepted.
    if (session != m_sessionID)
        return;
    if (text) {
        m_latestTranscript = *text;
        // After a stop, new text still improves the transcript the waiting stop will receive, but
        // it is no longer published as a partial one.
        if (m_isRecording)
            setPartialTranscript(*text);
    }
    const QString prefix = u"session "_s + QString::number(session);
    if (error) {
        breadcrumb(prefix + u": recognizer error while isRecording="_s + boolText(m_isRecording) + u", chars="_s +
                   count(m_latestTranscript) + u": "_s + *error);
        // The message is set only when nothing has been heard. An error after some words just ends
        // the wait, and those words are returned.
        if (m_isRecording && m_latestTranscript.isEmpty()) {
            setLastFailureMessage(*error);
            Log::audio().error(u"Speech recognition failed: %1", Log::pub(*error));
        }
        // Does nothing while recording, since only stopRecording sets a continuation to resume.
        resumeFinalWait();
    } else if (isFinal) {
        breadcrumb(prefix + u": final result, chars="_s + count(m_latestTranscript));
        resumeFinalWait();
    }
}

// MARK: - Stop and cancel

void SpeechRecognitionService::stopRecording(StopCompletion done)
{
    // Raised even when nothing is recording yet, because this is how a start still warming up
    // learns that the press has ended.
    ++m_startGeneration;
    // During warm-up the transcript is empty, as start cleared it. While an earlier stop is
    // waiting, or after it has completed, this returns that session's words.
    if (!m_isRecording) {
        breadcrumb(u"stop: not recording (early), returning "_s + count(m_latestTranscript) + u" chars"_s);
        if (done)
            MainThread::post([done, transcript = m_latestTranscript] { done(transcript); });
        return;
    }
    setRecording(false);
    Log::audio().notice(u"Push-to-talk recording stopped (session %1, %2 chars so far)",
                        static_cast<qint64>(m_sessionID), static_cast<qint64>(TextLimits::characterCount(m_latestTranscript)));
    setEngineLive(false);
    // Parked now and not when the transcript arrives, so that the microphone is already being
    // stopped while the recogniser finishes.
    parkEngine();
    // The recogniser now works towards its final result.
    if (m_recognitionRequest)
        m_recognitionRequest->endAudio();

    const std::int64_t session = m_sessionID;
    const QPointer<SpeechRecognitionService> self(this);
    // finishStop runs before the caller's completion, so a caller that starts again from there
    // finds the old session cleaned up. The completion is called even if the service has gone.
    m_finalContinuation = [self, session, done = std::move(done)](const QString& transcript) {
        if (SpeechRecognitionService* service = self.data())
            service->finishStop(session, transcript);
        if (done)
            done(transcript);
    };
    // Limits the wait: without a final result or an error in that time, the stop is answered with
    // the words so far. If the wait is already over, resumeFinalWait finds no continuation; the
    // session check keeps an old timer from cutting short a newer session's wait.
    m_finalWaitTimer = clock().startTimer(finalTranscriptWait, [self, session] {
        if (SpeechRecognitionService* service = self.data(); service && service->m_sessionID == session)
            service->resumeFinalWait();
    });
}

void SpeechRecognitionService::finishStop(std::int64_t session, const QString& transcript)
{
    const QString prefix = u"stop: session "_s + QString::number(session);
    if (session != m_sessionID) {
        // A newer session has begun and owns the state.
        breadcrumb(prefix + u" superseded; skipping teardown, returning "_s + count(transcript) + u" chars"_s);
        return;
    }
    teardown();
    // An empty transcript may mean that the engine delivered no usable sound, so the next start
    // builds a new one. m_pendingTeardown stays set, and that start still waits for the old engine
    // to stop.
    if (transcript.isEmpty()) {
        dropReusableEngine();
        breadcrumb(prefix + u" was silent — discarding reusable engine for a cold rebind"_s);
    }
    breadcrumb(prefix + u" complete, returning "_s + count(transcript) + u" chars"_s);
}

void SpeechRecognitionService::resumeFinalWait()
{
    if (!m_finalContinuation)
        return;
    // A final result, an error, the timer, a new start and the destructor may each get here, so
    // the continuation is taken out and runs at most once. The member is set to null explicitly
    // because a moved-from std::function has no specified content.
    Continuation continuation = std::move(m_finalContinuation);
    m_finalContinuation = nullptr;
    // The waiting stop goes on from the event loop, after the code that resumed it has run.
    MainThread::post([continuation = std::move(continuation), transcript = m_latestTranscript] {
        continuation(transcript);
    });
}

void SpeechRecognitionService::cancel()
{
    // Raised before the check, so that a start still warming up is discarded too. A stop that
    // waits for its transcript is not disturbed, because recording is already off by then.
    ++m_startGeneration;
    if (!m_isRecording)
        return;
    Log::audio().info(u"Push-to-talk recording cancelled");
    setRecording(false);
    m_latestTranscript.clear();
    setPartialTranscript(QString());
    resumeFinalWait();
    teardown();
}

void SpeechRecognitionService::teardown()
{
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    m_recognitionTask.reset();
    m_recognitionRequest.reset();
    // After stopRecording the engine is already parked and not live, so this and parkEngine change
    // nothing; on the cancel path they do the work.
    setEngineLive(false);
    parkEngine();
    setPartialTranscript(QString());
}

// MARK: - The capture engine

SpeechRecognitionService::EngineBox SpeechRecognitionService::prepareEngine(
    std::shared_ptr<AudioCaptureEngine> reuse, const std::optional<QString>& uid,
    std::shared_ptr<SpeechAudioRequest> request, const AudioCaptureEngineFactory& factory)
{
    // Runs on the worker. A reused engine takes precedence; an empty factory, or one that returns
    // null, ends in captureFailed.
    std::shared_ptr<AudioCaptureEngine> engine = reuse ? std::move(reuse) : (factory ? factory() : nullptr);
    if (!engine)
        throw AudioError::captureFailed();
    // Without an identifier nothing is selected, so a reused engine keeps the selection it had. A
    // failed selection is only logged and recording goes on.
    if (uid && engine->selectDevice(*uid) == AudioCaptureEngine::DeviceChoice::failed)
        qWarning("Zaravel: could not select the chosen microphone; using default");
    // A rate of zero or less means there is no usable input, and the attempt ends before a tap is
    // installed.
    if (engine->inputFormat().sampleRate <= 0)
        throw AudioError::captureFailed();
    // Installed before the start so that the first buffers are not lost. The tap shares ownership
    // of the request, which therefore lives until the tap is removed, even after teardown has let
    // go of it.
    engine->installTap(framesPerBuffer, [request](const AudioBuffer& buffer) { request->append(buffer); });
    if (!engine->start()) {
        engine->removeTap();
        throw AudioError::captureFailed();
    }
    return EngineBox(std::move(engine));
}

std::shared_ptr<SpeechRecognitionService::EngineTeardown> SpeechRecognitionService::retireEngine(
    std::shared_ptr<AudioCaptureEngine> engine)
{
    auto handle = std::make_shared<EngineTeardown>();
    // The worker holds its own reference, so the engine lives until its stop has returned. The tap
    // is removed only after the stop, and the handle is finished whatever the outcome was.
    Task::start(
        this,
        [engine = std::move(engine)](std::stop_token) {
            engine->stop();
            engine->removeTap();
        },
        [handle](TaskOutcome<void>) { handle->finish(); });
    return handle;
}

std::shared_ptr<AudioCaptureEngine> SpeechRecognitionService::takeReusableEngine(const std::optional<QString>& uid)
{
    // Two missing identifiers compare equal, so an engine parked for the default input matches a
    // start for the default input. An engine parked under "usb-1" does not match it: null is
    // returned. The slot is emptied in both cases, so an engine is never handed out twice.
    std::shared_ptr<AudioCaptureEngine> taken = m_reusableEngineDeviceUID == uid ? m_reusableEngine : nullptr;
    m_reusableEngine.reset();
    return taken;
}

void SpeechRecognitionService::parkEngine()
{
    if (!m_audioEngine)
        return;
    // A copy goes to the background stop and the original to the slot, so for a while both refer
    // to one engine. Taking it before the handle has finished would let the late stop end the new
    // recording.
    m_pendingTeardown = retireEngine(m_audioEngine);
    m_reusableEngine = std::move(m_audioEngine);
    m_audioEngine.reset();
    m_reusableEngineDeviceUID = currentDeviceUID();
}

void SpeechRecognitionService::dropReusableEngine()
{
    // A background stop still running has its own reference, so letting go here does not destroy
    // the engine in the middle of it.
    m_reusableEngine.reset();
    m_reusableEngineDeviceUID.reset();
}

// MARK: - Observable state

void SpeechRecognitionService::setRecording(bool recording)
{
    // This setter and those below signal only a real change, and store the value first, so that a
    // slot reading the property sees the new one.
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged(recording);
}

void SpeechRecognitionService::setPartialTranscript(const QString& text)
{
    if (m_partialTranscript == text)
        return;
    m_partialTranscript = text;
    Q_EMIT partialTranscriptChanged(text);
}

void SpeechRecognitionService::setEngineLive(bool live)
{
    if (m_isEngineLive == live)
        return;
    m_isEngineLive = live;
    Q_EMIT isEngineLiveChanged(live);
}

void SpeechRecognitionService::setLastFailureMessage(const std::optional<QString>& message)
{
    // Two absent messages compare equal, so clearing one that is not set emits nothing. The signal
    // carries no value, and listeners have to read the message themselves.
    if (m_lastFailureMessage == message)
        return;
    m_lastFailureMessage = message;
    Q_EMIT lastFailureMessageChanged();
}
