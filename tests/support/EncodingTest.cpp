/*
 * Pins down the Base64 and Hex codecs by comparing their output with fixed text and by decoding it
 * back. Successful decodes are compared with an optional holding the expected bytes, so an empty
 * result and a refusal stay distinct. Further cases feed in text that is nearly right and expect
 * an empty optional, in both Base64 alphabets and for byte and UTF-16 input. The tests share only
 * the constant vector table and can run in any order.
 */
#include "support/Encoding.h"

#include <gtest/gtest.h>

namespace {

struct Base64Case {
    const char* bytes;
    const char* standard;
    const char* url;
};

// RFC 4648 test vectors.
const Base64Case kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64Test, RoundTripsTheStandardVectors)
{
    for (const auto& v : kVectors) {
        const QByteArray bytes(v.bytes);
        EXPECT_EQ(Base64::encode(bytes), QByteArray(v.standard));
        EXPECT_EQ(Base64::encode(bytes, Base64::Alphabet::url), QByteArray(v.url));
        EXPECT_EQ(Base64::decode(QByteArrayView(v.standard)), std::optional<QByteArray>(bytes)) << v.standard;
        EXPECT_EQ(Base64::decode(QByteArrayView(v.url), Base64::Alphabet::url), std::optional<QByteArray>(bytes));
    }
}

TEST(Base64Test, AlphabetsDifferInTheirLastTwoCharacters)
{
    // These 24 bits split into the six-bit groups 62, 63, 62, 63, so the text consists solely of
    // the two characters in which the alphabets differ.
    const QByteArray bytes("\xfb\xff\xbf", 3);
    EXPECT_EQ(Base64::encode(bytes), QByteArray("+/+/"));
    EXPECT_EQ(Base64::encode(bytes, Base64::Alphabet::url), QByteArray("-_-_"));
    EXPECT_FALSE(Base64::decode(QByteArrayView("-_-_")));
    EXPECT_FALSE(Base64::decode(QByteArrayView("+/+/"), Base64::Alphabet::url));
}

TEST(Base64Test, RefusesAnythingButTheCanonicalForm)
{
    // In "Zg==" the second character has the value 32, binary 100000, and only its top two bits
    // belong to the byte. "h" is 33, binary 100001, which sets a bit that no byte uses.
    const char* standardRejects[] = {
        "Zg",        // padding missing
        "Zg=",       // length not a multiple of four
        "Zg===",     // too much padding
        "Z===",      // three padding characters
        "Zh==",      // unused bits set: not the canonical encoding of "f"
        "Zm9=",      // unused bits set
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "Zg==Zg==",  // padding in the middle
        "Zm9*",      // outside the alphabet
        "====",
    };
    for (const char* text : standardRejects)
        EXPECT_FALSE(Base64::decode(QByteArrayView(text))) << text;

    // A lone "Z" carries six bits, too few for one byte, and this alphabet refuses padding even
    // where the length would fit.
    const char* urlRejects[] = {"Zg==", "Z", "Zh", "Zm9v+"};
    for (const char* text : urlRejects)
        EXPECT_FALSE(Base64::decode(QByteArrayView(text), Base64::Alphabet::url)) << text;
}

TEST(Base64Test, TextWithNonAsciiCharactersIsRefused)
{
    // The first four characters decode on their own, as the next check shows, so the decoder must
    // not drop or stop at the fifth.
    EXPECT_FALSE(Base64::decode(QStringView(u"Zm9v\u00e9")));
    EXPECT_EQ(Base64::decode(QStringView(u"Zm9v")), std::optional<QByteArray>("foo"));
}

TEST(Base64Test, RoundTripsEveryByteValue)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // 37 leaves remainder 1 when divided by 3, so lengths 0, 37 and 74 need no, two and one
    // padding characters in turn.
    for (qsizetype length = 0; length <= all.size(); length += 37) {
        const QByteArray bytes = all.left(length);
        EXPECT_EQ(Base64::decode(QByteArrayView(Base64::encode(bytes))), std::optional<QByteArray>(bytes));
        EXPECT_EQ(Base64::decode(QByteArrayView(Base64::encode(bytes, Base64::Alphabet::url)), Base64::Alphabet::url),
                  std::optional<QByteArray>(bytes));
    }
}

TEST(HexTest, EncodesLowerCaseAndDecodesStrictly)
{
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the string at once.
    EXPECT_EQ(Hex::encode(QByteArray("\x00\x7f\xab\xff", 4)), QByteArray("007fabff"));
    EXPECT_EQ(Hex::encodeToString(QByteArray()), QString());
    EXPECT_EQ(Hex::decode(QByteArrayView("007FabFF")), std::optional<QByteArray>(QByteArray("\x00\x7f\xab\xff", 4)));
    EXPECT_EQ(Hex::decode(QByteArrayView("")), std::optional<QByteArray>(QByteArray()));

    // "0" and "abc" fail on their odd length, whereas "0x00", "zz" and "0g" are even and must fail
    // on a character.
    const char* rejects[] = {"0", "abc", "0x00", "zz", "00 11", "0g"};
    for (const char* text : rejects)
        EXPECT_FALSE(Hex::decode(QByteArrayView(text))) << text;
    EXPECT_FALSE(Hex::decode(QStringView(u"\u0660\u0661")));  // Arabic-Indic digits are not hex digits
}

}  // namespace
