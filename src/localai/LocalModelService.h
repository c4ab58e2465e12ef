#pragma once

#include "localai/ModelDigestPins.h"
#include "localai/RuntimeListener.h"
#include "localai/RuntimeProcessRecord.h"
#include "support/Task.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class Clock;
class EgressSession;
class RuntimeLog;
class SettingsStore;

// The local model runtime, a separate program that serves models over HTTP on the loopback
// address: finding it, downloading and verifying it, starting and restarting it, choosing and
// pulling a model that fits this computer, pinning model fingerprints and adding the image model.
// One per process, built by the application state; it lives on the main thread.
//
// Threads. The observable state (phase, integrity warning, pins, image-model state, the child
// process) is owned by the main thread and changes only there, each setter notifying only on a real
// change. The operations that wait on the network, the clock or a child process are blocking
// functions that take a stop token and run on a worker (the setup task, the restart task, the image
// model's task); they hop to the main thread for every state change. A stopped token ends them with
// CancelledError at their next check.
class LocalModelService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QProcess* serveProcess READ serveProcess NOTIFY serveProcessChanged)

public:
    // Where the runtime stands. `percent` belongs to the two downloads (absent until the first
    // progress report), `model` to ready and `message` to failed.
    struct Phase {
        enum class Kind { downloadingRuntime, downloadingModel, ready, failed, unknown, notSetUp, startingRuntime };
        Kind kind = Kind::unknown;
        std::optional<int> percent;
        QString model;
        QString message;

        static Phase ready(QString model) { return {Kind::ready, std::nullopt, std::move(model), {}}; }
        static Phase failed(QString message) { return {Kind::failed, std::nullopt, {}, std::move(message)}; }
        static Phase downloadingRuntime(std::optional<int> percent = std::nullopt)
        {
            return {Kind::downloadingRuntime, percent, {}, {}};
        }
        static Phase downloadingModel(std::optional<int> percent = std::nullopt)
        {
            return {Kind::downloadingModel, percent, {}, {}};
        }
        static Phase of(Kind kind) { return {kind, std::nullopt, {}, {}}; }
        // Downloading the runtime or a model, or starting the runtime.
        bool isBusy() const
        {
            return kind == Kind::downloadingRuntime || kind == Kind::downloadingModel || kind == Kind::startingRuntime;
        }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Where the runtime's image model stands. `message` belongs to failed and is meant for the user.
    struct VisionSidecarState {
        enum class Kind { notOffered, available, downloading, installed, failed };
        Kind kind = Kind::notOffered;
        QString message;

        static VisionSidecarState of(Kind kind) { return {kind, {}}; }
        static VisionSidecarState failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const VisionSidecarState&, const VisionSidecarState&) = default;
    };

    // The pinned release of the runtime this build downloads. Empty digests mean "not configured":
    // the download is refused with a sentence that says so, and a runtime already installed is used.
    struct RuntimeRelease {
        QString version;             // "0.34.0"
        QUrl archiveUrl;             // https address of the release archive (a gzip-compressed tar)
        QString archiveSha256;       // lower-case hexadecimal SHA-256 of the archive
        QString executableSha256;    // lower-case hexadecimal SHA-256 of the unpacked executable
        QString executableMember;    // the executable's path inside the archive ("bin/ollama")
        qint64 maximumArchiveBytes;  // a larger download is refused while it arrives
        bool isConfigured() const { return !archiveSha256.isEmpty() && !executableSha256.isEmpty(); }
        // The most bytes the archive may unpack to: four times the largest archive accepted (a
        // release's libraries compress to about a third), so one setting bounds both.
        qint64 maximumUnpackedBytes() const
        {
            constexpr qint64 ratio = 4;
            return maximumArchiveBytes > std::numeric_limits<qint64>::max() / ratio
                       ? std::numeric_limits<qint64>::max()
                       : std::max<qint64>(maximumArchiveBytes, 0) * ratio;
        }
    };

    // Everything the service reads of this computer, and the runtime's address; the application
    // uses system(), tests point it at temporary folders, a loopback fake runtime and fixed facts.
    struct Environment {
        quint64 physicalMemory = 0;
        bool appleSilicon = false;
        // The runtime's HTTP interface ("http://localhost:11434") and the address it is told to
        // listen on through its host variable ("127.0.0.1:11434"); both name the same port.
        QUrl runtimeBaseUrl;
        QString runtimeListenAddress;
        // Runtimes installed on this computer, searched in order before the managed copy.
        QStringList runtimePlaces;
        // The folders of the user's PATH, searched in order for "ollama" after the managed copy
        // (only absolute folders count).
        QStringList searchPath;
        // The application's data folder (the XDG data folder): the managed runtime lives under
        // "Zaravel/runtime", the pins in "Zaravel/model-pins.json".
        QString dataFolder;
        // The user's home folder: the runtime's identity key is ".ollama/id_ed25519" under it.
        QString homeFolder;
        // Free bytes on the home volume; nothing when unknown or 0.
        std::function<std::optional<qint64>()> freeSpace;
        // The user id owning the socket that listens on the runtime's port, when one is found.
        std::function<std::optional<uint>()> listenerOwner;
        uint currentUser = 0;
        // The login definitions file whose UID_MIN separates system accounts from regular users.
        QString loginDefinitionsPath = QString::fromUtf16(RuntimeListener::systemLoginDefinitions);
        // Launched with "--simulate-fresh-setup".
        bool simulateFreshSetup = false;
        // Check the installed models once at construction (off in the application's unit-test host).
        bool refreshAtStart = true;
        Clock* clock = nullptr;  // the system clock when none
        RuntimeRelease release;
        // Makes the session of one runtime download; AppNetwork::makeSession(aiSetup) when none.
        std::function<std::shared_ptr<EgressSession>()> makeDownloadSession;
        // Writes one line to the setup log ("local-ai-setup.log"); nothing is written when none.
        std::function<void(const QString&)> breadcrumb;
        // Where that log is, as the user is told when the runtime fails; empty when unknown.
        QString setupLogPath;
        // Where the runtime's own output is kept ("local-ai-runtime.log" beside the setup log),
        // started afresh at each start of a runtime; nothing is kept on disk when empty.
        QString runtimeLogPath;

        // This computer, as the application sees it.
        static Environment system();
    };

    // `session` carries the service's requests to the runtime's HTTP interface (feature aiSetup,
    // no personal data).
    LocalModelService(SettingsStore& settings, std::shared_ptr<EgressSession> session,
                      Environment environment = Environment::system(), QObject* parent = nullptr);
    ~LocalModelService() override;

    const Environment& environment() const { return m_environment; }
    // Test seam: the free-space query of the environment.
    void setFreeSpace(std::function<std::optional<qint64>()> freeSpace) { m_environment.freeSpace = std::move(freeSpace); }

    // ---- Observable state (main thread) ------------------------------------------------------

    // Readable from any thread: a turn's worker waits on it while the main thread sets it.
    Phase phase() const;
    void setPhase(Phase phase);

    // A warning for the views: a removed runtime or a changed model fingerprint.
    std::optional<QString> integrityWarning() const;
    void setIntegrityWarning(std::optional<QString> warning);

    ModelDigestPins modelPins() const;
    void setModelPins(ModelDigestPins pins);

    const VisionSidecarState& visionSidecar() const { return m_visionSidecar; }
    void setVisionSidecar(VisionSidecarState state);

    // Run when the runtime's image model has been installed.
    const std::function<void()>& onVisionSidecarInstalled() const { return m_onVisionSidecarInstalled; }
    void setOnVisionSidecarInstalled(std::function<void()> callback);

    // The runtime child process this service started, or null; it runs in a process group of its own.
    QProcess* serveProcess() const { return m_serveProcess.get(); }
    // Takes ownership of `process` (null: none), whose output goes to `log` (none: not kept); a
    // previous process is released, not ended.
    void setServeProcess(std::unique_ptr<QProcess> process, std::shared_ptr<RuntimeLog> log = {});
    // Ends the started runtime, and the one adopted from an earlier run: SIGTERM to its process
    // group, then SIGKILL when it has not ended within `grace`; clears serveProcess and removes the
    // record of the runtime. Main thread.
    void stopRuntime(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // Whether a runtime an earlier run of Lumaret started was found running and taken as this
    // run's own, to be ended at quit. Any thread.
    bool hasAdoptedRuntime() const
    {
        const std::lock_guard lock(m_recordMutex);
        return m_adoptedRuntime.has_value();
    }
    // The started runtime goes on, but writes nothing more to the logs on disk: not its output to
    // its own log, nor its lines or its end to the setup log. Delete All Local Data calls this
    // before it removes those logs, so that they are not written again. Main thread.
    void forgetRuntimeLogs();

    // ---- Manager (main thread) ---------------------------------------------------------------

    // Starts the runtime again when the settings point at it and a model is configured; never fails
    // its caller. `done` runs on the main thread once the phase is settled.
    void restartIfConfigured(std::function<void()> done = {});
    // Starts the setup as a task (the simulated one with "--simulate-fresh-setup"); ignored while
    // the phase is busy, so two setups never run at once.
    void startSetup();
    // Stops a running setup; a busy phase becomes notSetUp.
    void cancelSetup();
    bool isSetupRunning() const { return m_setupTask.isValid() && !m_setupTask.isFinished(); }
    // Downloads the image model when it is offered or its last download failed.
    void installVisionSidecar();

    // How a setup started now would come by the runtime that runs the model, as far as can be told
    // before it starts: a runtime installed on this computer (a copy Lumaret installed counts only
    // while the build can check it), the build's verified download, or neither (the user installs
    // one first). A few file checks; main thread or any.
    enum class RuntimeOffer { installed, download, none };
    RuntimeOffer runtimeOffer() const;
    // The address the chat settings get for the runtime: its HTTP interface with "/v1"
    // ("http://localhost:11434/v1" on this computer).
    QString chatBaseURL() const;
    // Points the chat settings at `model` on the runtime (address, model and provider name), as a
    // finished setup does.
    void useModelForChat(const QString& model);

    // ---- Blocking operations (a worker thread; CancelledError when `stop` fires) -------------

    // Asks the runtime for its models; sets ready, or notSetUp unless a busy phase is shown. While a
    // setup runs or a busy phase is shown, the phase is left to the setup.
    void refreshPhase(std::stop_token stop);
    // The model to serve: the recommended one when installed, else the first installed one.
    std::optional<QString> pickInstalledModel(std::stop_token stop);
    // Sets the image model's offer from the installed models, the phase and this computer.
    void refreshVisionSidecarOffer(std::stop_token stop);
    // The body of restartIfConfigured.
    void restartIfConfiguredNow(std::stop_token stop);
    // The setup road; every error ends in the phase (failed, or notSetUp when cancelled).
    void runSetup(std::stop_token stop);
    // The simulated setup's progress, then ready with the recommended model.
    void runSimulatedSetup(std::stop_token stop);
    bool isRecommendedModelInstalled(std::stop_token stop);

    // Whether any server answers the runtime's model list within 2 seconds.
    bool isServerUp(std::stop_token stop);
    // Probes up to `attempts` times, 0.5 s apart; ProviderError networkTimeout when none answers.
    // When the runtime this service started last ends and no server answers, the wait ends at
    // once with a LocalSetupError that says so, quotes its last line and says where its log is.
    void waitForServer(int attempts, std::stop_token stop);
    // Waits up to identityKeyWait for the runtime's identity key to appear (the runtime makes it
    // as it starts, and may answer a moment before it is on disk); whether it is there.
    bool waitForIdentityKey(std::stop_token stop);
    // Whether the server on the runtime's port may be used: the service's own child, or a socket
    // owned by this user. Another user's listener is refused.
    bool isListenerTrusted() const;
    // The first executable among the runtime places, then the managed copy, then "ollama" in the
    // folders of the search path; only a regular file (or a link to one) that this user may run
    // counts. Nothing when none.
    std::optional<QString> findRuntime() const;
    // Checks the executable at launch, starts it as the service's child and stores it in
    // serveProcess; its output goes to the runtime log, started afresh. The child ends when this
    // process ends, however it ends, and is named in the runtime record. Throws the launch-check
    // failure or the launch error.
    void startRuntime(const QString& executable, std::stop_token stop);
    // Takes the runtime named in the runtime record as this run's own when that very process
    // (same number, start time and boot, whatever program it runs now) still runs as this user and
    // holds the socket listening on the runtime's port; a record that names no such process is
    // removed, with a log line that says why, and the process that has its number now is left
    // alone. A runtime the user or the system started is never named there, and so is never taken.
    // Whether one was taken.
    bool adoptLeftRuntime(std::stop_token stop);
    // Ends the runtime this service started, without holding the main thread: SIGTERM to its
    // process group, SIGKILL when it has not ended within `grace` on the service's clock (or the
    // user cancelled meanwhile), and returns once its end has reached the main thread. Nothing to do
    // without a runtime of ours. Throws when even the kill did not end it within a few seconds.
    void endRuntime(std::stop_token stop, std::chrono::milliseconds grace = std::chrono::seconds(3));
    // The managed copy must still match its pinned digest (deleted and refused otherwise); a
    // runtime this computer already had is started as it is.
    void verifyRuntimeAtLaunch(const QString& executable, std::stop_token stop);
    // The installed runtime, or the pinned release downloaded, checked and unpacked.
    QString ensureRuntime(std::stop_token stop);

    // The names of the installed local models; nothing when the runtime cannot be asked.
    std::optional<QStringList> installedModels(std::stop_token stop);
    bool isModelInstalled(const QString& model, std::stop_token stop);
    // Pulls `model` with progress in the phase; throws on an error line or a broken transfer.
    void pullModel(const QString& model, std::stop_token stop);
    // Pulls the image model; true when the runtime lists it afterwards. Never throws but
    // CancelledError.
    bool pullVisionSidecar(const QString& model, std::stop_token stop);
    // Pins the fingerprint of every new local model and warns about a changed one.
    void verifyModelFingerprints(std::stop_token stop);

    // ---- Catalogue and machine facts ---------------------------------------------------------

    // The image model the runtime can add.
    static QString visionSidecarModel();
    // The model suggested for a computer with `physicalMemory` bytes (counted in units of 2^30).
    static QString recommendedModel(quint64 physicalMemory, bool appleSilicon);
    // The recommendation for this computer.
    QString recommendedModel() const;
    // The download size in bytes of a model (5 GiB for a model the catalogue does not know).
    static qint64 downloadSize(const QString& model);
    // The first model of the disk ladder, from `recommended` down, that fits `freeBytes` with 2 GiB
    // to spare; nothing when none does.
    static std::optional<QString> modelsByDiskSize(const QString& recommended, qint64 freeBytes);
    // The model to install; LocalSetupError when nothing fits the disk.
    QString pickModelForDisk() const;
    std::optional<qint64> freeDiskSpace() const;
    static bool hasIdentityKey(const QString& homeFolder);
    // The runtime's identity key under `homeFolder` (".ollama/id_ed25519").
    static QString identityKeyPath(const QString& homeFolder);
    // How long the setup waits for the identity key of a runtime it started.
    static constexpr std::chrono::milliseconds identityKeyWait{5000};
    // The sentence for a failed pull: what the runtime said, and what to do about it.
    static QString pullFailureMessage(const QString& errorText, const QString& model);
    // Whether a model name names a model that runs in the runtime maker's cloud.
    static bool isCloudModel(const QString& name);
    // Whether an address names the local runtime (a loopback host and port 11434).
    static bool isLocalRuntimeURL(const QString& text);
    // The names of the models held on the server, in the answer's order.
    static QStringList localModelNames(const QList<QJsonObject>& models);

    // ---- Runtime files -------------------------------------------------------------------------

    // The managed runtime's executable, and the folder it was unpacked into.
    QString managedRuntimePath() const;
    QString managedRuntimeFolder() const;
    // "Zaravel/model-pins.json" under the data folder.
    QString modelPinsFilePath() const;
    // "Zaravel/runtime-process.json" under the data folder: the runtime this service started last.
    QString runtimeRecordFilePath() const;
    // The sentence for a runtime this service started that ended before its server answered:
    // which program, its last line quoted (`lastLine`, left out when empty) and where its log is
    // (`logPath`, left out when empty).
    static QString runtimeEndedMessage(const QString& program, const QString& lastLine, const QString& logPath);
    // The sentence for a runtime that was ended at once because its record could not be written to
    // `recordPath`: a full disk is named as such, any other cause in the system's words.
    static QString runtimeNotRecordedMessage(const QString& recordPath, const RuntimeProcessRecord::WriteFailure& failure);
    // The line of a chunk of the runtime's error stream worth copying to the setup log, already
    // prefixed with "runtime: " and cut to 300 characters; nothing when no line is.
    static std::optional<QString> runtimeStderrLine(const QByteArray& chunk);
    // The lower-case hexadecimal SHA-256 of a file, read 1 MiB at a time; nothing when unreadable.
    static std::optional<QString> sha256OfFile(const QString& path, std::stop_token stop = {});

Q_SIGNALS:
    void serveProcessChanged(QProcess* process);
    void phaseChanged();
    // A setup started with startSetup has ended, however it ended (also when its failure was the
    // phase already shown, which changes nothing and so sends no phaseChanged).
    void setupFinished();
    void integrityWarningChanged();
    void modelPinsChanged();
    void visionSidecarChanged();

private:
    // Loads the pins and starts the first refresh (construction).
    void startUp();
    // The workers this service started and that have not ended yet: the destructor stops them and
    // waits for them, since they use the service.
    struct Workers {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    // Wraps a worker's body so that it counts as running from now until it returns.
    template <typename Work>
    auto counted(Work work)
    {
        {
            const std::lock_guard lock(m_workers->mutex);
            ++m_workers->running;
        }
        return [workers = m_workers, work = std::move(work)](std::stop_token stop) mutable {
            struct Leave {
                std::shared_ptr<Workers> workers;
                ~Leave()
                {
                    {
                        const std::lock_guard lock(workers->mutex);
                        --workers->running;
                    }
                    workers->ended.notify_all();
                }
            } leave{workers};
            return work(stop);
        };
    }
    // Runs `fn` on the main thread: at once when already there, else queued in order.
    void onMain(std::function<void()> fn);
    // Writes a setup-log line.
    void breadcrumb(const QString& line) const;
    // The runtime's address with `path` ("/api/tags").
    QUrl runtimeUrl(const QString& path) const;
    // The body of the runtime's model list ("/api/tags", 3 s, capped); nothing when it cannot be
    // fetched. CancelledError when `stop` fires.
    std::optional<QByteArray> fetchModelList(std::stop_token stop);
    Clock& clock() const;

    // The runtime child this service started last: its program, its log, and a stop source that
    // fires when it ends on its own or is ended. Shared with the wait for its server, which ends at
    // once then.
    struct ServeWatch {
        QString program;
        std::shared_ptr<RuntimeLog> log;
        std::stop_source ended;
        // A kill was sent to it (by endRuntime, once its grace ran out).
        std::atomic<bool> killSent{false};
    };
    std::shared_ptr<ServeWatch> serveWatch() const;
    // Our runtime answers but made no identity key: the managed copy takes its place when this
    // build can check it (and it was not the copy just `restarted` for its key); otherwise
    // LocalSetupError says which key is missing and where.
    void restartForIdentityKey(bool restarted, std::stop_token stop);
    // Our runtime, started by an earlier setup, still has no identity key: it makes one only as it
    // starts, so it is ended and the same program started again, and awaited.
    void restartOurRuntimeForIdentityKey(std::stop_token stop);

    // Names the runtime child `pid` in the runtime record (a worker). A record that cannot be
    // written ends the child and throws LocalSetupError saying why.
    void recordStartedRuntime(qint64 pid);
    // Ends the adopted runtime as stopRuntime ends the child; main thread.
    void endAdoptedRuntime(std::chrono::milliseconds grace);

    SettingsStore* m_settings;
    std::shared_ptr<EgressSession> m_session;
    Environment m_environment;
    std::function<void()> m_onVisionSidecarInstalled;
    std::unique_ptr<QProcess> m_serveProcess;
    // Held while the runtime record is written, read or removed (the record of a runtime started
    // at launch is never removed by the look for one an earlier run left), and guards the field
    // below, which a worker sets and the main thread takes at quit.
    mutable std::mutex m_recordMutex;
    // The runtime an earlier run started, found still running at start.
    std::optional<RuntimeProcessRecord::Record> m_adoptedRuntime;
    // Whether a child process of ours is running, readable from workers.
    std::atomic<bool> m_hasServeProcess{false};
    std::shared_ptr<Workers> m_workers = std::make_shared<Workers>();
    mutable std::mutex m_stateMutex;  // guards the four fields below and m_serveWatch for readers on workers
    Phase m_phase;
    std::optional<QString> m_integrityWarning;
    ModelDigestPins m_modelPins;
    VisionSidecarState m_visionSidecar;
    // Made with each child process the service takes and dropped when it is given none; the watch
    // of a child that ended stays until then. Guarded by m_stateMutex.
    std::shared_ptr<ServeWatch> m_serveWatch;
    // The pins file exists but could not be read: it is neither trusted nor overwritten.
    std::atomic<bool> m_pinsFileUnreadable{false};
    // Whether the unreadable pins file was already logged.
    std::atomic<bool> m_pinsFileUnreadableLogged{false};
    Task m_setupTask;
    Task m_refreshTask;
    // The running restart, and the callbacks waiting for it to end (a restart asked for while one
    // runs joins it instead of starting the runtime a second time).
    Task m_restartTask;
    QList<std::function<void()>> m_restartDone;
    // The image model's installation; kept only so that teardown can stop it.
    Task m_visionSidecarTask;
};
