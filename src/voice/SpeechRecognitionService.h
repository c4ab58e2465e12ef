#pragma once

#include "app/AudioError.h"
#include "support/Clock.h"
#include "support/Task.h"
#include "voice/AudioCaptureEngine.h"
#include "voice/SpeechRecognizer.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioPermissionService;

// Push-to-talk transcription on this computer alone. Each recording checks both permissions, takes
// a recogniser that works on the device, captures audio through an engine that is kept warm between
// recordings, publishes the words as they come and hands back the final transcript when the
// recording ends. Main thread only; the engine's preparation and stops run on workers, and the
// recogniser's results are handed back to the main thread.
//
// Start, stop and the recogniser's results interleave at their waiting points: `sessionID` tags
// each session's results and its final wait so that nothing of an older session touches a newer
// one, and `startGeneration` lets a start find out after its warm-up that a stop or a cancel came
// meanwhile. A caller separates two starts by a stop, a cancel or the failure of the first start.
class SpeechRecognitionService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString partialTranscript READ partialTranscript NOTIFY partialTranscriptChanged)
    Q_PROPERTY(bool isEngineLive READ isEngineLive NOTIFY isEngineLiveChanged)

public:
    // Asked for the unique identifier of the preferred microphone at every start and every park.
    using DeviceSupplier = std::function<std::optional<QString>()>;
    // Receives one voice-log line (no recognised words ever go into one).
    using BreadcrumbWriter = std::function<void(const QString& line)>;
    // Plays the short sound after which the user starts talking.
    using StartSound = std::function<void()>;
    // The answer of start: the failure, or nothing when the start returned normally.
    using StartCompletion = std::function<void(std::optional<AudioError>)>;
    // The answer of stopRecording: the transcript, possibly empty.
    using StopCompletion = std::function<void(const QString& transcript)>;

    // Carries a prepared, running engine from the worker that prepared it back to the main thread.
    class EngineBox {
    public:
        explicit EngineBox(std::shared_ptr<AudioCaptureEngine> running) : engine(std::move(running)) {}
        std::shared_ptr<AudioCaptureEngine> engine;
    };

    // The background stop of a retired engine; its waiters run on the main thread once it finished.
    class EngineTeardown {
    public:
        bool isFinished() const { return m_finished; }
        // Runs `next` once the stop has finished (at once when it already has).
        void whenFinished(std::function<void()> next);
        void finish();

    private:
        bool m_finished = false;
        std::vector<std::function<void()>> m_waiters;
    };

    // How long a stop waits for the recogniser's final transcript.
    static constexpr std::chrono::milliseconds finalTranscriptWait{1200};
    // The tap's buffer size in frames.
    static constexpr int framesPerBuffer = 1024;

    // Without factories the service finds no recogniser and makes no engine; the composition root
    // installs the real ones.
    explicit SpeechRecognitionService(AudioPermissionService& permissions, QObject* parent = nullptr);
    ~SpeechRecognitionService() override;

    void setRecognizerFactory(SpeechRecognizerFactory factory) { m_recognizerFactory = std::move(factory); }
    void setEngineFactory(AudioCaptureEngineFactory factory) { m_engineFactory = std::move(factory); }
    // The clock of the final wait and of the warm-up times (the system clock when unset).
    void setClock(Clock& clock) { m_clock = &clock; }
    void setBreadcrumbWriter(BreadcrumbWriter writer) { m_breadcrumbs = std::move(writer); }
    void setStartSound(StartSound sound) { m_startSound = std::move(sound); }

    const DeviceSupplier& preferredDeviceUID() const { return m_preferredDeviceUID; }
    void setPreferredDeviceUID(DeviceSupplier supplier);

    bool isRecording() const { return m_isRecording; }
    QString partialTranscript() const { return m_partialTranscript; }
    bool isEngineLive() const { return m_isEngineLive; }
    // The recogniser's error description when recognition failed while recording and before any
    // words; cleared when the next session begins recording.
    const std::optional<QString>& lastFailureMessage() const { return m_lastFailureMessage; }

    // Starts a recording. `done` is called later on the main thread: with the failure, or with
    // nothing when recording began, was already under way, or was discarded because a stop or a
    // cancel came during the warm-up.
    void start(StartCompletion done);
    // Ends the recording; `done` is called later on the main thread with the final transcript (the
    // first of: the final result, a recogniser error, the wait's end, a new start).
    void stopRecording(StopCompletion done);
    // Drops the recording without a transcript.
    void cancel();

    // --- Internal state, read by tests ---
    std::int64_t sessionID() const { return m_sessionID; }
    std::int64_t startGeneration() const { return m_startGeneration; }
    QString latestTranscript() const { return m_latestTranscript; }
    bool hasReusableEngine() const { return m_reusableEngine != nullptr; }
    bool isAwaitingFinalTranscript() const { return static_cast<bool>(m_finalContinuation); }

    // --- The capture engine's life ---
    // Worker thread: binds `reuse` (or a new engine from `factory`) to the microphone `uid`, taps it
    // into `request` and starts it. Throws AudioError::captureFailed.
    static EngineBox prepareEngine(std::shared_ptr<AudioCaptureEngine> reuse, const std::optional<QString>& uid,
                                   std::shared_ptr<SpeechAudioRequest> request,
                                   const AudioCaptureEngineFactory& factory);
    // Stops `engine` and removes its tap on a worker; the handle tells when that has finished.
    std::shared_ptr<EngineTeardown> retireEngine(std::shared_ptr<AudioCaptureEngine> engine);
    // The parked engine when it was parked for `uid`; the slot is emptied either way.
    std::shared_ptr<AudioCaptureEngine> takeReusableEngine(const std::optional<QString>& uid);
    // Retires the live engine and keeps it for the next start on the same microphone.
    void parkEngine();
    void dropReusableEngine();

