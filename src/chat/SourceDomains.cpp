#include "chat/SourceDomains.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace SourceDomains {

void appendSourceHost(const QString& address, QStringList& hosts)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return;
    QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.startsWith(u"www."_s))
        host.remove(0, 4);
    if (host.isEmpty() || hosts.contains(host))
        return;
    hosts.append(host);
}

QStringList extractURLs(const std::optional<QString>& url, const QString& text)
{
    QStringList hosts;
    if (url)
        appendSourceHost(*url, hosts);
    // Unicode white space (a no-break space in a page's text, say) ends an address too.
    static const QRegularExpression address(uR"(https?://[^\s)\]>"']+)"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!address.isValid())
        return hosts;
    qsizetype looked = 0;
    QRegularExpressionMatchIterator matches = address.globalMatch(text);
    while (matches.hasNext() && looked < maxAddressesPerText) {
        appendSourceHost(matches.next().captured(), hosts);
        ++looked;
    }
    return hosts;
}

std::optional<QStringList> merged(const std::optional<QStringList>& existing, const QStringList& hosts)
{
    if (hosts.isEmpty())
        return existing;
    QStringList domains = existing.value_or(QStringList());
    for (const QString& host : hosts) {
        if (!domains.contains(host))
            domains.append(host);
    }
    if (domains.size() > maxKept)
        domains.resize(maxKept);
    return domains;
}

}  // namespace SourceDomains
