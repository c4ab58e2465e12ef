/*
 * Checks how a signed measurement list is accepted or refused, stage by stage: size, signature
 * form, signature, strict JSON, format number, keys, values, version floor and expiry. Most tests
 * take a valid list from TestSignedList, change one thing, sign the changed bytes with a key made
 * once for the suite, and compare the resulting Refusal with the expected one. Signing after the
 * change lets a content fault reach the reader instead of stopping at the signature. The signature
 * tests call the List functions directly with bytes, signatures or keys that do not belong
 * together. Several tests plant two faults at once to fix which one is reported.
 */
#include "TestSignedList.h"

#include "privatecloud/VeniceSignedMeasurementList.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using List = VeniceSignedMeasurementList;
using Refusal = VeniceSignedMeasurementList::Refusal;
using RefusalKind = VeniceSignedMeasurementList::Refusal::Kind;

// Refusals print as their text form in failure messages.
static void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.what();
}

namespace {

// A value a test writes into a list by hand: the placeholder string is replaced by the raw text.
const QString rawMark = u"@@raw@@"_s;

// Lets a test sign spellings that a QJsonObject cannot hold, since it keeps a number's value and
// not its text. With raw 1e0, "formatVersion":"@@raw@@" becomes "formatVersion":1e0; the quotes go
// too, so raw must be a complete JSON value and bring its own quotes if it is a string.
QByteArray withRaw(const QJsonObject& list, const QByteArray& raw)
{
    QByteArray bytes = TestSignedList::bytes(list);
    // With no mark the list would go out unchanged, and with two marks two values would change;
    // either way the caller would be testing something other than its case.
    EXPECT_EQ(bytes.count("\"@@raw@@\""), 1);
    return bytes.replace("\"@@raw@@\"", raw);
}

// Expected times are built in UTC so that the comparisons do not depend on the time zone of the
// machine running the tests.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// The other top-level keys keep their valid values, so a refusal of the result comes from the
// entries given here.
QJsonObject listWithEntries(const QJsonArray& entries)
{
    QJsonObject list = TestSignedList::list();
    list[u"entries"_s] = entries;
    return list;
}

QJsonObject listWithEntry(const QJsonObject& entry)
{
    return listWithEntries(QJsonArray{entry});
}

// A key the configuration already has is overwritten and a new one is added, which is how the
// unknown key "extra" gets in. toObject() returns a copy, so the changed configuration has to be
// stored back in the entry.
QJsonObject entryWithConfiguration(const QString& key, const QJsonValue& value)
{
    QJsonObject entry = TestSignedList::entry();
    QJsonObject configuration = entry[u"configuration"_s].toObject();
    configuration[key] = value;
    entry[u"configuration"_s] = configuration;
    return entry;
}

// A payload of QJsonValue::Null leaves the key present with the value null. That differs from a
// missing key: null is judged by the rules for boot events, while an absent "payload" is refused
// as missingField.
QJsonObject event(const QString& name, const QJsonValue& payload)
{
    return QJsonObject{{u"name"_s, name}, {u"payload"_s, payload}};
}

// Replaces the entry's two standard events, compose-hash and instance-id, so a caller that wants
// an accepted list has to supply both again.
QJsonObject entryWithEvents(const QJsonArray& events)
{
    QJsonObject entry = TestSignedList::entry();
    entry[u"bootEvents"_s] = events;
    return entry;
}

// Shares two signing keys among its tests, which only read them. The helpers trust s_key alone;
// s_otherKey stands for a signer that is genuine but not among the keys to try.
class VeniceSignedMeasurementListTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so keys are generated once and not for each test.
    // The helpers below dereference s_key and cannot be used before this.
    static void SetUpTestSuite()
    {
        s_key = new TestSignedList::SigningKey(TestSignedList::SigningKey::generate());
        s_otherKey = new TestSignedList::SigningKey(TestSignedList::SigningKey::generate());
    }
    // The pointers are not reset, because SetUpTestSuite assigns both again if the suite is
    // repeated in the same process.
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_otherKey;
    }

    static QList<QByteArray> keys() { return {s_key->publicKey()}; }

    // Signs the bytes with the test key and parses them with that key.
    static List parse(const QByteArray& bytes, std::int64_t minimumVersion = 0,
                      const std::optional<QDateTime>& now = std::nullopt)
    {
        // The signature is made from exactly the bytes being parsed, so it fits even when they are
        // deliberately broken. A test about a signature that does not fit must call List::parse
        // itself. Without a time, expiry is not judged.
        return List::parse(bytes, s_key->signatureFile(bytes), keys(), minimumVersion, now);
    }

    // Turns the exception into a value that the case tables can compare: std::nullopt means the
    // list was accepted. Only Refusal is caught, so an exception of another type escapes and fails
    // the test.
    static std::optional<Refusal> refusal(const QByteArray& bytes, std::int64_t minimumVersion = 0,
                                          const std::optional<QDateTime>& now = std::nullopt)
    {
        try {
            parse(bytes, minimumVersion, now);
        } catch (const Refusal& refused) {
            return refused;
        }
        return std::nullopt;
    }

    // Leaves the floor at 0 and gives no time, so neither a rollback nor an expiry can stand in
    // for the content fault under test.
    static std::optional<Refusal> refusal(const QJsonObject& list) { return refusal(TestSignedList::bytes(list)); }

    static inline TestSignedList::SigningKey* s_key = nullptr;
    static inline TestSignedList::SigningKey* s_otherKey = nullptr;
};

// The text is the bare key, such as "entries", without the path that unknownField and missingField
// carry, such as "list.entries".
Refusal badValue(const QString& key)
{
    return Refusal(RefusalKind::badValue, key);
}

}  // namespace

