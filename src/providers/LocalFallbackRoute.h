#pragma once

#include "providers/AIConfiguration.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>
#include <mutex>
#include <optional>

class AIProvider;
class Clock;
class LocalModelService;
class ModelCapabilities;
class OllamaNativeProvider;
class OpenAICompatibleProvider;
class ProofLedger;
class ProviderError;

// The part of the request router that a reply's worker needs once the private cloud refused its
// proof or was busy: the configuration of the model on this computer, the refusal it remembers, and
// the provider choice (with its proof-ledger entry) for a turn that does not go to the private
// cloud. The router and the relays' workers share it (std::shared_ptr), so a worker on that path
// holds this object and never calls into a router that may be gone meanwhile.
//
// The setters are called on the main thread; everything is read from any thread, under one mutex.
class LocalFallbackRoute final {
public:
    LocalFallbackRoute(std::shared_ptr<OpenAICompatibleProvider> provider,
                       std::shared_ptr<OllamaNativeProvider> nativeOllama,
                       std::shared_ptr<ModelCapabilities> capabilities);
    LocalFallbackRoute(const LocalFallbackRoute&) = delete;
    LocalFallbackRoute& operator=(const LocalFallbackRoute&) = delete;

    // The OpenAI-compatible provider and the runtime's native one; fixed for this object's life.
    const std::shared_ptr<OpenAICompatibleProvider>& provider() const { return m_provider; }
    const std::shared_ptr<OllamaNativeProvider>& nativeOllama() const { return m_nativeOllama; }

    // The runtime on this computer, held weakly.
    QPointer<LocalModelService> localModel() const;
    void setLocalModel(LocalModelService* localModel);
    // The runtime's base URL (default "http://localhost:11434/v1").
    QString localRuntimeBaseURL() const;
    void setLocalRuntimeBaseURL(QString baseURL);
    // The ledger the turns are recorded in; nullptr: the process-wide one.
    ProofLedger* proofLedgerSetting() const;
    void setProofLedger(ProofLedger* ledger);
    ProofLedger& proofLedger() const;
    // The clock; nullptr: the system clock.
    Clock* clockSetting() const;
    void setClock(Clock* clock);
    Clock& clock() const;
    // For test doubles: while set, the OpenAI-compatible provider answers every turn.
    bool injectedProvider() const;
    void setInjectedProvider(bool injected);
    // The text of the last refused hardware proof of the private cloud.
    std::optional<QString> lastEnclaveRefusal() const;
    void setLastEnclaveRefusal(std::optional<QString> refusal);

    // The model on this computer when its runtime is ready, with the turn's temperature and an
    // output budget of at least the local floor; without a system prompt. Nothing when not ready.
    std::optional<AIConfiguration> localConfiguration(double temperature, qint64 maxOutputTokens) const;
    // The configuration of the model on this computer for a turn the private cloud refused: it keeps
    // the refused turn's system prompt and purpose; a refused proof is remembered, a busy cloud is
    // not. Throws ProviderError privateCloudCouldNotAnswer when no model is ready here.
    AIConfiguration localFallback(const ProviderError& error, const AIConfiguration& refused, double temperature,
                                  qint64 maxOutputTokens);
    // The provider for a configuration that does not go to the private cloud. Records where the turn
    // was sent in the proof ledger under `turn`; may ask the server whether it is the runtime
    // (blocking), until it has answered once.
    std::shared_ptr<AIProvider> resolveProvider(const AIConfiguration& configuration, const QUuid& turn);

    // The output budget the model on this computer gets at least.
    static constexpr qint64 localOutputFloor = 4096;
    static constexpr double requestTimeoutSeconds = 120;

private:
    const std::shared_ptr<OpenAICompatibleProvider> m_provider;
    const std::shared_ptr<OllamaNativeProvider> m_nativeOllama;
    const std::shared_ptr<ModelCapabilities> m_capabilities;

    mutable std::mutex m_mutex;
    QPointer<LocalModelService> m_localModel;
    QString m_localRuntimeBaseURL = QStringLiteral("http://localhost:11434/v1");
    ProofLedger* m_proofLedger = nullptr;
    Clock* m_clock = nullptr;
    bool m_injectedProvider = false;
    std::optional<QString> m_lastEnclaveRefusal;
};
