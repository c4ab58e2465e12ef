/*
 * Checks the translation between the escaped text Avahi uses for domain names and the names as
 * people read them. labels() splits a text into decoded labels, hostName() gives them joined with
 * dots, and escaped() goes the other way. Both decoders answer std::nullopt for a text they
 * refuse, not a partial result, and the last test sends names through escaped() and back.
 */
#include "platform/zeroconf/AvahiDomainName.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

TEST(AvahiDomainName, ReadsTheDaemonsEscapedNamesAndRefusesWhatItCouldNotHaveWritten)
{
    struct Case {
        const char* what;
        QByteArray text;
        std::optional<QStringList> labels;
    };
    const QByteArray label63 = QByteArray("a").repeated(63);
    // 15 labels of 63 bytes, each with its dot, and one of 53: 1013 bytes in all.
    const QByteArray longest = QByteArray(label63 + '.').repeated(15) + QByteArray("b").repeated(53);
    QStringList longestLabels(15, QString::fromLatin1(label63));
    longestLabels.append(QString(53, u'b'));
    // An escape is three decimal digits for one byte: \066 is 66, the letter B, and \195\188 are
    // the two UTF-8 bytes of ü. The label limit counts decoded bytes, so 32 such pairs make 64 and
    // are refused. The NUL case gives its length, 3, because a plain literal would be read only up
    // to the zero byte.
    const Case cases[] = {
        {"plain", "box.local", QStringList{u"box"_s, u"local"_s}},
        {"a dot at the end", "box.local.", QStringList{u"box"_s, u"local"_s}},
        {"UTF-8 bytes escaped", R"(b\195\188r\195\182-pc.local)", QStringList{u"b\u00fcr\u00f6-pc"_s, u"local"_s}},
        {"UTF-8 as it is", "b\xc3\xbcr\xc3\xb6-pc.local", QStringList{u"b\u00fcr\u00f6-pc"_s, u"local"_s}},
        {"an escaped dot", R"(a\.b.local)", QStringList{u"a.b"_s, u"local"_s}},
        {"an escaped backslash", R"(back\\slash)", QStringList{u"back\\slash"_s}},
        {"an escaped ASCII letter", R"(\066ox)", QStringList{u"Box"_s}},
        {"63 bytes in a label", label63 + ".local", QStringList{QString::fromLatin1(label63), u"local"_s}},
        {"the longest text", longest, longestLabels},
        // Refused.
        {"empty", "", std::nullopt},
        {"only a dot", ".", std::nullopt},
        {"an empty label", "a..local", std::nullopt},
        {"an empty first label", ".local", std::nullopt},
        {"two dots at the end", "box.local..", std::nullopt},
        {"a backslash at the end", R"(box\)", std::nullopt},
        {"an unknown escape", R"(b\ox)", std::nullopt},
        {"one digit", R"(b\1)", std::nullopt},
        {"two digits", R"(b\12.local)", std::nullopt},
        {"two digits then a letter", R"(b\12x)", std::nullopt},
        {"byte zero", R"(b\000x)", std::nullopt},
        {"a value above 255", R"(b\256x)", std::nullopt},
        {"a value of 999", R"(b\999x)", std::nullopt},
        {"a NUL as it is", QByteArray("b\0x", 3), std::nullopt},
        {"a lone UTF-8 lead byte", R"(b\195.local)", std::nullopt},
        {"an overlong UTF-8 form", R"(\192\175)", std::nullopt},
        {"an encoded surrogate", R"(\237\160\128)", std::nullopt},
        {"a byte that is never UTF-8", "b\xff", std::nullopt},
        {"64 bytes in a label", QByteArray("a").repeated(64) + ".local", std::nullopt},
        {"64 bytes in a label through escapes", QByteArray(R"(\195\188)").repeated(32), std::nullopt},
        {"a text longer than the daemon's", longest + "b", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AvahiDomainName::labels(c.text), c.labels) << c.what;
}

TEST(AvahiDomainName, AHostNameIsItsLabelsJoinedAndTheDaemonTakesItBackInItsOwnLetters)
{
    // The dot at the end is dropped and the capitals stay: \195\156 is Ü.
    EXPECT_EQ(AvahiDomainName::hostName(R"(B\195\156R\195\150-PC.local.)"), u"B\u00dcR\u00d6-PC.local"_s);
    EXPECT_EQ(AvahiDomainName::hostName("lumaret-test-host"), u"lumaret-test-host"_s);
    // A label with a dot in it cannot be written as a host name with dots.
    EXPECT_EQ(AvahiDomainName::hostName(R"(a\.b.local)"), std::nullopt);
    EXPECT_EQ(AvahiDomainName::hostName(R"(b\ox.local)"), std::nullopt);

    // On the way back, letters outside ASCII are written as plain UTF-8 and not as digits, while a
    // backslash is doubled: the raw literal holds two where the name has one.
    const std::pair<QString, QByteArray> names[] = {
        {u"b\u00fcr\u00f6-pc.local"_s, "b\xc3\xbcr\xc3\xb6-pc.local"},
        {u"\u4e66\u623f.local"_s, "\xe4\xb9\xa6\xe6\x88\xbf.local"},
        {u"back\\slash.local"_s, R"(back\\slash.local)"},
    };
    for (const auto& [name, text] : names) {
        EXPECT_EQ(AvahiDomainName::escaped(name), text) << name.toStdString();
        EXPECT_EQ(AvahiDomainName::hostName(AvahiDomainName::escaped(name)), name) << name.toStdString();
    }
}

}  // namespace
