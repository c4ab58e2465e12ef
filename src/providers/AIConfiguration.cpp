/*
 * Works out where model requests go and when plain http is acceptable. chatCompletionsURL builds
 * on validatedBaseURL and passes on its exceptions, while plainHttpAddressRefusal parses the
 * string again and answers an unusable URL with an empty function. Nothing is cached, so a changed
 * baseURLString takes effect at the next call.
 */
#include "providers/AIConfiguration.h"

#include "app/ProviderError.h"
#include "network/PrivateNetworkAddress.h"

using namespace Qt::StringLiterals;

QUrl AIConfiguration::validatedBaseURL() const
{
    const QString trimmed = baseURLString.trimmed();
    if (trimmed.isEmpty())
        throw ProviderError::invalidBaseURL(baseURLString);

    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw ProviderError::invalidBaseURL(baseURLString);

    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s)
        return url;
    if (scheme != u"http"_s)
        throw ProviderError::invalidBaseURL(baseURLString);

    // Plain http only to this computer and the local network: the key and the messages must not
    // cross the internet unencrypted.
    const QString host = PrivateNetworkAddress::normalizedHost(url.host());
    if (host == u"localhost"_s)
        return url;
    // Three outcomes: a private literal is accepted, a public one refused, and an empty result
    // means a name, left to the test below.
    if (const auto isPrivate = PrivateNetworkAddress::classifyLiteral(host)) {
        if (*isPrivate)
            return url;
        throw ProviderError::insecureBaseURL(baseURLString);
    }
    if (PrivateNetworkAddress::isLocalDomainName(host))
        return url;
    throw ProviderError::insecureBaseURL(baseURLString);
}

QUrl AIConfiguration::chatCompletionsURL() const
{
    QUrl url = validatedBaseURL();
    QString path = url.path();
    // A full endpoint is kept as configured. Otherwise "/v1" and "/v1/" both become
    // "/v1/chat/completions".
    if (path.contains(u"chat/completions"_s))
        return url;
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"chat/completions"_s);
    return url;
}

std::function<bool(const QString& address)> AIConfiguration::plainHttpAddressRefusal() const
{
    const QUrl url(baseURLString.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"http"_s)
        return {};
    const QString host = PrivateNetworkAddress::normalizedHost(url.host());
    if (host == u"localhost"_s || PrivateNetworkAddress::classifyLiteral(host).has_value()
        || !PrivateNetworkAddress::isLocalDomainName(host))
        return {};
    // Asked on the transfer's thread for each address the name resolved to, just before connecting.
    return [](const QString& address) {
        // The subnets are read at each call, so a network change after the function was created is
        // taken into account.
        return !PrivateNetworkAddress::isOnLocalNetwork(address, PrivateNetworkAddress::localSubnets());
    };
}
