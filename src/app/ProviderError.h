#pragma once

#include "app/UserPresentableError.h"

#include <utility>

// A failure of answering a chat turn: provider configuration, transport and protocol errors, and
// errors of the local runtime and the private cloud. Two values are equal when they are the same
// case with equal associated values.
class ProviderError final : public UserPresentableError {
public:
    enum class Kind {
        invalidBaseURL,
        insecureBaseURL,
        serverError,
        localSetupFailed,
        modelError,
        cloudModelInPrivateMode,
        enclaveUnverified,
        privateCloudBusy,
        privateCloudUnavailable,
        privateCloudCouldNotAnswer,
        notConfigured,
        authenticationFailed,
        rateLimited,
        networkTimeout,
        networkUnavailable,
        hostUnreachable,
        cannotLookUpLocalNames,
        malformedResponse,
        cancelled,
        emptyResponse,
        modelLacksVision,
        localModelRequired,
        replyCutOff,
    };

    // `text` is the base URL as the user entered it.
    static ProviderError invalidBaseURL(QString text) { return withText(Kind::invalidBaseURL, std::move(text)); }
    // `text` is the rejected base URL; it is kept for logging and not shown.
    static ProviderError insecureBaseURL(QString text) { return withText(Kind::insecureBaseURL, std::move(text)); }
    static ProviderError serverError(int statusCode) { return withStatus(Kind::serverError, statusCode); }
    // `text` is a complete sentence from the local-runtime setup and becomes the message as it is.
    static ProviderError localSetupFailed(QString text) { return withText(Kind::localSetupFailed, std::move(text)); }
    static ProviderError modelError(QString text) { return withText(Kind::modelError, std::move(text)); }
    static ProviderError cloudModelInPrivateMode(QString model)
    {
        ProviderError error(Kind::cloudModelInPrivateMode);
        error.m_model = std::move(model);
        return error;
    }
    // enclaveUnverified, privateCloudBusy and privateCloudCouldNotAnswer carry a complete sentence
    // written by the private-cloud client; it becomes the message as it is.
    static ProviderError enclaveUnverified(QString text) { return withText(Kind::enclaveUnverified, std::move(text)); }
    static ProviderError privateCloudBusy(QString text) { return withText(Kind::privateCloudBusy, std::move(text)); }
    static ProviderError privateCloudUnavailable(int statusCode)
    {
        return withStatus(Kind::privateCloudUnavailable, statusCode);
    }
    static ProviderError privateCloudCouldNotAnswer(QString text)
    {
        return withText(Kind::privateCloudCouldNotAnswer, std::move(text));
    }
    static ProviderError notConfigured() { return ProviderError(Kind::notConfigured); }
    static ProviderError authenticationFailed() { return ProviderError(Kind::authenticationFailed); }
    static ProviderError rateLimited() { return ProviderError(Kind::rateLimited); }
    static ProviderError networkTimeout() { return ProviderError(Kind::networkTimeout); }
    static ProviderError networkUnavailable() { return ProviderError(Kind::networkUnavailable); }
    // The server's computer never answered the connection (no route to it, or the connect timed
    // out), where networkUnavailable covers a refused connection and every other failure to reach it.
    // Read as networkUnavailable, except where the reader knows the server is another computer of the
    // local network.
    static ProviderError hostUnreachable() { return ProviderError(Kind::hostUnreachable); }
    // The server's ".local" name could not be looked up because this computer has no way to look up
    // such names (no mDNS daemon answered, and the system's own lookup found nothing).
    static ProviderError cannotLookUpLocalNames() { return ProviderError(Kind::cannotLookUpLocalNames); }
    static ProviderError malformedResponse() { return ProviderError(Kind::malformedResponse); }
    static ProviderError cancelled() { return ProviderError(Kind::cancelled); }
    static ProviderError emptyResponse() { return ProviderError(Kind::emptyResponse); }
    static ProviderError modelLacksVision() { return ProviderError(Kind::modelLacksVision); }
    static ProviderError localModelRequired() { return ProviderError(Kind::localModelRequired); }
    // The connection broke after part of the reply had arrived: the server was reached, and the
    // reply keeps what came.
    static ProviderError replyCutOff() { return ProviderError(Kind::replyCutOff); }

    Kind kind() const { return m_kind; }
    // The text of the cases that carry one; empty for the others.
    const QString& text() const { return m_text; }
    // The model name of cloudModelInPrivateMode; empty for the others.
    const QString& model() const { return m_model; }
    // The HTTP status of serverError and privateCloudUnavailable; zero for the others.
    int statusCode() const { return m_statusCode; }

    QString message() const override;
    std::optional<QString> suggestion() const override;
    bool isRetryable() const override;

    // Fields a case does not use always hold their defaults (only the factories above build
    // values), so comparing every field compares exactly the case and its associated values.
    bool operator==(const ProviderError& other) const
    {
        return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_text == other.m_text &&
               m_model == other.m_model;
    }

private:
    explicit ProviderError(Kind kind) : m_kind(kind) {}

    static ProviderError withText(Kind kind, QString text)
    {
        ProviderError error(kind);
        error.m_text = std::move(text);
        return error;
    }
    static ProviderError withStatus(Kind kind, int statusCode)
    {
        ProviderError error(kind);
        error.m_statusCode = statusCode;
        return error;
    }

    Kind m_kind;
    int m_statusCode = 0;
    QString m_text;
    QString m_model;
};