TEST_F(VeniceSignedMeasurementListTest, ReadsAValidListIntoEntriesAndStacks)
{
    QJsonObject list = TestSignedList::list(7);
    QJsonObject second = TestSignedList::entry(u"stack-2"_s, u"e2ee-other"_s);
    // The order differs from the first entry's and app-start occurs twice, so the reader has to
    // keep every event in file order. The empty payload must come back as an empty string,
    // distinct from the std::nullopt that a null payload gives.
    second[u"bootEvents"_s] = QJsonArray{event(u"app-start"_s, u"00ff"_s), event(u"instance-id"_s, QJsonValue::Null),
                                         event(u"compose-hash"_s, QJsonValue::Null), event(u"app-start"_s, u""_s)};
    list[u"entries"_s] = QJsonArray{TestSignedList::entry(), second};
    list[u"revoked"_s] = QJsonArray{u"old-1"_s, u"0.a-b"_s};

    // Both limits are at their last accepted value: the floor equals the list's version 7, and the
    // time is one second before notAfter.
    const List parsed = parse(TestSignedList::bytes(list), 7, utc(2026, 6, 30, 23, 59, 59));

    EXPECT_EQ(parsed.listVersion, 7);
    EXPECT_EQ(parsed.issuedAt, utc(2026, 1, 1));
    EXPECT_EQ(parsed.notAfter, utc(2026, 7, 1));
    EXPECT_EQ(parsed.revoked, (QSet<QString>{u"old-1"_s, u"0.a-b"_s}));
    ASSERT_EQ(parsed.entries.size(), 2);

    const List::Entry& first = parsed.entries[0];
    EXPECT_EQ(first.id, u"stack-1"_s);
    EXPECT_EQ(first.model, u"e2ee-test"_s);
    EXPECT_EQ(first.stack.label, u"Test stack"_s);
    EXPECT_EQ(first.stack.mrtd, TestSignedList::hex(48, '1'));
    EXPECT_EQ(first.stack.rtmr0, TestSignedList::hex(48, '2'));
    EXPECT_EQ(first.stack.rtmr1, TestSignedList::hex(48, '3'));
    EXPECT_EQ(first.stack.rtmr2, TestSignedList::hex(48, '4'));
    EXPECT_TRUE(first.stack.requiresGPUEvidence);
    // The configuration's id is the same as the entry's id, stack-1 here and stack-2 in the second
    // entry.
    const VeniceReviewedConfiguration expectedConfiguration{u"stack-1"_s,         u"Test configuration"_s, 100,
                                                            TestSignedList::hex(32, 'a'), 20,
                                                            TestSignedList::hex(32, 'b')};
    EXPECT_EQ(first.stack.configurations, QList<VeniceReviewedConfiguration>{expectedConfiguration});
    EXPECT_EQ(first.stack.bootEvents, (QList<VeniceBootEvent>{{u"compose-hash"_s, std::nullopt},
                                                              {u"instance-id"_s, std::nullopt}}));

    const List::Entry& other = parsed.entries[1];
    EXPECT_EQ(other.model, u"e2ee-other"_s);
    EXPECT_EQ(other.stack.configurations.value(0).id, u"stack-2"_s);
    EXPECT_EQ(other.stack.bootEvents,
              (QList<VeniceBootEvent>{{u"app-start"_s, u"00ff"_s}, {u"instance-id"_s, std::nullopt},
                                      {u"compose-hash"_s, std::nullopt}, {u"app-start"_s, u""_s}}));

    // The same bytes read the same list again; white space around the value changes nothing.
    const QByteArray spaced = "\n  " + TestSignedList::bytes(list) + " \r\n";
    // The helper signs the spaced bytes afresh. White space is covered by the signature, so the
    // signature of the unspaced bytes would not fit; only the parsed value is the same.
    EXPECT_EQ(parse(spaced), parsed);
}

// Any change to a signed list's bytes, or to its signature, is refused before the bytes are read.
TEST_F(VeniceSignedMeasurementListTest, EveryTamperedByteIsRefused)
{
    const QByteArray bytes = TestSignedList::bytes(TestSignedList::list());
    // Signed once and kept, because the parse helper would sign each tampered copy again and the
    // signature would fit the tampered bytes.
    const QByteArray signature = s_key->sign(bytes);
    // Shows that the untouched pair is accepted; otherwise the refusals below could have some
    // other cause. ASSERT ends the test here if it is not.
    ASSERT_NO_THROW(List::parse(bytes, signature.toBase64(), keys(), 0, std::nullopt));

    const Refusal invalid(RefusalKind::signatureInvalid);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Flipping the lowest bit often yields another plausible character, such as '1' (0x31)
        // becoming '0' (0x30), while 0x80 flips the top bit. Both must give signatureInvalid and
        // not notJSON or badValue, which shows that the signature is judged before the content.
        for (const char flip : {char(0x01), char(0x80)}) {
            QByteArray tampered = bytes;
            tampered[i] = char(tampered[i] ^ flip);
            try {
                List::parse(tampered, signature.toBase64(), keys(), 0, std::nullopt);
                ADD_FAILURE() << "tampered list byte " << i << " accepted";
            } catch (const Refusal& refused) {
                EXPECT_EQ(refused, invalid) << "list byte " << i;
            }
        }
    }
    for (qsizetype i = 0; i < signature.size(); ++i) {
        QByteArray tampered = signature;
        // The bit is flipped in the raw signature, which is then encoded again. The text therefore
        // stays well-formed base64 of 64 bytes, and it is the verification that fails, not the
        // check of the form.
        tampered[i] = char(tampered[i] ^ 0x01);
        EXPECT_FALSE(List::verifiedKey(bytes, tampered.toBase64(), keys())) << "signature byte " << i;
    }
    // A byte added or removed at either end.
    for (const QByteArray& changed : {bytes + " ", " " + bytes, bytes.chopped(1), bytes.sliced(1)})
        EXPECT_FALSE(List::verifiedKey(changed, signature.toBase64(), keys()));
}

