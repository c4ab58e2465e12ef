/*
 * Checks a reviewed configuration by itself: the mrconfigid expected for a text, the fit of a text
 * to the reviewed prefix and suffix, and the rule for the host label between them. Expected
 * digests come from direct OpenSSL calls, so the code under test is not measured against its own
 * hashing. The tests are tables of cases, and a fit is compared as a whole, kind and label
 * together.
 */
#include "privatecloud/VeniceReviewedConfiguration.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <limits>

namespace {

using Fit = VeniceReviewedConfiguration::Fit;

QByteArray openSslSha256(QByteArrayView bytes)
{
    // SHA256() writes its 32 bytes straight into this buffer, so it needs its full size
    // beforehand.
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

QString hexSha256(QByteArrayView bytes) { return QString::fromLatin1(openSslSha256(bytes).toHex()); }

// A configuration reviewed for `prefix` and `suffix`, with digests worked out by OpenSSL.
VeniceReviewedConfiguration reviewedFor(QByteArrayView prefix, QByteArrayView suffix)
{
    VeniceReviewedConfiguration configuration;
    configuration.id = QStringLiteral("config.one");
    configuration.label = QStringLiteral("Reviewed deployment");
    configuration.prefixLength = prefix.size();
    configuration.prefixSHA256 = hexSha256(prefix);
    configuration.suffixLength = suffix.size();
    configuration.suffixSHA256 = hexSha256(suffix);
    return configuration;
}

const QByteArray prefix = "services:\n  relay:\n    hostname: ";
const QByteArray suffix = "\n    image: relay@sha256:0123\n";

TEST(VeniceReviewedConfigurationTest, ExpectedMRConfigIDIsTypeByteDigestAndZeros)
{
    for (const QByteArray& text : {QByteArray(), QByteArray("abc"), prefix + "node-1" + suffix}) {
        SCOPED_TRACE(text.toStdString());
        // 1 type byte, 32 digest bytes and 15 zeros make 48 bytes. The empty text has a digest too
        // and follows the same layout.
        const QByteArray expected = QByteArray(1, '\x01') + openSslSha256(text) + QByteArray(15, '\0');
        EXPECT_EQ(VeniceReviewedConfiguration::expectedMRConfigID(text).toHex(), expected.toHex());
    }
    // A written-out digest of no bytes ties the result to a constant as well as to OpenSSL.
    EXPECT_EQ(VeniceReviewedConfiguration::sha256Hex(""),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(VeniceReviewedConfigurationTest, MatchesChecksLengthsDigestsAndTheHostLabel)
{
    const VeniceReviewedConfiguration reviewed = reviewedFor(prefix, suffix);
    // Stored digests may be in either letter case, so these must fit just like the lowercase ones.
    VeniceReviewedConfiguration uppercase = reviewed;
    uppercase.prefixSHA256 = uppercase.prefixSHA256.toUpper();
    uppercase.suffixSHA256 = uppercase.suffixSHA256.toUpper();
    VeniceReviewedConfiguration negativePrefix = reviewed;
    negativePrefix.prefixLength = -1;
    VeniceReviewedConfiguration negativeSuffix = reviewed;
    negativeSuffix.suffixLength = -1;
    // Adding the suffix length to the largest 64-bit value would overflow, so matches() has to
    // reject such lengths without depending on that sum.
    VeniceReviewedConfiguration hugePrefix = reviewed;
    hugePrefix.prefixLength = std::numeric_limits<std::int64_t>::max();
    VeniceReviewedConfiguration hugeSuffix = reviewed;
    hugeSuffix.suffixLength = std::numeric_limits<std::int64_t>::max();
    VeniceReviewedConfiguration mostNegative = reviewed;
    mostNegative.prefixLength = std::numeric_limits<std::int64_t>::min();
    mostNegative.suffixLength = std::numeric_limits<std::int64_t>::min();

    // 32 bytes is the longest label allowed; the case that adds one more "a" makes 33 and is
    // refused.
    const QByteArray label32(32, 'a');
    // An empty Fit means that the text does not fit, while hostLabelNotAllowed means that the
    // reviewed parts agree and only the label is refused. At least one byte must remain for the
    // label: "ab" and "cd" use up all 4 bytes of "abcd", and "abc" and "bcd" would need 6, so
    // neither pair fits although the digests agree.
    const struct {
        const char* name;
        VeniceReviewedConfiguration configuration;
        QByteArray text;
        Fit expected;
    } cases[] = {
        {"a host label between the reviewed parts", reviewed, prefix + "node-1" + suffix,
         {Fit::Kind::fits, QStringLiteral("node-1")}},
        {"digests stored in uppercase", uppercase, prefix + "node-1" + suffix,
         {Fit::Kind::fits, QStringLiteral("node-1")}},
        {"a host label of 32 bytes", reviewed, prefix + label32 + suffix,
         {Fit::Kind::fits, QString::fromLatin1(label32)}},
        {"an empty prefix", reviewedFor("", suffix), "relay-9" + suffix, {Fit::Kind::fits, QStringLiteral("relay-9")}},
        {"an empty suffix", reviewedFor(prefix, ""), prefix + "relay-9", {Fit::Kind::fits, QStringLiteral("relay-9")}},
        {"a host label of 33 bytes", reviewed, prefix + label32 + "a" + suffix, {Fit::Kind::hostLabelNotAllowed, {}}},
        {"a host label with an uppercase letter", reviewed, prefix + "Node-1" + suffix,
         {Fit::Kind::hostLabelNotAllowed, {}}},
        {"a host label with an underscore", reviewed, prefix + "node_1" + suffix, {Fit::Kind::hostLabelNotAllowed, {}}},
        {"a host label with a line break", reviewed, prefix + "node\nimage: evil" + suffix,
         {Fit::Kind::hostLabelNotAllowed, {}}},
        {"nothing between prefix and suffix", reviewed, prefix + suffix, {}},
        {"prefix and suffix add up to the text, digests matching", reviewedFor("ab", "cd"), "abcd", {}},
        {"prefix and suffix overlap", reviewedFor("abc", "bcd"), "abcd", {}},
        {"a prefix as long as the text", reviewedFor("abcd", ""), "abcd", {}},
        {"a changed prefix", reviewed, "S" + prefix.mid(1) + "node-1" + suffix, {}},
        {"a changed suffix", reviewed, prefix + "node-1" + suffix.chopped(1) + "!", {}},
        {"an empty text", reviewedFor("", ""), "", {}},
        {"a negative prefix length", negativePrefix, prefix + "node-1" + suffix, {}},
        {"a negative suffix length", negativeSuffix, prefix + "node-1" + suffix, {}},
        {"the largest prefix length", hugePrefix, prefix + "node-1" + suffix, {}},
        {"the largest suffix length", hugeSuffix, prefix + "node-1" + suffix, {}},
        {"the most negative lengths", mostNegative, prefix + "node-1" + suffix, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.configuration.matches(c.text), c.expected);
    }
}

TEST(VeniceReviewedConfigurationTest, AllowedHostLabels)
{
    // A label has 1 to 32 bytes of lowercase letters, digits and hyphens, and may end but not
    // begin with a hyphen. The literal with the two-byte letter is split because "d" and "e" would
    // otherwise be read as part of the hexadecimal escape. The last label gets an explicit length
    // of 5; without it the zero byte would end the string and leave a plain "node".
    const struct {
        QByteArray label;
        bool allowed;
    } cases[] = {
        {"a", true},
        {"7", true},
        {"node-1", true},
        {"node-", true},
        {QByteArray(32, 'z'), true},
        {"", false},
        {QByteArray(33, 'z'), false},
        {"-node", false},
        {"Node", false},
        {"node_1", false},
        {"node.example", false},
        {"node 1", false},
        {"n\xc3\xb6" "de", false},
        {QByteArray("node\0", 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(VeniceReviewedConfiguration::isAllowedHostLabel(c.label), c.allowed);
    }
}

}  // namespace
