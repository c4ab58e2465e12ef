#pragma once

#include <QtCore/QString>

#include <optional>

// Where a turn was answered. A reply stores it as its place text ("this-mac|llama3.2:3b",
// "your-network|studio.local|qwen3:8b"); the proof ledger records it with each turn.
class ProofLedgerPlace {
public:
    enum class Kind { thisMac, network, verifiedEnclave, enclaveRefused, zaravelCloud, yourOwnService, ollamaCloud };

    static ProofLedgerPlace thisMac(QString model) { return {Kind::thisMac, {}, std::move(model)}; }
    static ProofLedgerPlace network(QString host, QString model) { return {Kind::network, std::move(host), std::move(model)}; }
    static ProofLedgerPlace verifiedEnclave(QString model) { return {Kind::verifiedEnclave, {}, std::move(model)}; }
    static ProofLedgerPlace enclaveRefused(QString model) { return {Kind::enclaveRefused, {}, std::move(model)}; }
    static ProofLedgerPlace zaravelCloud(QString model) { return {Kind::zaravelCloud, {}, std::move(model)}; }
    static ProofLedgerPlace yourOwnService(QString host, QString model)
    {
        return {Kind::yourOwnService, std::move(host), std::move(model)};
    }
    static ProofLedgerPlace ollamaCloud(QString model) { return {Kind::ollamaCloud, {}, std::move(model)}; }

    Kind kind() const { return m_kind; }
    // The host of network and yourOwnService; empty for the others.
    const QString& host() const { return m_host; }
    const QString& model() const { return m_model; }

    // The stable id of a kind: "this-mac", "your-network", "verified-enclave", "enclave-refused",
    // "zaravel-cloud", "your-own-service", "ollama-cloud".
    static QString kindId(Kind kind);
    // Whether the kind carries a host besides the model.
    static bool hasHost(Kind kind) { return kind == Kind::network || kind == Kind::yourOwnService; }

    // The stored text: the id, then "|" and the model; or "|" host "|" model for the two kinds with a host.
    QString id() const;
    // The reverse of id(): split at the first two "|" only (a further "|" stays in the model); the
    // id must match exactly and be followed by exactly as many parts as its kind carries.
    static std::optional<ProofLedgerPlace> parse(const QString& text);

    friend bool operator==(const ProofLedgerPlace&, const ProofLedgerPlace&) = default;

private:
    ProofLedgerPlace(Kind kind, QString host, QString model)
        : m_kind(kind), m_host(std::move(host)), m_model(std::move(model))
    {
    }
    Kind m_kind;
    QString m_host;
    QString m_model;
};