TEST_F(VeniceSignedMeasurementListTest, SizeIsCheckedFirst)
{
    QByteArray largest = TestSignedList::bytes(TestSignedList::list());
    // Fills up with trailing spaces, which JSON allows after the value, so the list still reads as
    // version 1 at exactly the largest size.
    largest += QByteArray(List::maximumBytes - largest.size(), ' ');
    // Pins the limit as a number, 512 times 1024, so that a change to maximumBytes has to be made
    // here on purpose as well.
    ASSERT_EQ(largest.size(), 524288);
    EXPECT_EQ(parse(largest).listVersion, 1);
    EXPECT_TRUE(List::verifiedKey(largest, s_key->signatureFile(largest), keys()));

    const QByteArray tooLarge = largest + " ";
    const Refusal refusedForSize(RefusalKind::tooLarge);
    EXPECT_EQ(refusal(tooLarge), refusedForSize);
    // Even with a signature that is not a signature at all, and with a valid one.
    for (const QByteArray& signature : {QByteArray("not base64"), s_key->signatureFile(tooLarge)}) {
        // The signature that is not base64 would give signatureMalformed if it were looked at
        // first, and the valid one would let the bytes through to the reader. Getting tooLarge for
        // both puts the size check ahead of the signature.
        try {
            List::parse(tooLarge, signature, keys(), 0, std::nullopt);
            ADD_FAILURE() << "accepted";
        } catch (const Refusal& refused) {
            EXPECT_EQ(refused, refusedForSize);
        }
        // verifiedKey keeps the same limit on its own, so a caller that uses it without parse gets
        // no key for oversized bytes, even when they are properly signed.
        EXPECT_FALSE(List::verifiedKey(tooLarge, signature, keys()));
    }
}

