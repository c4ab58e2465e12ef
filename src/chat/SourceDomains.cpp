#include "chat/SourceDomains.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace SourceDomains {

namespace {

// `address` without the punctuation that ends a sentence around it ("see https://a.example, or",
// "… at https://b.example."): such marks are never the last character of an address as written.
QString withoutSentencePunctuation(const QString& address)
{
    static const QString marks = u".,;:!?\u2026"_s;
    qsizetype end = address.size();
    while (end > 0 && marks.contains(address.at(end - 1)))
        --end;
    return address.left(end);
}

}  // namespace

void appendSourceHost(const QString& address, QStringList& hosts)
{
    const QUrl url(withoutSentencePunctuation(address), QUrl::StrictMode);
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
