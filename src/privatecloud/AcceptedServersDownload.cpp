/*
 * Downloads two files one after the other, each with a single GET to an address built from the
 * relay's base. fetchList drives the work: endpointURL forms an address, fetchFile gets its body,
 * and an exception from either leaves fetchList, so a caller gets both bodies or neither. A bad
 * address, an oversized body or a wrong status is thrown as Failure.
 */
#include "privatecloud/AcceptedServersDownload.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"

using namespace Qt::StringLiterals;

const char* AcceptedServersDownload::Failure::what() const noexcept
{
    switch (m_kind) {
    case Kind::http:
        return "the server answered with a status other than 200";
    case Kind::badEndpoint:
        return "no address could be formed from the relay's base";
    case Kind::tooLarge:
        return "the answer is larger than an accepted-servers file may be";
    }
    return "the accepted-servers download failed";
}

QString AcceptedServersDownload::listComponent() { return u"measurements"_s; }
QString AcceptedServersDownload::signatureComponent() { return u"measurements.sig"_s; }

AcceptedServersDownload::AcceptedServersDownload(QString baseURLString, std::shared_ptr<EgressSession> session,
                                                 Fetch fetch)
    : m_baseURLString(std::move(baseURLString)), m_session(std::move(session)), m_fetch(std::move(fetch))
{
}

AcceptedServersDownload::Files AcceptedServersDownload::fetchList(std::stop_token stop) const
{
    Files files;
    files.list = fetchFile(endpointURL(listComponent()), stop);
    // The signature's address is formed only once the list has arrived.
    files.signature = fetchFile(endpointURL(signatureComponent()), stop);
    return files;
}

QUrl AcceptedServersDownload::endpointURL(const QString& component) const
{
    const QString trimmed = m_baseURLString.trimmed();
    QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty())
        throw Failure::badEndpoint();
    // The path stays percent-encoded, so an escaped slash in the base survives: "/a%2Fb" becomes
    // "/a%2Fb/measurements" and not "/a/b/measurements".
    const QString path = url.path(QUrl::FullyEncoded);
    QString joined;
    // One slash goes between base and component: "/v1" and "/v1/" both give "/v1/measurements".
    if (path.isEmpty())
        joined = component;
    else if (path.endsWith(u'/'))
        joined = path + component;
    else
        joined = path + u'/' + component;
    // A path beside a host must begin with "/": "https://host" + "measurements" is no address.
    if (!joined.startsWith(u'/'))
        throw Failure::badEndpoint();
    url.setPath(joined, QUrl::StrictMode);
    // A null string removes the query together with its "?"; an empty but non-null one would leave
    // the "?" behind.
    url.setQuery(QString());
    if (!url.isValid())
        throw Failure::badEndpoint();
    return url;
}

QByteArray AcceptedServersDownload::fetchFile(const QUrl& url, std::stop_token stop) const
{
    if (m_fetch) {
        QByteArray body = m_fetch(url, stop);
        // The replacement function returns a finished body, so the cap is applied afterwards;
        // exactly 524288 bytes still pass.
        if (body.size() > bodyCap)
            throw Failure::tooLarge();
        return body;
    }

    HttpRequest request;
    request.url = url;
    request.addressAsWritten = m_baseURLString.trimmed();
    request.method = "GET";
    request.timeout = requestTimeout;
    request.deadline = totalDeadline;
    // The transfer ends as soon as the body passes the cap; nothing beyond it is kept.
    request.maxResponseBytes = bodyCap;
    // The body of a refusal is never wanted.
    request.maxErrorBodyBytes = 0;

    const std::shared_ptr<EgressSession> session =
        m_session ? m_session : AppNetwork::session(EgressFeature::serverList, {});
    HttpResponse response;
    try {
        response = session->send(request, stop);
    } catch (const NetworkError& error) {
        // Only the size error is translated; the bare throw passes the rest on with their own
        // type.
        if (error.kind() == NetworkError::Kind::responseTooLarge)
            throw Failure::tooLarge();
        throw;
    }
    // Other success codes, such as 204 or 206, are refused too.
    if (response.statusCode != 200)
        throw Failure::http(response.statusCode);
    return response.body;
}
