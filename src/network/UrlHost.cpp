#include "network/UrlHost.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace UrlHost {

QString asWritten(const QString& address, const QString& parsedHost)
{
    const qsizetype schemeEnd = address.indexOf(u"://"_s);
    if (schemeEnd < 0)
        return parsedHost;
    QStringView authority = QStringView(address).mid(schemeEnd + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        if (c == u'/' || c == u'?' || c == u'#') {
            authority = authority.left(i);
            break;
        }
    }
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    QStringView host = authority;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        host = close > 0 ? host.mid(1, close - 1) : host;
    } else if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
        host = host.left(colon);
    }
    return host.compare(parsedHost, Qt::CaseInsensitive) == 0 ? host.toString() : parsedHost;
}

namespace {

const QString localSuffix = u".local"_s;

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// `host` without the dots at its end, in IDNA form and lower case; the text itself, lower-cased,
// when it has no IDNA form (an address, or letters no host name may hold).
QString comparable(QString host)
{
    while (host.endsWith(u'.'))
        host.chop(1);
    const QByteArray ace = QUrl::toAce(host, QUrl::IgnoreIDNWhitelist);
    QString form = ace.isEmpty() ? host : QString::fromLatin1(ace);
    form = form.toLower();
    if (form.endsWith(localSuffix))
        form.chop(localSuffix.size());
    return form;
}

}  // namespace

QString localNameInLetters(const QString& host)
{
    QString name = host;
    while (name.endsWith(u'.'))
        name.chop(1);
    if (!name.endsWith(localSuffix, Qt::CaseInsensitive))
        return host;
    QStringList labels = host.split(u'.');
    for (QString& label : labels) {
        if (!label.startsWith(u"xn--"_s, Qt::CaseInsensitive) || !isAscii(label))
            continue;
        const QString letters = QUrl::fromAce(label.toLatin1(), QUrl::IgnoreIDNWhitelist);
        // Only a label that is the IDNA form of its letters is turned; anything else stays as written.
        if (!letters.isEmpty() && QUrl::toAce(letters, QUrl::IgnoreIDNWhitelist).compare(label.toLatin1(), Qt::CaseInsensitive) == 0)
            label = letters;
    }
    return labels.join(u'.');
}

bool sameLocalHost(const QString& first, const QString& second)
{
    const QString a = comparable(first.trimmed());
    const QString b = comparable(second.trimmed());
    return !a.isEmpty() && a == b;
}

}  // namespace UrlHost