Q_SIGNALS:
    void isRecordingChanged(bool isRecording);
    void partialTranscriptChanged(const QString& partialTranscript);
    void isEngineLiveChanged(bool isEngineLive);
    void lastFailureMessageChanged();

private:
    using Continuation = std::function<void(const QString&)>;

    void breadcrumb(const QString& line) const;
    std::optional<QString> currentDeviceUID() const;
    Clock& clock() const;

    void checkPermissions(std::int64_t session, std::int64_t generation, StartCompletion done);
    void prepareRecording(std::int64_t session, std::int64_t generation, StartCompletion done);
    void engineReady(std::int64_t session, std::int64_t generation, std::shared_ptr<SpeechRecognizer> recognizer,
                     std::shared_ptr<SpeechAudioRequest> request, bool reused, Clock::Instant began,
                     TaskOutcome<EngineBox> outcome, StartCompletion done);
    void handleResult(std::int64_t session, const std::optional<QString>& text, bool isFinal,
                      const std::optional<QString>& error);
    void finishStop(std::int64_t session, const QString& transcript);
    void resumeFinalWait();
    void teardown();

    void setRecording(bool recording);
    void setPartialTranscript(const QString& text);
    void setEngineLive(bool live);
    void setLastFailureMessage(const std::optional<QString>& message);

    AudioPermissionService* m_permissions;
    DeviceSupplier m_preferredDeviceUID;
    SpeechRecognizerFactory m_recognizerFactory;
    AudioCaptureEngineFactory m_engineFactory;
    Clock* m_clock = nullptr;
    BreadcrumbWriter m_breadcrumbs;
    StartSound m_startSound;

    bool m_isRecording = false;
    QString m_partialTranscript;
    bool m_isEngineLive = false;
    std::optional<QString> m_lastFailureMessage;

    std::shared_ptr<AudioCaptureEngine> m_audioEngine;
    std::shared_ptr<SpeechAudioRequest> m_recognitionRequest;
    std::shared_ptr<SpeechRecognizer> m_recognizer;  // the recogniser of m_recognitionTask
    std::unique_ptr<SpeechRecognitionTask> m_recognitionTask;
    Continuation m_finalContinuation;
    std::unique_ptr<Clock::Timer> m_finalWaitTimer;
    QString m_latestTranscript;
    std::int64_t m_startGeneration = 0;
    std::int64_t m_sessionID = 0;
    std::shared_ptr<EngineTeardown> m_pendingTeardown;
    std::shared_ptr<AudioCaptureEngine> m_reusableEngine;
    std::optional<QString> m_reusableEngineDeviceUID;
};
