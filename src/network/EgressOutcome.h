#pragma once

#include <QtCore/QString>

#include <optional>

// How a recorded request ended. Two outcomes are equal when they are the same case with equal payloads.
class EgressOutcome {
public:
    enum class Kind {
        completed,  // a response arrived whole; the HTTP status when there was one
        failed,     // the transfer failed; the error's description
        blocked,    // the egress gate refused it; the whole refusal sentence
        inFlight,   // still running
        stopped,    // the application stopped it before its response was whole (the user's Stop, a reader gone)
    };

    static EgressOutcome completed(std::optional<int> status = std::nullopt) { return {Kind::completed, status, {}}; }
    static EgressOutcome failed(QString description) { return {Kind::failed, std::nullopt, std::move(description)}; }
    static EgressOutcome blocked(QString sentence) { return {Kind::blocked, std::nullopt, std::move(sentence)}; }
    static EgressOutcome inFlight() { return {Kind::inFlight, std::nullopt, {}}; }
    static EgressOutcome stopped() { return {Kind::stopped, std::nullopt, {}}; }

    Kind kind() const { return m_kind; }
    std::optional<int> status() const { return m_status; }
    // The description of failed, the sentence of blocked; empty for the others.
    const QString& text() const { return m_text; }

    // "HTTP 200" ("Done" without a status), "Failed: " + description, "Blocked: " + sentence, "In flight",
    // "Stopped by Lumaret".
    QString label() const;

    friend bool operator==(const EgressOutcome&, const EgressOutcome&) = default;

private:
    EgressOutcome(Kind kind, std::optional<int> status, QString text)
        : m_kind(kind), m_status(status), m_text(std::move(text))
    {
    }
    Kind m_kind;
    std::optional<int> m_status;
    QString m_text;
};
