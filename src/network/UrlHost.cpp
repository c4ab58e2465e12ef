#include "network/UrlHost.h"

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

}  // namespace UrlHost
