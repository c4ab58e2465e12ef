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

// A computer of the network is shown in the letters it is named in; a public name keeps the IDNA
// form, in which a name made to pass for another cannot.
TEST(UrlHostTest, ALocalNameIsTurnedIntoItsLettersAndAPublicNameIsNot)
{
    const struct {
        QString host;
        QString shown;
    } cases[] = {
        {u"xn--br-pc-kua4b.local"_s, u"b\u00fcr\u00f6-pc.local"_s},
        {u"XN--BR-PC-KUA4B.Local"_s, u"b\u00fcr\u00f6-pc.Local"_s},
        {u"xn--br-pc-kua4b.local."_s, u"b\u00fcr\u00f6-pc.local."_s},
        {u"office.xn--br-pc-kua4b.local"_s, u"office.b\u00fcr\u00f6-pc.local"_s},
        {u"Studio.local"_s, u"Studio.local"_s},
        {u"b\u00fcr\u00f6-pc.local"_s, u"b\u00fcr\u00f6-pc.local"_s},
        // Not the IDNA form of any letters: kept as written.
        {u"xn--zz-.local"_s, u"xn--zz-.local"_s},
        {u"xn--pple-43d.com"_s, u"xn--pple-43d.com"_s},
        {u"xn--br-pc-kua4b.local.example.com"_s, u"xn--br-pc-kua4b.local.example.com"_s},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlHost::localNameInLetters(c.host), c.shown) << c.host.toStdString();
}

TEST(UrlHostTest, OneComputerOfTheNetworkIsOneHostInEveryFormOfItsName)
{
    const struct {
        QString first;
        QString second;
        bool same;
    } cases[] = {
        {u"xn--br-pc-kua4b.local"_s, u"b\u00fcr\u00f6-pc.local"_s, true},
        {u"xn--br-pc-kua4b.local"_s, u"B\u00fcr\u00f6-PC"_s, true},
        {u"B\u00dcR\u00d6-PC.local."_s, u"b\u00fcr\u00f6-pc.local"_s, true},
        {u"studio.local"_s, u"STUDIO"_s, true},
        {u"192.168.1.20"_s, u"192.168.1.20"_s, true},
        {u"buro-pc.local"_s, u"b\u00fcr\u00f6-pc.local"_s, false},
        {u"studio.local"_s, u"studio.localdomain"_s, false},
        {u"studio.local"_s, u"studio-2.local"_s, false},
        {QString(), QString(), false},
        {u".local"_s, u"local"_s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlHost::sameLocalHost(c.first, c.second), c.same) << c.first.toStdString() << " " << c.second.toStdString();
        EXPECT_EQ(UrlHost::sameLocalHost(c.second, c.first), c.same) << c.second.toStdString() << " " << c.first.toStdString();
    }
}

}  // namespace
