#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class Clock;
class EgressSession;

// What the configured model server can do: whether it is the local runtime, whether a model sees
// images or calls tools, and which installed model an image or tools turn falls back to. The
// questions ask the server and block, so they run on worker threads; each answer is kept for the
// life of this object, under one mutex. A question the server could not answer (a missing model,
// a server that is down) is not asked again for `failureMemory`.
//
// Shared (std::shared_ptr) by the router and by every worker that asks while the router may go
// away: such a worker holds this object, and the server's address and model it took on the main
// thread, and nothing else, so it never touches an object the main thread may destroy. The
// questions never need the user's API key: these requests do not carry it.
class ModelCapabilities final {
public:
    // Per model server, the installed model that image turns fall back to (none: there is none).
    using VisionFallbackCache = std::map<QString, std::optional<QString>>;

    ModelCapabilities() = default;
    ModelCapabilities(const ModelCapabilities&) = delete;
    ModelCapabilities& operator=(const ModelCapabilities&) = delete;

    // The session the questions go through (default: the per-feature set-up session, made on first use).
    std::shared_ptr<EgressSession> setupSession();
    void setSetupSession(std::shared_ptr<EgressSession> session);

    // For test doubles: while set, the vision and tools questions answer nothing.
    void setAnswersNothing(bool nothing) { m_answersNothing = nothing; }

    // How long a question the server could not answer is answered nothing without asking again.
    static constexpr std::chrono::seconds failureMemory{60};
    // The clock that times that memory; null: the system clock. Must outlive this object's use.
    void setClock(Clock* clock) { m_clock = clock; }


    // Each question is about the model server at `baseURL` (its server root) and the configured
    // `model`. Nothing means the question had no answer (no server root, not the runtime, or the
    // server could not say).
    std::optional<bool> supportsVision(const QString& baseURL, const QString& model, std::stop_token stop = {});
    std::optional<bool> supportsTools(const QString& baseURL, const QString& model, std::stop_token stop = {});
    // The first other installed model that sees images; remembered per server, none included.
    std::optional<QString> visionFallbackModel(const QString& baseURL, const QString& model,
                                               std::stop_token stop = {});
    // The largest other installed model that calls tools; only a found one is remembered.
    std::optional<QString> toolsFallbackModel(const QString& baseURL, const QString& model,
                                              std::stop_token stop = {});

    // Whether the server at `root` (a server root) is the runtime, as far as it was asked; and
    // recording the answer of a probe made elsewhere.
    std::optional<bool> knownRuntime(const QString& root) const;
    void rememberRuntime(const QString& root, bool isRuntime);

    VisionFallbackCache visionFallbackCache() const;
    void setVisionFallbackCache(VisionFallbackCache cache);

private:
    Clock& clock() const;
    // Whether the server at `root` was asked and is not the runtime.
    bool knownNotRuntime(const QString& root) const;
    // Whether the server is the runtime, asked per server root until it answers, and remembered.
    bool isRuntime(const QString& root, const QString& baseURL, std::stop_token stop);
    // Whether the model lists `capability`, from `cache` under `key` or asked once and remembered.
    std::optional<bool> cachedCapability(std::map<QString, bool>& cache, const QString& key, const QString& model,
                                         const QString& baseURL, const QString& capability, std::stop_token stop);
    std::optional<QSet<QString>> capabilitiesOf(const QString& model, const QString& baseURL, std::stop_token stop);
    std::optional<QStringList> installedNames(const QString& baseURL, std::stop_token stop);

    std::atomic<bool> m_answersNothing{false};
    std::atomic<Clock*> m_clock{nullptr};
    mutable std::mutex m_mutex;
    // When a question about a model (keyed by server root and model) last went unanswered.
    std::map<QString, std::chrono::steady_clock::time_point> m_failedAt;
    std::shared_ptr<EgressSession> m_setupSession;
    std::map<QString, bool> m_runtimeDetection;
    std::map<QString, bool> m_visionCache;
    std::map<QString, bool> m_toolsSupportCache;
    VisionFallbackCache m_visionFallbackCache;
    std::map<QString, std::optional<QString>> m_toolsFallbackCache;
};
