#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QProcess>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class EgressSession;
class SettingsStore;

// The local model runtime: finding, setting up, starting and restarting it.
class LocalModelService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QProcess* serveProcess READ serveProcess NOTIFY serveProcessChanged)

public:
    // Where the runtime stands. `percent` belongs to the two downloads, `model` to ready and
    // `message` to failed.
    struct Phase {
        enum class Kind { downloadingRuntime, downloadingModel, ready, failed, unknown, notSetUp, startingRuntime };
        Kind kind = Kind::notSetUp;
        int percent = 0;
        QString model;
        QString message;

        static Phase ready(QString model) { return {Kind::ready, 0, std::move(model), {}}; }
        static Phase of(Kind kind) { return {kind, 0, {}, {}}; }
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
    // The image model the runtime can add.
    static QString visionSidecarModel();
    // The download size in bytes of a known model; 0 for a model the table does not know.
    static qint64 downloadSize(const QString& model);
    // Pulls a model into the runtime; blocks (run on a worker) and throws when the pull fails.
    using ModelPull = std::function<void(const QString& model, std::stop_token stop)>;
    // The free bytes of the home volume; nothing when unknown.
    using FreeSpace = std::function<std::optional<qint64>()>;

    // `session` carries the runtime's set-up traffic.
    LocalModelService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    ~LocalModelService() override;

    // Run when the runtime's image model has been installed.
    const std::function<void()>& onVisionSidecarInstalled() const { return m_onVisionSidecarInstalled; }
    void setOnVisionSidecarInstalled(std::function<void()> callback);

    // Starts the runtime again when the settings point at it and one was set up. This build sets
    // up no runtime, so there is nothing to restart. Never fails its caller.
    void restartIfConfigured();

    // Sets up the runtime and a model. Ignored while a download runs or the runtime starts. This
    // build has no runtime download configured (no pinned archive digests), so the set-up is
    // refused with a sentence that says so: the phase becomes failed.
    void startSetup();
    // The model suggested for a computer with `physicalMemory` bytes (counted in units of 2^30):
    // with Apple silicon at least 30 "qwen2.5:14b", at least 14 "qwen2.5:7b", at least 7
    // "llama3.2:3b", otherwise "llama3.2:1b"; without it at least 7 "llama3.2:3b", else "llama3.2:1b".
    static QString recommendedModel(quint64 physicalMemory, bool appleSilicon);
    // This build sets up no runtime, so the phase stays notSetUp unless someone sets it.
    // Readable from any thread: a turn's worker waits on it while the main thread sets it.
    Phase phase() const;
    void setPhase(Phase phase);

    // Whether a model name names a model that runs in the runtime maker's cloud: the trimmed,
    // lower-cased name's tag (after the last ":") is "cloud" or ends with "-cloud" and has no "/";
    // without a tag, the name ends with "-cloud".
    static bool isCloudModel(const QString& name);
    // The names of the models held on the server, in the answer's order, from the "models" entries
    // of an installed-models answer: entries without a name, cloud models and entries that name a
    // remote host or remote model are left out.
    static QStringList localModelNames(const QList<QJsonObject>& models);

    // The image model's state; notOffered until the runtime manager offers it.
    const VisionSidecarState& visionSidecar() const { return m_visionSidecar; }
    void setVisionSidecar(VisionSidecarState state);
    // Downloads the image model when it is offered or its last download failed: with too little free
    // space (its size plus 2 GiB) it fails at once; otherwise it shows downloading and pulls the model
    // through the runtime off the main thread. Any other state: nothing happens.
    void installVisionSidecar();
    // Seams: the pull (default: POST to the runtime's "/api/pull") and the free-space query.
    void setModelPull(ModelPull pull) { m_modelPull = std::move(pull); }
    void setFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }

    // The runtime child process the application started, or null.
    QProcess* serveProcess() const { return m_serveProcess.get(); }
    // Takes ownership of `process` (null: none); a previous process is released.
    void setServeProcess(std::unique_ptr<QProcess> process);

Q_SIGNALS:
    void serveProcessChanged(QProcess* process);
    void phaseChanged();
    void visionSidecarChanged();

private:
    SettingsStore* m_settings;
    std::shared_ptr<EgressSession> m_session;
    std::function<void()> m_onVisionSidecarInstalled;
    std::unique_ptr<QProcess> m_serveProcess;
    mutable std::mutex m_phaseMutex;  // guards m_phase
    Phase m_phase;
    VisionSidecarState m_visionSidecar;
    ModelPull m_modelPull;
    FreeSpace m_freeSpace;
};
