/*
 * Checks the replay of a boot event log into a 48-byte register value against a second calculation
 * made here directly with OpenSSL. Small builders make events whose payload is hex text or absent,
 * and the tests pass lists of them to VeniceBootEvent::replay together with a compose hash and an
 * instance identifier, which supply the data of the two reserved events. One test compares
 * registers, one covers input that must give no result, and one shows that order and the two
 * supplied values matter.
 */
#include "privatecloud/VeniceBootEvent.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <utility>
#include <vector>

namespace {

using Events = QList<VeniceBootEvent>;

// Bytes rise by one from first, so a dropped or moved byte changes the value: counting(0xa0, 20)
// runs from a0 to b3.
QByteArray counting(int first, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(first + i));
    return bytes;
}

const QByteArray composeHash = counting(0x00, 32);
const QByteArray instanceID = counting(0xa0, 20);

QByteArray openSslSha384(const QByteArray& bytes)
{
    QByteArray digest(SHA384_DIGEST_LENGTH, '\0');
    SHA384(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// The register a TDX run-time event log gives, worked out here with OpenSSL alone: each event is
// hashed as its type (0x08000001, little-endian), ":", its name, ":", its data, and extends the
// register as SHA-384(register || event digest), starting from 48 zero bytes.
QByteArray referenceRTMR3(const std::vector<std::pair<QByteArray, QByteArray>>& nameAndData)
{
    QByteArray rtmr(48, '\0');
    for (const auto& [name, data] : nameAndData) {
        // Data goes in as raw bytes, not as the hex text that an event's payload carries. With
        // empty data the hashed bytes still end in the second colon.
        const QByteArray eventDigest =
            openSslSha384(QByteArray::fromHex("01000008") + ':' + name + ':' + data);
        // Hashes 48 + 48 = 96 bytes with the old register first, which makes the result depend on
        // the order of the events.
        rtmr = openSslSha384(rtmr + eventDigest);
    }
    return rtmr;
}

// An empty payload and an absent one are different inputs: QString() gives an event with empty
// data, while std::nullopt marks one whose data replay must take from its arguments.
VeniceBootEvent event(const char* name, std::optional<QString> payload)
{
    return {QString::fromUtf8(name), std::move(payload)};
}
VeniceBootEvent reserved(const char* name) { return event(name, std::nullopt); }
VeniceBootEvent withData(const char* name, const QByteArray& data)
{
    // For the data "zfs" the payload is 7a6673, which replay has to decode before hashing.
    return event(name, QString::fromLatin1(data.toHex()));
}

// Keeping the low byte of i * 7 makes the values wrap, so high and low bytes both occur: i = 36
// gives 252 and i = 37 gives 3.
const QByteArray keyProvider = [] {
    QByteArray bytes;
    for (int i = 0; i < 204; ++i)
        bytes.append(char((i * 7) & 0xff));
    return bytes;
}();

// The ten events of a deployment's boot, in the order the deployment logs them.
Events deploymentBoot()
{
    // Positions matter: the order test swaps indices 5 and 6, mr-kms and os-image-hash. Both are
    // ordinary events with 32 bytes of data.
    return {event("system-preparing", QString()),
            withData("app-id", counting(0, 20)),
            reserved("compose-hash"),
            reserved("instance-id"),
            event("boot-mr-done", QString()),
            withData("mr-kms", QByteArray(32, '\x22')),
            withData("os-image-hash", QByteArray(32, '\x33')),
            withData("key-provider", keyProvider),
            withData("storage-fs", "zfs"),
            event("system-ready", QString())};
}

TEST(VeniceBootEventTest, ReplayGivesTheRegisterOfTheEventLog)
{
    // The expected list is written out apart from the events, with the reserved events' data
    // filled in, so the reference does not depend on the class's own decoding or substitution.
    const struct {
        const char* name;
        Events events;
        std::vector<std::pair<QByteArray, QByteArray>> expected;
        // Worked out once outside this program, for the cases that have one.
        const char* knownRTMR3;
    } cases[] = {
        {"the two reserved events alone",
         {reserved("compose-hash"), reserved("instance-id")},
         {{"compose-hash", composeHash}, {"instance-id", instanceID}},
         "6a46d1af8a3b3937cbcfdb834945bdda397cd624d0dd9fecdc1c49dbdb62e682"
         "f2e70588d5fccafbd7caa5e48211b9ac"},
        {"a deployment's ten boot events",
         deploymentBoot(),
         {{"system-preparing", {}},
          {"app-id", counting(0, 20)},
          {"compose-hash", composeHash},
          {"instance-id", instanceID},
          {"boot-mr-done", {}},
          {"mr-kms", QByteArray(32, '\x22')},
          {"os-image-hash", QByteArray(32, '\x33')},
          {"key-provider", keyProvider},
          {"storage-fs", "zfs"},
          {"system-ready", {}}},
         "d138b6e6cffef3dff997fb522c83eba3fb2cf16c1b895d61f37d39b656685635"
         "e167361a4da8c458e2516eb33fe77775"},
        {"reserved events last, an ordinary name twice",
         {event("system-ready", QString()), withData("blob", "\x01\x02"), withData("blob", "\x03"),
          reserved("instance-id"), reserved("compose-hash")},
         {{"system-ready", {}},
          {"blob", "\x01\x02"},
          {"blob", "\x03"},
          {"instance-id", instanceID},
          {"compose-hash", composeHash}},
         nullptr},
        {"a name outside ASCII is hashed as UTF-8",
         {reserved("compose-hash"), reserved("instance-id"), withData("d\xc3\xa9marrage", "\xff")},
         {{"compose-hash", composeHash}, {"instance-id", instanceID}, {"d\xc3\xa9marrage", "\xff"}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> replayed = VeniceBootEvent::replay(c.events, composeHash, instanceID);
        // Guards the dereferences below. A failure here ends the whole test, so later cases do not
        // run.
        ASSERT_TRUE(replayed.has_value());
        EXPECT_EQ(replayed->toHex(), referenceRTMR3(c.expected).toHex());
        if (c.knownRTMR3) {
            // Catches a mistake that replay and the reference calculation might share.
            EXPECT_EQ(replayed->toHex(), QByteArray(c.knownRTMR3));
        }
    }
}

TEST(VeniceBootEventTest, ReplayGivesNothingForEventsThatCannotBeReplayed)
{
    // The test above shows that these two events replay on their own, so where a case adds one
    // event to the pair, that event is the reason for the refusal.
    const VeniceBootEvent composeEvent = reserved("compose-hash");
    const VeniceBootEvent instanceEvent = reserved("instance-id");
    const struct {
        const char* name;
        Events events;
        // The leading :: is needed because inside the struct the plain name means the member
        // itself. The defaults let a case give just its events; a case that changes the instance
        // identifier must repeat the compose hash, since the values go by position.
        QByteArray composeHash = ::composeHash;
        QByteArray instanceID = ::instanceID;
    } cases[] = {
        {"no events", {}},
        {"no instance-id event", {composeEvent, event("system-ready", QString())}},
        {"no compose-hash event", {instanceEvent}},
        {"two compose-hash events", {composeEvent, instanceEvent, composeEvent}},
        {"two instance-id events", {composeEvent, instanceEvent, instanceEvent}},
        {"a compose hash of 31 bytes", {composeEvent, instanceEvent}, counting(0, 31)},
        {"a compose hash of 33 bytes", {composeEvent, instanceEvent}, counting(0, 33)},
        {"an instance identifier of 16 bytes", {composeEvent, instanceEvent}, composeHash, counting(0, 16)},
        {"an empty instance identifier", {composeEvent, instanceEvent}, composeHash, {}},
        {"a name with a colon", {composeEvent, instanceEvent, event("a:b", QString())}},
        {"an empty name", {composeEvent, instanceEvent, event("", QString())}},
        {"a compose-hash event with a payload", {event("compose-hash", QStringLiteral("00")), instanceEvent}},
        {"an instance-id event with an empty payload", {composeEvent, event("instance-id", QString())}},
        {"another event without a payload", {composeEvent, instanceEvent, reserved("system-ready")}},
        {"a payload of odd length", {composeEvent, instanceEvent, event("app-id", QStringLiteral("abc"))}},
        {"a payload that is not hexadecimal", {composeEvent, instanceEvent, event("app-id", QStringLiteral("zz"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An optional holding an empty byte array would not pass: the result has to be absent.
        EXPECT_EQ(VeniceBootEvent::replay(c.events, c.composeHash, c.instanceID), std::nullopt);
    }
}

TEST(VeniceBootEventTest, OrderAndAttestationDataChangeTheResult)
{
    const Events events = deploymentBoot();
    const std::optional<QByteArray> original = VeniceBootEvent::replay(events, composeHash, instanceID);
    ASSERT_TRUE(original.has_value());

    Events swapped = events;
    swapped.swapItemsAt(5, 6);
    // Both replacement values keep the accepted lengths, 20 and 32 bytes. Another length would
    // make replay give nothing, which would not show that the value enters the hash.
    const std::optional<QByteArray> otherInstance = VeniceBootEvent::replay(events, composeHash, counting(0xb0, 20));
    const std::optional<QByteArray> otherCompose = VeniceBootEvent::replay(events, counting(0x40, 32), instanceID);
    for (const std::optional<QByteArray>& changed :
         {VeniceBootEvent::replay(swapped, composeHash, instanceID), otherInstance, otherCompose}) {
        // Without this check an absent result would be dereferenced in the comparison that
        // follows.
        ASSERT_TRUE(changed.has_value());
        EXPECT_NE(*changed, *original);
    }
}

}  // namespace
