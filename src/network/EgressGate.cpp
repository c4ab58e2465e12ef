/*
 * Judges a request by its URL alone, before a connection is made. egressRefusalReason() checks the
 * form of the URL first and asks networkPlace() about the host only when user data is carried. A
 * refusal travels as a NetworkError of its own kind, by which egressRefusalReasonInError()
 * recognises it again, even inside nested exceptions.
 */
#include "network/EgressGate.h"

#include "network/PrivateNetworkAddress.h"

#include <QtCore/QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace EgressGate {

namespace {
QString trimmedOfBrackets(QString text)
{
    // "[::1]" becomes "::1"; a text of brackets alone becomes empty, as `begin` stops at `end`.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u'[' || text[begin] == u']'))
        ++begin;
    while (end > begin && (text[end - 1] == u'[' || text[end - 1] == u']'))
        --end;
    return text.mid(begin, end - begin);
}
}  // namespace

QString makerDomain() { return u"zaravel.app"_s; }

std::optional<QString> egressRefusalReason(const QUrl& url, bool carriesUserData, const QString& hostAsWritten)
{
    if (url.isEmpty() || !url.isValid())
        return u"a request with no address"_s;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https"_s && scheme != u"http"_s)
        return (scheme.isEmpty() ? u"that"_s : scheme) + u" is not a web address"_s;
    const QString host = url.host();
    if (host.isEmpty())
        return u"a request with no host"_s;
    if (carriesUserData) {
        const NetworkPlace place = networkPlace(host);
        // With `hostAsWritten` left empty the comparison fails, because `host` is not empty here,
        // and the URL's own host is named.
        if (place == NetworkPlace::ownService || place == NetworkPlace::thirdParty)
            return (hostAsWritten.compare(host, Qt::CaseInsensitive) == 0 ? hostAsWritten : host) +
                   u" is not on this computer or your network, and this request carries your own data"_s;
    }
    return std::nullopt;
}

NetworkPlace networkPlace(const QString& host)
{
    if (host.isEmpty())
        return NetworkPlace::thirdParty;
    const QString trimmed = trimmedOfBrackets(host.toLower());
    // Compared before normalization: a host that becomes "localhost" only through it counts as
    // yourNetwork below. Both places may receive user data.
    if (trimmed == u"localhost"_s || trimmed == u"127.0.0.1"_s || trimmed == u"::1"_s || trimmed == u"0.0.0.0"_s)
        return NetworkPlace::thisMac;
    QString normalized = PrivateNetworkAddress::normalizedHost(trimmed);
    // A name written in its letters ("bürö-pc.local", as the ledger records a computer of the
    // network) is judged in the IDNA form a request sends.
    if (std::any_of(normalized.cbegin(), normalized.cend(), [](QChar c) { return c.unicode() >= 0x80; })) {
        // toAce() gives an empty result for a name it cannot convert; the name then stays in its
        // letters for the checks below.
        const QByteArray ace = QUrl::toAce(normalized, QUrl::IgnoreIDNWhitelist);
        if (!ace.isEmpty())
            normalized = QString::fromLatin1(ace);
    }
    if (normalized == u"localhost"_s)
        return NetworkPlace::yourNetwork;
    // Three answers matter: true settles the place, false skips the local-name test, and only no
    // answer lets that test run.
    const std::optional<bool> literal = PrivateNetworkAddress::classifyLiteral(normalized);
    if (literal == true)
        return NetworkPlace::yourNetwork;
    if (!literal && PrivateNetworkAddress::isLocalDomainName(normalized))
        return NetworkPlace::yourNetwork;
    const QString domain = makerDomain();
    // The dot is part of the suffix, so a host that merely ends in the same letters is not taken
    // for a sub-domain.
    if (trimmed == domain || trimmed.endsWith(u'.' + domain))
        return NetworkPlace::ownService;
    return NetworkPlace::thirdParty;
}

NetworkError egressRefusalError(const QString& reason) { return NetworkError::egressRefused(reason); }

std::optional<QString> egressRefusalReasonInError(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        const auto* networkError = dynamic_cast<const NetworkError*>(&thrown);
        if (networkError && networkError->kind() == NetworkError::Kind::egressRefused)
            return networkError->message();
        try {
            // Does nothing when no exception is nested. Otherwise the inner one is caught and
            // searched the same way, so a refusal wrapped twice is found on the third call.
            std::rethrow_if_nested(thrown);
        } catch (...) {
            return egressRefusalReasonInError(std::current_exception());
        }
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace EgressGate
