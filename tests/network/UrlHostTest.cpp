#include "network/UrlHost.h"

#include <QtCore/QUrl>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(UrlHostTest, TheHostKeepsTheLetterCaseTheAddressWrote)
{
    const struct {
        QString address;
        QString host;
    } cases[] = {
        {u"https://API.Example.com/v1"_s, u"API.Example.com"_s},
        {u"http://Mac-Mini.local:11434/v1"_s, u"Mac-Mini.local"_s},
        {u"http://[FE80::1]:8080/v1"_s, u"FE80::1"_s},
        {u"http://[::1]/"_s, u"::1"_s},
        {u"HTTPS://User:Secret@Studio.Example.org:443/x"_s, u"Studio.Example.org"_s},
        {u"https://Example.COM?q=a/b"_s, u"Example.COM"_s},
        {u"https://Example.COM#Top"_s, u"Example.COM"_s},
        {u"  http://LocalHost:11434/v1  "_s, u"LocalHost"_s},
        {u"http://192.168.1.20:1234"_s, u"192.168.1.20"_s},
        // Without an authority, or when the written text is not the host the URL parser read, the
        // parser's host stands.
        {u"Example.COM/path"_s, QString()},
        {u"http://[0:0:0:0:0:0:0:1]/"_s, u"::1"_s},
    };
    for (const auto& c : cases) {
        const QString parsed = QUrl(c.address.trimmed()).host();
        const QString expected = c.host.isEmpty() ? parsed : c.host;
        EXPECT_EQ(expected.compare(parsed, Qt::CaseInsensitive), 0) << c.address.toStdString();
        EXPECT_EQ(UrlHost::asWritten(c.address, parsed), expected) << c.address.toStdString();
    }
}

}  // namespace
