#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QString>

// A failed transfer of an egress session. A stopped transfer is not one: it ends with
// CancelledError. The message is the sentence the network ledger shows after "Failed: " (or, for a
// refusal of the egress gate, after "Blocked: ").
class NetworkError final : public UserPresentableError {
public:
    enum class Kind {
        egressRefused,           // the egress gate refused the request; nothing was sent
        timedOut,                // no byte moved for the request's timeout, its deadline passed, or the
                                 // other end of the connection stopped answering its probes
        badURL,                  // the address could not be used as a URL
        unsupportedURL,          // a scheme other than http and https reached the transfer
        cannotFindHost,          // the name did not resolve
        cannotLookUpLocalNames,  // a ".local" name did not resolve, and no mDNS daemon answered on this computer
        cannotConnectToHost,     // the computer was reached but refused the connection (nothing listens)
        hostUnreachable,         // the computer did not answer: no route to it, or the connect timed out
        connectionLost,          // the connection broke during the transfer
        secureConnectionFailed,  // TLS failed (certificate, handshake)
        tooManyRedirects,        // more redirects than a request may follow
        responseTooLarge,        // the body grew past the request's limit
        lineTooLong,             // a streamed body sent a line longer than the request allows
        cannotWriteFile,         // a download could not be written to disk
        sessionInvalidated,      // the session was closed before the request started
        transferFailed,          // any other failure of the transfer
    };

    // `reason` completes "Lumaret did not send this request: " (without the final full stop).
    static NetworkError egressRefused(QString reason);
    // `detail` is kept for transferFailed only: a short text of the transfer library (no address).
    static NetworkError make(Kind kind, QString detail = {});

    Kind kind() const { return m_kind; }
    // The refusal reason of egressRefused; empty for the other kinds.
    QString reason() const { return m_kind == Kind::egressRefused ? m_text : QString(); }

    QString message() const override;
    std::optional<QString> suggestion() const override { return std::nullopt; }

    bool operator==(const NetworkError& other) const { return m_kind == other.m_kind && m_text == other.m_text; }

private:
    NetworkError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};