TEST_F(VeniceSignedMeasurementListTest, SignatureFileMustBeBase64OfSixtyFourBytes)
{
    // What was signed does not matter, since decodeSignature judges only the form of the text. 64
    // bytes encode to 88 characters ending in "==", which is why cutting the text to 86 below
    // removes just the padding.
    const QByteArray signature = s_key->sign("anything");
    const QByteArray text = signature.toBase64();
    // White space is accepted around the base64 text but not inside it, and the decoded length
    // must be exactly 64, hence the cases of 63 and 65 bytes. Bytes of 0xfb encode in groups of
    // "-_v7" in the URL alphabet, so that case is certain to hold both characters that the
    // standard alphabet lacks.
    const struct {
        QByteArray file;
        bool accepted;
    } cases[] = {
        {text, true},
        {text + "\n", true},
        {"  \r\n" + text + "\r\n\t ", true},
        {text.left(40) + "\n" + text.mid(40), false},  // a line break inside
        {text.left(40) + " " + text.mid(40), false},
        {signature.left(63).toBase64(), false},
        {(signature + "x").toBase64(), false},
        {text.left(86), false},                                  // padding missing
        // Another alphabet: bytes whose text holds "-" and "_" (a random signature's may hold neither).
        {QByteArray(64, char(0xfb)).toBase64(QByteArray::Base64UrlEncoding), false},
        {"", false},
        {"\xff\xfe" + text, false},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> decoded = List::decodeSignature(c.file);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.file.toStdString();
        if (decoded) {
            // Acceptance alone is not enough: trimming the white space must leave the very same 64
            // bytes.
            EXPECT_EQ(*decoded, signature);
        }
    }

    // In parse, a malformed signature file is reported before any key is tried.
    const QByteArray bytes = TestSignedList::bytes(TestSignedList::list());
    try {
        // The signature is genuine for these bytes and is only cut to 63 bytes. The refusal must
        // be signatureMalformed; a signature of the right length that fits no key gives
        // signatureInvalid instead.
        List::parse(bytes, s_key->sign(bytes).left(63).toBase64(), keys(), 0, std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const Refusal& refused) {
        EXPECT_EQ(refused, Refusal(RefusalKind::signatureMalformed));
    }
}

TEST_F(VeniceSignedMeasurementListTest, OnlyTheKeysToTryCanVerify)
{
    const QByteArray bytes = TestSignedList::bytes(TestSignedList::list());
    const QByteArray signedByOther = s_otherKey->signatureFile(bytes);
    const QByteArray first = s_key->publicKey(), second = s_otherKey->publicKey();

    // The result is the key that verified, not merely a yes. The first key does not fit here, so
    // the search has to go on to the second.
    EXPECT_EQ(List::verifiedKey(bytes, signedByOther, QList<QByteArray>{first, second}), second);
    EXPECT_EQ(List::verifiedKey(bytes, s_key->signatureFile(bytes), QList<QByteArray>{first, second}), first);
    EXPECT_FALSE(List::verifiedKey(bytes, signedByOther, QList<QByteArray>{first}));
    // An empty list means that there is nothing to try. It is a different argument from
    // std::nullopt, which names no keys and is used in the next test.
    EXPECT_FALSE(List::verifiedKey(bytes, signedByOther, QList<QByteArray>{}));
    // Keys of the wrong length are skipped, and the next one still tried.
    EXPECT_EQ(List::verifiedKey(bytes, signedByOther, QList<QByteArray>{second.left(31), second + '\0', second}),
              second);

    EXPECT_EQ(List::parse(bytes, signedByOther, QList<QByteArray>{first, second}, 0, std::nullopt).listVersion, 1);
    try {
        List::parse(bytes, signedByOther, QList<QByteArray>{first}, 0, std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const Refusal& refused) {
        // A genuine signature by a key that is not in the list is reported just like a damaged
        // one.
        EXPECT_EQ(refused, Refusal(RefusalKind::signatureInvalid));
    }
}

// A build without a list-signing key verifies no list when the caller names no keys.
TEST_F(VeniceSignedMeasurementListTest, WithoutABuiltInKeyNoListVerifies)
{
    // GTEST_SKIP leaves the test at once and marks it as skipped, so a build that has a key does
    // not count this as a pass.
    if (List::builtInKey())
        GTEST_SKIP() << "this build has a list-signing key";
    const QByteArray bytes = TestSignedList::bytes(TestSignedList::list());
    EXPECT_FALSE(List::verifiedKey(bytes, s_key->signatureFile(bytes), std::nullopt));
    try {
        List::parse(bytes, s_key->signatureFile(bytes), std::nullopt, 0, std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const Refusal& refused) {
        EXPECT_EQ(refused, Refusal(RefusalKind::signatureInvalid));
    }
}

// Signed bytes that are not one JSON object, read strictly: a repeated key could make two
// readers see different lists, so it is refused like any other fault.
TEST_F(VeniceSignedMeasurementListTest, SignedBytesThatAreNotOneStrictObjectAreNotJSON)
{
    // The faulty variants are made by editing the text, because a QJsonObject can hold neither a
    // repeated key nor invalid UTF-8.
    const QByteArray valid = TestSignedList::bytes(TestSignedList::list());
    QByteArray duplicateInEntry = valid;
    // Repeats a key inside an entry, so strictness has to hold at depth and not just at the top
    // level. The search text has no space after the colon; if it were not found, the list would
    // stay valid, be accepted, and fail its case visibly.
    duplicateInEntry.replace("\"id\":\"stack-1\"", "\"id\":\"stack-1\",\"id\":\"stack-2\"");
    QByteArray invalidUtf8 = valid;
    // The bytes c0 a0 are an overlong encoding of the space character, U+0020, which UTF-8
    // forbids. A lenient decoder could turn them into an ordinary space.
    invalidUtf8.replace("Test stack", "Test \xc0\xa0stack");
    QByteArray loneSurrogate = valid;
    // The escape is plain ASCII, so the bytes are valid UTF-8. The fault appears only when the
    // escape is read: d800 is the first half of a surrogate pair and no second half follows.
    loneSurrogate.replace("Test stack", "Test \\ud800stack");

    // Each case is signed as it stands, so notJSON can come only from the reader. Valid JSON of
    // another kind, such as "[]" or a string, is refused the same way as broken text, and so is a
    // complete object with something other than white space before or after it.
    const QByteArray cases[] = {
        "[]",
        "[" + valid + "]",
        "\"list\"",
        "not JSON",
        "",
        valid + " x",
        valid + "{}",
        valid + QByteArray(1, '\0'),
        valid.chopped(1),
        "{\"formatVersion\":1," + valid.mid(1),  // "formatVersion" twice
        duplicateInEntry,
        invalidUtf8,
        loneSurrogate,
        "\xef\xbb\xbf" + valid,
        QByteArray(40, '[') + QByteArray(40, ']'),
    };
    for (const QByteArray& bytes : cases)
        EXPECT_EQ(refusal(bytes), Refusal(RefusalKind::notJSON)) << bytes.left(120).toStdString();
}

// "formatVersion" is checked before any other key, and only the integer 1 written as such passes.
TEST_F(VeniceSignedMeasurementListTest, FormatVersionMustBeTheInteger1)
{
    // "1.0", "1e0" and "1E0" all have the value 1 and are still refused, so the check has to look
    // at how the number is written. "10" guards against matching only the first digit.
    for (const QByteArray raw : {"2", "0", "1.0", "1e0", "1E0", "-1", "-0", "10", "\"1\"", "true", "null", "[1]"}) {
        QJsonObject list = TestSignedList::list();
        list[u"formatVersion"_s] = rawMark;
        list[u"zeta"_s] = 1;  // an unknown key does not come first
        EXPECT_EQ(refusal(withRaw(list, raw)), Refusal(RefusalKind::unknownFormat)) << raw.toStdString();
    }
    QJsonObject missing = TestSignedList::list();
    missing.remove(u"formatVersion"_s);
    // "alpha" is an unknown key and "formatVersion" is absent, yet neither unknownField nor
    // missingField is reported: a missing format number counts as an unknown format.
    missing[u"alpha"_s] = true;
    EXPECT_EQ(refusal(missing), Refusal(RefusalKind::unknownFormat));
}

TEST_F(VeniceSignedMeasurementListTest, KeysAreCheckedUnknownFirstThenMissingInTextOrder)
{
    // Takes the object by value, so the shared base objects stay intact for the other cases.
    const auto without = [](QJsonObject object, const QStringList& keys) {
        for (const QString& key : keys)
            object.remove(key);
        return object;
    };
    // The value 1 is arbitrary, because an unknown key is refused for its name before values are
    // looked at.
    const auto with = [](QJsonObject object, const QStringList& keys) {
        for (const QString& key : keys)
            object[key] = 1;
        return object;
    };
    QJsonObject entry = TestSignedList::entry();
    QJsonObject configuration = entry[u"configuration"_s].toObject();

    // The text in each Refusal is the kind of object, a dot and the key. A list that lacks
    // "revoked" and has "zeta" reports "zeta", since unknown keys come first. With "notAfter" and
    // "listVersion" both gone, "listVersion" is reported, as it sorts first. "ID" is unknown
    // because keys are compared with their case.
    const struct {
        QJsonObject list;
        Refusal expected;
    } cases[] = {
        {with(TestSignedList::list(), {u"zeta"_s, u"alpha"_s}), Refusal(RefusalKind::unknownField, u"list.alpha"_s)},
        {with(without(TestSignedList::list(), {u"revoked"_s}), {u"zeta"_s}),
         Refusal(RefusalKind::unknownField, u"list.zeta"_s)},
        {without(TestSignedList::list(), {u"revoked"_s, u"entries"_s}),
         Refusal(RefusalKind::missingField, u"list.entries"_s)},
        {without(TestSignedList::list(), {u"notAfter"_s, u"listVersion"_s}),
         Refusal(RefusalKind::missingField, u"list.listVersion"_s)},
        {without(TestSignedList::list(), {u"issuedAt"_s, u"entries"_s}),
         Refusal(RefusalKind::missingField, u"list.entries"_s)},
        {listWithEntry(without(entry, {u"bootEvents"_s})), Refusal(RefusalKind::missingField, u"entry.bootEvents"_s)},
        {listWithEntry(with(entry, {u"ID"_s})), Refusal(RefusalKind::unknownField, u"entry.ID"_s)},
        {listWithEntry(entryWithConfiguration(u"extra"_s, 1)),
         Refusal(RefusalKind::unknownField, u"configuration.extra"_s)},
        {listWithEntry([&] {
             // Works on a copy, because the lambda holds the shared entry by reference and the
             // cases after it use that entry too.
             QJsonObject changed = entry;
             changed[u"configuration"_s] = without(configuration, {u"suffixSHA256"_s, u"label"_s});
             return changed;
         }()),
         Refusal(RefusalKind::missingField, u"configuration.label"_s)},
        {listWithEntry(entryWithEvents({event(u"compose-hash"_s, QJsonValue::Null), QJsonObject{{u"name"_s, u"instance-id"_s}}})),
         Refusal(RefusalKind::missingField, u"boot event.payload"_s)},
        {listWithEntry(entryWithEvents({QJsonObject{{u"name"_s, u"compose-hash"_s}, {u"payload"_s, QJsonValue::Null}, {u"kind"_s, 1}},
                                        event(u"instance-id"_s, QJsonValue::Null)})),
         Refusal(RefusalKind::unknownField, u"boot event.kind"_s)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.list), c.expected) << c.expected.what();

    // Text order, not file order: "zeta" written before "alpha" still reports "alpha".
    QByteArray zetaFirst = TestSignedList::bytes(TestSignedList::list());
    zetaFirst.insert(1, "\"zeta\":1,");
    // Puts the key just before the closing brace. The size is read again after the first
    // insertion, so the position allows for the text already added. This order needs hand editing,
    // since QJsonObject writes its keys sorted.
    zetaFirst.insert(zetaFirst.size() - 1, ",\"alpha\":1");
    EXPECT_EQ(refusal(zetaFirst), Refusal(RefusalKind::unknownField, u"list.alpha"_s));
}

// Integers are digits only, 0 to 2147483647: the same value with a fraction, an exponent or a
// sign is not one.
TEST_F(VeniceSignedMeasurementListTest, ListVersionIsAnIntegerOfAtLeast1)
{
    // 2147483648 is one above the largest accepted value. 18446744073709551617 is 2 to the power
    // 64 plus 1, which would wrap round to 1 in a 64-bit integer and look valid if overflow went
    // unnoticed. A null is a bad value here and not a missing key.
    for (const QByteArray raw : {"0", "-1", "-0", "true", "2147483648", "99999999999", "18446744073709551617", "1.0", "1e0", "2E1", "\"1\"", "null"}) {
        QJsonObject list = TestSignedList::list();
        list[u"listVersion"_s] = rawMark;
        EXPECT_EQ(refusal(withRaw(list, raw)), badValue(u"listVersion"_s)) << raw.toStdString();
    }
    EXPECT_EQ(parse(TestSignedList::bytes(TestSignedList::list(2147483647))).listVersion, 2147483647);
}

TEST_F(VeniceSignedMeasurementListTest, VersionBelowTheFloorIsRolledBack)
{
    // A version equal to the floor passes and only a lower one is refused, with both numbers kept
    // in the Refusal. The last floor is 8589934592, whose low 32 bits are all zero: cut to 32 bits
    // it would become 0 and version 1 would wrongly pass.
    const struct {
        qint64 version;
        std::int64_t minimum;
        std::optional<Refusal> expected;
    } cases[] = {
        {3, 5, Refusal(RefusalKind::rolledBack, {}, 3, 5)},
        {4, 5, Refusal(RefusalKind::rolledBack, {}, 4, 5)},
        {5, 5, std::nullopt},
        {6, 5, std::nullopt},
        {1, 0, std::nullopt},
        {1, -7, std::nullopt},  // the floor is never below 1
        {1, 2147483648LL * 4, Refusal(RefusalKind::rolledBack, {}, 1, 2147483648LL * 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(TestSignedList::bytes(TestSignedList::list(c.version)), c.minimum), c.expected)
            << c.version << " with minimum " << c.minimum;
    }
}

TEST_F(VeniceSignedMeasurementListTest, TimesAreExactUtcInternetDateTimes)
{
    // An offset of +00:00 is refused although it names the same instant as Z. So are dates that do
    // not exist, hour 24 and second 60. The last text before the empty one is 20 characters long,
    // the same as a correct time, so checking the length alone would not catch it.
    const char* badIssued[] = {
        "2026-01-01T00:00:00.5Z", "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00",  "2026-01-01t00:00:00Z",
        "2026-01-01 00:00:00Z",   "2026-01-01T00:00:00z",      "2026-02-30T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-01-01T24:00:00Z",   "2026-01-01T00:60:00Z",      "2026-01-01T00:00:60Z", "026-01-01T00:00:00Z",
        "+2026-01-01T00:00:00Z",  "2026-1-01T00:00:00Z ",      "",
    };
    for (const char* text : badIssued) {
        QJsonObject list = TestSignedList::list();
        list[u"issuedAt"_s] = QString::fromLatin1(text);
        EXPECT_EQ(refusal(list), badValue(u"issuedAt"_s)) << text;
    }
    QJsonObject numeric = TestSignedList::list();
    // This is the Unix time of 2026-01-01T00:00:00Z, the list's own issue time: the right instant
    // as a number is still refused.
    numeric[u"issuedAt"_s] = 1767225600;
    EXPECT_EQ(refusal(numeric), badValue(u"issuedAt"_s));

    // The first two are well formed but not later than issuedAt, 2026-01-01T00:00:00Z: one is
    // equal to it and one is a second earlier. The fault is put on "notAfter" even though it lies
    // in the pair.
    for (const char* notAfter : {"2026-01-01T00:00:00Z", "2025-12-31T23:59:59Z", "2026-07-01T00:00:00+00:00"}) {
        QJsonObject list = TestSignedList::list();
        list[u"notAfter"_s] = QString::fromLatin1(notAfter);
        EXPECT_EQ(refusal(list), badValue(u"notAfter"_s)) << notAfter;
    }

    QJsonObject leap = TestSignedList::list();
    // February 29 is accepted because 2028 is a leap year, whereas February 30 is refused above.
    // The list is good for a single second, which is enough, since notAfter only has to be later.
    leap[u"issuedAt"_s] = u"2028-02-29T23:59:59Z"_s;
    leap[u"notAfter"_s] = u"2028-03-01T00:00:00Z"_s;
    const List parsed = parse(TestSignedList::bytes(leap));
    EXPECT_EQ(parsed.issuedAt, utc(2028, 2, 29, 23, 59, 59));
    EXPECT_EQ(parsed.notAfter, utc(2028, 3, 1));
    // Comparing two QDateTime values compares instants, so the checks above would also pass for a
    // local time. The time spec needs its own check.
    EXPECT_EQ(parsed.notAfter.timeSpec(), Qt::UTC);
}

TEST_F(VeniceSignedMeasurementListTest, EntriesAndWithdrawalsKeepTheirLimits)
{
    // Each entry gets its own id, s0, s1 and so on, so the case of 129 entries fails for the count
    // and not for a duplicate.
    const auto entries = [](int count) {
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(TestSignedList::entry(u"s%1"_s.arg(i)));
        return array;
    };
    const auto identifiers = [](int count) {
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(u"w%1"_s.arg(i));
        return array;
    };
    const auto withRevoked = [](QJsonObject list, const QJsonValue& revoked) {
        list[u"revoked"_s] = revoked;
        return list;
    };

    // Each limit is tested on both sides: 128 and 129 entries, 256 and 257 withdrawals. A fault in
    // one withdrawal is reported under "revoked", as it has no key of its own, while a fault
    // inside an entry is reported under that entry's key. A repeated id is its own kind of refusal
    // and carries the id.
    const struct {
        QJsonObject list;
        std::optional<Refusal> expected;
    } cases[] = {
        {withRevoked(listWithEntries({}), QJsonArray{u"w"_s}), std::nullopt},  // a list that only withdraws
        {listWithEntries(entries(128)), std::nullopt},
        {listWithEntries(entries(129)), badValue(u"entries"_s)},
        {listWithEntries(QJsonArray{TestSignedList::entry(), 1}), badValue(u"entries"_s)},
        {listWithEntries(QJsonArray{QJsonArray{}}), badValue(u"entries"_s)},
        {[] {
             QJsonObject list = TestSignedList::list();
             // One entry object in place of an array is refused and not taken as a list of one.
             list[u"entries"_s] = TestSignedList::entry();
             return list;
         }(),
         badValue(u"entries"_s)},
        {listWithEntries(QJsonArray{TestSignedList::entry(u"a"_s), TestSignedList::entry(u"b"_s),
                                    TestSignedList::entry(u"a"_s)}),
         Refusal(RefusalKind::duplicateID, u"a"_s)},
        // The duplicate is found after the entry is read: a fault inside the repeated entry wins.
        {listWithEntries(QJsonArray{TestSignedList::entry(u"a"_s), TestSignedList::entry(u"a"_s, u"bad"_s)}),
         badValue(u"model"_s)},
        {withRevoked(TestSignedList::list(), identifiers(256)), std::nullopt},
        {withRevoked(TestSignedList::list(), identifiers(257)), badValue(u"revoked"_s)},
        {withRevoked(TestSignedList::list(), QJsonArray{u"a"_s, u"b"_s, u"a"_s}), Refusal(RefusalKind::duplicateID, u"a"_s)},
        {withRevoked(TestSignedList::list(), QJsonArray{u"a"_s, 7}), badValue(u"revoked"_s)},
        {withRevoked(TestSignedList::list(), QJsonArray{u"Upper"_s}), badValue(u"revoked"_s)},
        {withRevoked(TestSignedList::list(), u"a"_s), badValue(u"revoked"_s)},
        // Entries are read before withdrawals.
        {withRevoked(listWithEntries(entries(129)), u"a"_s), badValue(u"entries"_s)},
    };
    for (const auto& c : cases) {
        const std::optional<Refusal> refused = refusal(c.list);
        EXPECT_EQ(refused, c.expected) << (refused ? refused->what() : "accepted");
    }
}

TEST_F(VeniceSignedMeasurementListTest, EntryFieldsFollowTheirForms)
{
    // Repeated 120 times this is 240 UTF-16 units and is accepted as a label, while 121 times is
    // refused. The limit of 120 therefore counts characters as a reader sees them, not QString's
    // size.
    const QString combining = u"e\u0301"_s;  // one character, two code points
    // An id has 1 to 96 characters and starts with a lowercase letter or digit; dots and hyphens
    // may follow. A model is "e2ee-" with 1 to 64 characters after it. A label may hold accents
    // and emoji but no control characters, U+007F included. Measurements are lowercase hex of one
    // exact length.
    const struct {
        QString key;
        QJsonValue value;
        bool accepted;
    } cases[] = {
        {u"id"_s, u"x"_s, true},
        {u"id"_s, u"0.a-b"_s, true},
        {u"id"_s, QString(96, u'a'), true},
        {u"id"_s, QString(97, u'a'), false},
        {u"id"_s, u"A1"_s, false},
        {u"id"_s, u"-x"_s, false},
        {u"id"_s, u".x"_s, false},
        {u"id"_s, u""_s, false},
        {u"id"_s, u"a b"_s, false},
        {u"id"_s, u"a_b"_s, false},
        {u"id"_s, 1, false},
        {u"model"_s, u"e2ee-glm-5.1"_s, true},
        {u"model"_s, u"e2ee-"_s + QString(64, u'x'), true},
        {u"model"_s, u"e2ee-"_s + QString(65, u'x'), false},
        {u"model"_s, u"e2ee-"_s, false},
        {u"model"_s, u"E2EE-x"_s, false},
        {u"model"_s, u"e2ee-glm_5"_s, false},
        {u"model"_s, u"glm-5"_s, false},
        {u"model"_s, QJsonValue::Null, false},
        {u"stackLabel"_s, QString(120, u'L'), true},
        {u"stackLabel"_s, combining.repeated(120), true},
        {u"stackLabel"_s, u"Caf\u00e9 \U0001F600 stack"_s, true},
        {u"stackLabel"_s, QString(121, u'L'), false},
        {u"stackLabel"_s, combining.repeated(121), false},
        {u"stackLabel"_s, u"a\tb"_s, false},
        {u"stackLabel"_s, u"a\u007fb"_s, false},
        {u"stackLabel"_s, u"a\nb"_s, false},
        {u"stackLabel"_s, u""_s, false},
        {u"mrtd"_s, TestSignedList::hex(48, 'f'), true},
        {u"mrtd"_s, TestSignedList::hex(48, 'F'), false},
        {u"mrtd"_s, TestSignedList::hex(48).chopped(1), false},
        {u"mrtd"_s, TestSignedList::hex(48) + u'a', false},
        {u"mrtd"_s, TestSignedList::hex(48).chopped(1) + u'g', false},
        {u"rtmr0"_s, TestSignedList::hex(47), false},
        {u"rtmr1"_s, TestSignedList::hex(49), false},
        {u"rtmr2"_s, u"0x"_s + TestSignedList::hex(47), false},
        {u"rtmr2"_s, true, false},
    };
    for (const auto& c : cases) {
        QJsonObject entry = TestSignedList::entry();
        entry[c.key] = c.value;
        const std::optional<Refusal> refused = refusal(listWithEntry(entry));
        // The changed key is also the expected text of the refusal, so a fault reported under a
        // neighbouring field fails the case.
        EXPECT_EQ(refused, c.accepted ? std::nullopt : std::optional(badValue(c.key)))
            << c.key.toStdString() << " = " << c.value.toVariant().toString().toStdString();
    }
}

TEST_F(VeniceSignedMeasurementListTest, EntryFieldsAreCheckedInTheirOrder)
{
    // The faults are added from the last checked field to the first. The earlier ones stay in
    // place, so each new refusal shows that its field is checked before all those already broken.
    QJsonObject entry = TestSignedList::entry();
    entry[u"rtmr2"_s] = u"bad"_s;
    entry[u"bootEvents"_s] = QJsonArray{};
    entry[u"configuration"_s] = 1;
    EXPECT_EQ(refusal(listWithEntry(entry)), badValue(u"rtmr2"_s));
    entry[u"stackLabel"_s] = u""_s;
    EXPECT_EQ(refusal(listWithEntry(entry)), badValue(u"stackLabel"_s));
    entry[u"model"_s] = u""_s;
    EXPECT_EQ(refusal(listWithEntry(entry)), badValue(u"model"_s));
    entry[u"id"_s] = u""_s;
    EXPECT_EQ(refusal(listWithEntry(entry)), badValue(u"id"_s));

    QJsonObject events = TestSignedList::entry();
    events[u"bootEvents"_s] = 1;
    // The configuration is judged before the boot events, although "bootEvents" sorts first. The
    // order of values is thus separate from the text order used for unknown and missing keys.
    events[u"configuration"_s] = QJsonArray{};
    EXPECT_EQ(refusal(listWithEntry(events)), badValue(u"configuration"_s));
}

TEST_F(VeniceSignedMeasurementListTest, ConfigurationFollowsItsForms)
{
    const struct {
        QString key;
        QByteArray raw;
        bool accepted;
    } cases[] = {
        {u"prefixLength"_s, "1", true},
        {u"prefixLength"_s, "1048576", true},
        {u"prefixLength"_s, "0", false},
        {u"prefixLength"_s, "1048577", false},
        {u"prefixLength"_s, "100.0", false},
        {u"prefixLength"_s, "1e2", false},
        {u"prefixLength"_s, "-5", false},
        {u"suffixLength"_s, "1048576", true},
        {u"suffixLength"_s, "0", false},
        {u"suffixLength"_s, "\"20\"", false},
        {u"prefixSHA256"_s, '"' + TestSignedList::hex(32, 'c').toLatin1() + '"', true},
        {u"prefixSHA256"_s, '"' + TestSignedList::hex(32, 'C').toLatin1() + '"', false},
        {u"suffixSHA256"_s, '"' + TestSignedList::hex(31).toLatin1() + '"', false},
        {u"suffixSHA256"_s, "null", false},
        {u"label"_s, "\"A label\"", true},
        {u"label"_s, "\"\"", false},
        {u"label"_s, "\"a\\u0000b\"", false},
        {u"label"_s, "7", false},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = withRaw(listWithEntry(entryWithConfiguration(c.key, rawMark)), c.raw);
        EXPECT_EQ(refusal(bytes), c.accepted ? std::nullopt : std::optional(badValue(c.key)))
            << c.key.toStdString() << " = " << c.raw.toStdString();
    }

    // In their order: label, the two lengths, then the two digests.
    QJsonObject entry = entryWithConfiguration(u"suffixSHA256"_s, u"bad"_s);
    // Adds two more faults to the bad suffixSHA256, leaving the label and prefixLength valid.
    // suffixLength must be the one reported, because the lengths come before both digests.
    entry = [&] {
        QJsonObject configuration = entry[u"configuration"_s].toObject();
        configuration[u"prefixSHA256"_s] = u"bad"_s;
        configuration[u"suffixLength"_s] = 0;
        entry[u"configuration"_s] = configuration;
        return entry;
    }();
    EXPECT_EQ(refusal(listWithEntry(entry)), badValue(u"suffixLength"_s));
}

TEST_F(VeniceSignedMeasurementListTest, BootEventsFollowTheirRules)
{
    const QJsonObject compose = event(u"compose-hash"_s, QJsonValue::Null);
    const QJsonObject instance = event(u"instance-id"_s, QJsonValue::Null);
    // The two reserved events count towards the limit, so padded(30) gives 32 events and
    // padded(31) gives 33. The name "step" is repeated throughout, which is allowed for names that
    // are not reserved.
    const auto padded = [&](int others) {
        QJsonArray events{compose, instance};
        for (int i = 0; i < others; ++i)
            events.append(event(u"step"_s, u"ab"_s));
        return events;
    };

    // compose-hash and instance-id must both be there with a null payload; an empty string does
    // not count as null. Other names need a string of lowercase hex with an even number of digits,
    // from none up to 4096. Names have 1 to 48 characters, without capitals or dots.
    const struct {
        const char* what;
        QJsonArray events;
        bool accepted;
    } cases[] = {
        {"the two reserved events", {compose, instance}, true},
        {"32 events", padded(30), true},
        {"an empty payload", {compose, event(u"app-start"_s, u""_s), instance}, true},
        {"a payload of 4096 digits", {compose, instance, event(u"big"_s, QString(4096, u'0'))}, true},
        {"a name of 48 bytes", {compose, instance, event(QString(48, u'n'), u""_s)}, true},
        {"one event", {compose}, false},
        {"no events", {}, false},
        {"33 events", padded(31), false},
        {"two instance-id events", {compose, instance, instance}, false},
        {"no compose-hash event", {instance, event(u"other"_s, u""_s)}, false},
        {"a compose-hash event with a payload", {event(u"compose-hash"_s, u"ab"_s), instance}, false},
        {"an instance-id event with an empty payload", {compose, event(u"instance-id"_s, u""_s)}, false},
        {"a null payload on another name", {compose, instance, event(u"app"_s, QJsonValue::Null)}, false},
        {"a payload of odd length", {compose, instance, event(u"app"_s, u"abc"_s)}, false},
        {"an uppercase payload", {compose, instance, event(u"app"_s, u"AB"_s)}, false},
        {"a payload of 4098 digits", {compose, instance, event(u"big"_s, QString(4098, u'0'))}, false},
        {"an uppercase name", {compose, instance, event(u"App"_s, u""_s)}, false},
        {"a name with a dot", {compose, instance, event(u"a.b"_s, u""_s)}, false},
        {"an empty name", {compose, instance, event(u""_s, u""_s)}, false},
        {"a name of 49 bytes", {compose, instance, event(QString(49, u'n'), u""_s)}, false},
        {"a name that is a number", {compose, instance, event(u"x"_s, u""_s), QJsonObject{{u"name"_s, 1}, {u"payload"_s, u""_s}}}, false},
        {"a payload that is a number", {compose, instance, event(u"x"_s, 12)}, false},
        {"an element that is not an object", {compose, instance, u"x"_s}, false},
    };
    for (const auto& c : cases) {
        const std::optional<Refusal> refused = refusal(listWithEntry(entryWithEvents(c.events)));
        // Each of these faults gives the same refusal, which does not say which event or rule was
        // at fault. The case's own description is printed to tell them apart.
        EXPECT_EQ(refused, c.accepted ? std::nullopt : std::optional(badValue(u"bootEvents"_s))) << c.what;
    }

    // Every element's keys are checked before the rules over the whole list: a key fault in a later
    // event wins over a badly formed name in an earlier one.
    EXPECT_EQ(refusal(listWithEntry(entryWithEvents(
                  {event(u"BAD"_s, u""_s), compose, instance, QJsonObject{{u"name"_s, u"late"_s}}}))),
              Refusal(RefusalKind::missingField, u"boot event.payload"_s));
}

TEST_F(VeniceSignedMeasurementListTest, ExpiryIsJudgedOnlyWhenATimeIsGivenAndLast)
{
    // The list counts as expired from the very instant of notAfter, while one second earlier it
    // still passes. The time with a zone below is 02:00 at an offset of 7200 seconds, which is
    // 00:00 UTC on the same day and so exactly that instant.
    const QByteArray bytes = TestSignedList::bytes(TestSignedList::list());  // good until 2026-07-01
    const Refusal expired(RefusalKind::expired);
    EXPECT_EQ(refusal(bytes, 0, utc(2026, 7, 1)), expired);
    EXPECT_EQ(refusal(bytes, 0, utc(2030, 1, 1)), expired);
    EXPECT_EQ(refusal(bytes, 0, utc(2026, 6, 30, 23, 59, 59)), std::nullopt);
    EXPECT_EQ(refusal(bytes, 0, utc(2020, 1, 1)), std::nullopt);  // before issue: not judged here
    EXPECT_EQ(refusal(bytes, 0, std::nullopt), std::nullopt);
    // A time given in another zone is the same instant.
    EXPECT_EQ(refusal(bytes, 0, QDateTime(QDate(2026, 7, 1), QTime(2, 0), QTimeZone(7200))), expired);

    QJsonObject faulty = TestSignedList::list();
    // The list is both faulty and long expired. The content fault is reported, so expiry cannot
    // hide it.
    faulty[u"revoked"_s] = 1;
    EXPECT_EQ(refusal(TestSignedList::bytes(faulty), 0, utc(2030, 1, 1)), badValue(u"revoked"_s));
    // Version 1 is below the floor of 9 and the time is past notAfter; the rollback is reported
    // first.
    EXPECT_EQ(refusal(bytes, 9, utc(2030, 1, 1)), Refusal(RefusalKind::rolledBack, {}, 1, 9));
}

// Uses TEST and not the fixture, because no list is signed here and no keys are needed.
TEST(VeniceSignedMeasurementListRefusalTest, TextFormNamesTheCaseWithItsValues)
{
    // Kinds about a key or an id print it in quotes, with quotes and backslashes inside it
    // escaped. rolledBack labels its two numbers, sameVersionDifferentList prints its one number
    // bare, and the remaining kinds are just their name.
    const struct {
        Refusal refusal;
        const char* text;
    } cases[] = {
        {Refusal(RefusalKind::unknownField, u"list.alpha"_s), R"(unknownField("list.alpha"))"},
        {Refusal(RefusalKind::missingField, u"boot event.payload"_s), R"(missingField("boot event.payload"))"},
        {Refusal(RefusalKind::badValue, u"entries"_s), R"(badValue("entries"))"},
        {Refusal(RefusalKind::duplicateID, u"a\"b\\c"_s), R"(duplicateID("a\"b\\c"))"},
        {Refusal(RefusalKind::rolledBack, {}, 3, 4), "rolledBack(offered: 3, floor: 4)"},
        {Refusal(RefusalKind::sameVersionDifferentList, {}, 7), "sameVersionDifferentList(7)"},
        {Refusal(RefusalKind::tooLarge), "tooLarge"},
        {Refusal(RefusalKind::signatureMalformed), "signatureMalformed"},
        {Refusal(RefusalKind::signatureInvalid), "signatureInvalid"},
        {Refusal(RefusalKind::notJSON), "notJSON"},
        {Refusal(RefusalKind::unknownFormat), "unknownFormat"},
        {Refusal(RefusalKind::expired), "expired"},
    };
    for (const auto& c : cases) {
        // description() and what() must give the same text, one as a QString and the other as a C
        // string, so a logged exception reads like the described refusal.
        EXPECT_EQ(c.refusal.description(), QString::fromUtf8(c.text));
        EXPECT_STREQ(c.refusal.what(), c.text);
    }
    // Compared by case and values.
    EXPECT_NE(Refusal(RefusalKind::rolledBack, {}, 3, 4), Refusal(RefusalKind::rolledBack, {}, 3, 5));
    // The same text "id" under two kinds is not equal, so the comparisons throughout these tests
    // also tell the kinds apart.
    EXPECT_NE(Refusal(RefusalKind::badValue, u"id"_s), Refusal(RefusalKind::duplicateID, u"id"_s));
}
