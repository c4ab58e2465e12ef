/*
 * Checks the text form of the anchor, which holds a version and hash per signing key plus the
 * revoked ids, and how the anchor store reads that text from a keychain. Encoding gives one fixed
 * text for equal content, and decoding gives a whole anchor or nothing. The store builds on this
 * to keep two answers apart: an empty anchor when nothing was saved, and no value when something
 * is there but cannot be read. Mixing them up would let a damaged anchor pass for first use.
 */
#include "privatecloud/VeniceMeasurementAnchorStore.h"
#include "privatecloud/VeniceMeasurementListAnchor.h"
#include "app/KeychainError.h"
#include "store/InMemoryKeychainService.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Anchor = VeniceMeasurementListAnchor;

namespace {

const QString keyA = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_s;
// The SHA-256 of empty input, which the hash test below relies on.
const QString digest = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;

TEST(ListAnchorTest, EncodingIsSortedSoEqualAnchorsGiveEqualTexts)
{
    // Both anchors get the same content in opposite order, so an encoding that followed insertion
    // order would give two texts.
    Anchor first;
    first.marks.insert(keyA, {3, digest});
    first.marks.insert(u"Bkey"_s, {1, u"ab"_s});
    for (const QString& id : {u"zeta-1"_s, u"alpha.2"_s, u"0mid"_s})
        first.revoked.insert(id);
    Anchor second;
    second.marks.insert(u"Bkey"_s, {1, u"ab"_s});
    second.marks.insert(keyA, {3, digest});
    for (const QString& id : {u"0mid"_s, u"alpha.2"_s, u"zeta-1"_s})
        second.revoked.insert(id);

    const std::optional<QString> text = first.encode();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, u"{\"marks\":{\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\":{\"sha256\":\""_s + digest
                         + u"\",\"version\":3},\"Bkey\":{\"sha256\":\"ab\",\"version\":1}},"
                           "\"revoked\":[\"0mid\",\"alpha.2\",\"zeta-1\"]}"_s);
    EXPECT_EQ(second.encode(), text);
    EXPECT_EQ(Anchor::decode(*text), first);
    // An empty anchor still writes both members, because decoding refuses a text that lacks
    // either.
    EXPECT_EQ(Anchor{}.encode(), u"{\"marks\":{},\"revoked\":[]}"_s);
}

TEST(ListAnchorTest, DecodingIsAllOrNothing)
{
    // The longest id allowed. The table takes it as it is and refuses it with one more "a", at 97
    // characters.
    const QString longest(96, u'a');
    struct Case {
        QString text;
        bool valid;
    };
    // A version must be a whole JSON number from 1 up, and the hash may be any text but must be
    // text. Ids use lowercase letters, digits, dots and hyphens and may not start with a hyphen.
    // Unknown members such as "later" are ignored, while one bad id or mark refuses the whole
    // text.
    const std::vector<Case> cases{
        {uR"({"marks":{},"revoked":[]})"_s, true},
        {uR"({"marks":{"k":{"version":7,"sha256":"any text"}},"revoked":["a","0-b.c"],"later":1})"_s, true},
        {uR"({"marks":{},"revoked":[")"_s + longest + uR"("]})"_s, true},
        {uR"({"marks":{},"revoked":[")"_s + longest + uR"(a"]})"_s, false},
        {uR"({"marks":{"k":{"version":0,"sha256":"x"}},"revoked":[]})"_s, false},
        {uR"({"marks":{"k":{"version":1.5,"sha256":"x"}},"revoked":[]})"_s, false},
        {uR"({"marks":{"k":{"version":"2","sha256":"x"}},"revoked":[]})"_s, false},
        {uR"({"marks":{"k":{"version":2}},"revoked":[]})"_s, false},
        {uR"({"marks":{"k":{"version":2,"sha256":5}},"revoked":[]})"_s, false},
        {uR"({"marks":{"k":3},"revoked":[]})"_s, false},
        {uR"({"marks":[],"revoked":[]})"_s, false},
        {uR"({"revoked":[]})"_s, false},
        {uR"({"marks":{}})"_s, false},
        {uR"({"marks":{},"revoked":["Upper"]})"_s, false},
        {uR"({"marks":{},"revoked":["-leading"]})"_s, false},
        {uR"({"marks":{},"revoked":[""]})"_s, false},
        {uR"({"marks":{},"revoked":["a b"]})"_s, false},
        {uR"({"marks":{},"revoked":[7]})"_s, false},
        {uR"([])"_s, false},
        {uR"(not json)"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Anchor::decode(c.text).has_value(), c.valid) << c.text.toStdString();
}

TEST(ListAnchorTest, Sha256HexIsLowercaseHexOfTheDigest)
{
    EXPECT_EQ(Anchor::sha256Hex({}), digest);
    EXPECT_EQ(Anchor::sha256Hex("abc"), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

TEST(ListAnchorTest, TheStoreTellsAMissingAnchorFromAnUnreadableOne)
{
    InMemoryKeychainService keychain;
    const VeniceMeasurementAnchorStore store(&keychain);
    EXPECT_EQ(store.account(), u"accepted-servers-anchor"_s);
    EXPECT_EQ(store.read(), Anchor{});  // first use

    Anchor stored;
    stored.marks.insert(keyA, {4, digest});
    stored.revoked.insert(u"gone"_s);
    keychain.save(*stored.encode(), store.account());
    EXPECT_EQ(store.read(), stored);

    // The capital letter makes the id invalid, so the item exists but does not decode.
    keychain.save(uR"({"marks":{},"revoked":["Gone"]})"_s, store.account());
    EXPECT_EQ(store.read(), std::nullopt);

    // A good item is put back first, so that the keychain failure alone explains the missing
    // value.
    keychain.save(*stored.encode(), store.account());
    keychain.setFailure(KeychainError::readFailed(-25308));
    EXPECT_EQ(store.read(), std::nullopt);

    // Having no keychain counts as first use, not as a failed read.
    EXPECT_EQ(VeniceMeasurementAnchorStore(nullptr).read(), Anchor{});
}

}  // namespace
