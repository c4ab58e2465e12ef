/*
 * Builds the errors of failed transfers and turns each kind into the English sentence the user
 * reads. The factories store a kind and a text, and message() later picks the sentence by kind,
 * adding the stored text for a refusal or an unspecified failure.
 */
#include "network/NetworkError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

NetworkError NetworkError::egressRefused(QString reason)
{
    return NetworkError(Kind::egressRefused, std::move(reason));
}

// Drops the text of every kind but transferFailed, so two timedOut errors made with different
// details compare equal. A refusal has to come from egressRefused() to keep its reason.
NetworkError NetworkError::make(Kind kind, QString detail)
{
    return NetworkError(kind, kind == Kind::transferFailed ? std::move(detail) : QString());
}

QString NetworkError::message() const
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a sentence.
    switch (m_kind) {
    case Kind::egressRefused:
        return QString::fromUtf16(Constants::displayName) + u" did not send this request: "_s + m_text + u'.';
    case Kind::timedOut:
        return u"The request timed out."_s;
    case Kind::badURL:
        return u"The address is not a valid URL."_s;
    case Kind::unsupportedURL:
        return u"The address is not a supported URL."_s;
    case Kind::cannotFindHost:
        return u"A server with that name could not be found."_s;
    case Kind::cannotLookUpLocalNames:
        return u"This computer can't look up “.local” names."_s;
    case Kind::cannotConnectToHost:
        return u"Could not connect to the server."_s;
    case Kind::hostUnreachable:
        return u"The server's computer did not respond."_s;
    case Kind::connectionLost:
        return u"The network connection was lost."_s;
    case Kind::secureConnectionFailed:
        return u"A secure connection to the server could not be made."_s;
    case Kind::tooManyRedirects:
        return u"The server redirected the request too many times."_s;
    case Kind::responseTooLarge:
        return u"The response was larger than allowed."_s;
    case Kind::lineTooLong:
        return u"The server sent a line longer than allowed."_s;
    case Kind::cannotWriteFile:
        return u"The download could not be written to disk."_s;
    case Kind::sessionInvalidated:
        return u"The network session was closed."_s;
    case Kind::transferFailed:
        // The full stop is added here, so the stored text must come without one.
        return m_text.isEmpty() ? u"The transfer failed."_s : u"The transfer failed: "_s + m_text + u'.';
    }
    Q_UNREACHABLE();
    return {};
}
