/*
 * Tests how hosts and network interfaces are judged to be local or not. Text is normalized and
 * parsed into address bytes, which are then classified by range or compared with the subnets of
 * the machine's interfaces. Interface checks read a directory laid out like the kernel's, which a
 * fixture builds in a temporary folder, so they don't depend on the real hardware. The last case
 * is different: it asks the system's resolver for localhost.
 */
#include "network/PrivateNetworkAddress.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
namespace PNA = PrivateNetworkAddress;

namespace {

// The explicit casts are required, since int variables can't be narrowed to bytes inside a braced
// list.
std::vector<std::uint8_t> v4(int a, int b, int c, int d)
{
    return {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
}

// Sets bits from the most significant end of each byte: mask(20, 4) gives FF FF F0 00. The bit
// count must not exceed eight times the length, or the loop writes past the end.
std::vector<std::uint8_t> mask(int bits, int length)
{
    std::vector<std::uint8_t> bytes(std::size_t(length), 0);
    for (int i = 0; i < bits; ++i)
        bytes[std::size_t(i / 8)] |= std::uint8_t(0x80 >> (i % 8));
    return bytes;
}

// The parse result is dereferenced unchecked, so the text must be a valid literal.
std::vector<std::uint8_t> v6(const char* text)
{
    return *PNA::parseLiteral(QString::fromLatin1(text));
}

}  // namespace

TEST(PrivateNetworkAddressTest, NormalizedHost)
{
    // Only one trailing dot is removed, so two dots leave one, and a lone dot or bracket stays as
    // it is rather than becoming empty. Brackets around an IPv6 address go, but its zone stays.
    const struct {
        QString host;
        QString expected;
    } cases[] = {
        {u"  LocalHost. \n"_s, u"localhost"_s},
        {u"[::1]"_s, u"::1"_s},
        {u"[fe80::1%en0]"_s, u"fe80::1%en0"_s},
        {u"."_s, u"."_s},
        {u"printer.local.."_s, u"printer.local."_s},
        {u"["_s, u"["_s},
        {u"Example.COM"_s, u"example.com"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PNA::normalizedHost(c.host), c.expected) << qPrintable(c.host);
}

TEST(PrivateNetworkAddressTest, ParseDottedIPv4)
{
    EXPECT_EQ(PNA::parseDottedIPv4(u"192.168.1.10"_s), (std::array<int, 4>{192, 168, 1, 10}));
    EXPECT_EQ(PNA::parseDottedIPv4(u"0.0.0.0"_s), (std::array<int, 4>{0, 0, 0, 0}));
    // Exactly four decimal parts from 0 to 255 are accepted. Leading zeros are refused, as some
    // parsers read them as octal, and so are spaces, hex and digits outside ASCII.
    for (const QString& text : {u"192.168.01.10"_s, u"1.2.3"_s, u"1.2.3.4.5"_s, u"256.1.1.1"_s, u"1.2.3.4."_s,
                                u"1.2. 3.4"_s, u"1.2.3.0x4"_s, u"1.2.3.٤"_s, u"1..3.4"_s, u"1.2.3.1000"_s, u""_s}) {
        EXPECT_FALSE(PNA::parseDottedIPv4(text)) << qPrintable(text);
    }
}

// The answer has three states: true for a private literal, false for a public one, and no value
// for text that isn't an address literal. Callers must not treat the last two as the same.
TEST(PrivateNetworkAddressTest, ClassifyLiteral)
{
    // Includes the edges of ranges: 172.16 and 172.31 for that private block, and febf::1 near the
    // top of fe80::/10. An IPv4 address mapped into IPv6 is judged by the IPv4 part.
    for (const QString& host : {u"10.1.2.3"_s, u"127.0.0.1"_s, u"0.0.0.0"_s, u"169.254.0.1"_s, u"172.16.0.1"_s,
                                u"172.31.255.255"_s, u"192.168.0.1"_s, u"::"_s, u"::1"_s, u"fd12::1"_s, u"fc00::5"_s,
                                u"fe80::1%en0"_s, u"[fe80::1]"_s, u"febf::1"_s, u"::ffff:192.168.1.1"_s,
                                u" 10.0.0.1 "_s}) {
        EXPECT_EQ(PNA::classifyLiteral(host), std::optional<bool>(true)) << qPrintable(host);
    }
    for (const QString& host : {u"172.32.0.1"_s, u"172.15.0.1"_s, u"100.64.0.1"_s, u"0.0.0.1"_s, u"8.8.8.8"_s,
                                u"224.0.0.1"_s, u"fec0::1"_s, u"::2"_s, u"::ffff:8.8.8.8"_s, u"2001:db8::1"_s,
                                u"::1:0:0:1"_s}) {
        EXPECT_EQ(PNA::classifyLiteral(host), std::optional<bool>(false)) << qPrintable(host);
    }
    for (const QString& host : {u"example.com"_s, u"printer.local"_s, u"10.1"_s, u"0x7f.0.0.1"_s, u"010.0.0.1"_s,
                                u"fe80::zz"_s, u""_s}) {
        EXPECT_EQ(PNA::classifyLiteral(host), std::nullopt) << qPrintable(host);
    }
}

// Parsing leaves only the 16 address bytes, whereas normalizedHost keeps the zone in the text.
TEST(PrivateNetworkAddressTest, ParseLiteralDropsTheZone)
{
    const auto bytes = PNA::parseLiteral(u"FE80::1%eth0"_s);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 16u);
    EXPECT_EQ((*bytes)[0], 0xFE);
    EXPECT_EQ((*bytes)[1], 0x80);
    EXPECT_EQ((*bytes)[15], 0x01);
}

TEST(PrivateNetworkAddressTest, LocalDomainNames)
{
    for (const QString& host : {u"printer.local"_s, u"my-mac.home.local"_s, u"x1.local"_s})
        EXPECT_TRUE(PNA::isLocalDomainName(host)) << qPrintable(host);
    // Empty labels, underscores and non-ASCII letters are refused, and so are capitals: the check
    // expects a name that has already been through normalizedHost, as the last line of this test
    // shows.
    for (const QString& host : {u".local"_s, u"a..b.local"_s, u"x_y.local"_s, u"local"_s, u"drucker-ü.local"_s,
                                u"PRINTER.LOCAL"_s, u"printer.local.com"_s, u".printer.local"_s}) {
        EXPECT_FALSE(PNA::isLocalDomainName(host)) << qPrintable(host);
    }
    EXPECT_TRUE(PNA::isLocalDomainName(PNA::normalizedHost(u"PRINTER.LOCAL"_s)));
}

TEST(PrivateNetworkAddressTest, OnLocalNetwork)
{
    // The subnets use public addresses on purpose. A private address would count as local by
    // itself and hide whether the prefix comparison works.
    const std::vector<PNA::Subnet> public24{{v4(203, 0, 113, 7), 24}};
    // 198.51.115.9/20 spans 198.51.112.0 to 198.51.127.255: the third byte is compared under 0xF0.
    const std::vector<PNA::Subnet> public20{{v4(198, 51, 115, 9), 20}};
    const std::vector<PNA::Subnet> v6Subnet{{v6("2001:db8:1:2::10"), 64}};
    // With the /20, 115, 112 and 127 under 0xF0 all give 112 and match, while 128 gives 128 and
    // 111 gives 96, so those two fall outside.
    const struct {
        QString address;
        std::vector<PNA::Subnet> subnets;
        bool expected;
    } cases[] = {
        {u"203.0.113.200"_s, public24, true},
        {u"203.0.114.1"_s, public24, false},
        {u"198.51.112.1"_s, public20, true},
        {u"198.51.127.254"_s, public20, true},
        {u"198.51.128.1"_s, public20, false},
        {u"198.51.111.1"_s, public20, false},
        {u"2001:db8:1:2::99"_s, v6Subnet, true},
        {u"2001:db8:1:3::99"_s, v6Subnet, false},
        {u"::ffff:203.0.113.200"_s, public24, false},  // an IPv6 address never matches an IPv4 subnet
        {u"203.0.113.200"_s, v6Subnet, false},
        {u"192.168.1.20"_s, {}, true},  // private without any subnet
        {u"8.8.8.8"_s, {}, false},
        {u"printer.local"_s, public24, false},  // not a literal
        {u"203.0.113.200"_s, {{v4(203, 0, 113, 7), 0}}, false},  // a zero prefix matches nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(PNA::isOnLocalNetwork(c.address, c.subnets), c.expected) << qPrintable(c.address);
}

// A stand-in for the kernel's /sys/class/net: physical devices have a "device" entry; bridges have
// a "bridge" entry and their ports under "brif".
class LocalInterfaceTest : public ::testing::Test {
protected:
    // vnet0 is a port of both br0 and virbr0. Only br0 also has the physical eth1, so that port
    // alone must make the difference between the two bridges.
    LocalInterfaceTest()
    {
        physical(u"eth0"_s);
        physical(u"enp3s0"_s);
        physical(u"wlan0"_s);
        physical(u"eth1"_s);
        virtualDevice(u"veth12ab"_s);
        virtualDevice(u"vnet0"_s);
        virtualDevice(u"wg0"_s);
        virtualDevice(u"tun0"_s);
        bridge(u"br0"_s, {u"eth1"_s, u"vnet0"_s});
        bridge(u"docker0"_s, {u"veth12ab"_s});
        bridge(u"virbr0"_s, {u"vnet0"_s});
        bridge(u"br-empty"_s, {});
    }
    void physical(const QString& name) { folder.write(name + u"/device/uevent"_s, {}); }
    void virtualDevice(const QString& name) { folder.write(name + u"/uevent"_s, {}); }
    void bridge(const QString& name, const QStringList& ports)
    {
        folder.write(name + u"/bridge/uevent"_s, {});
        // The port directory is made explicitly because a bridge without ports writes nothing in
        // the loop, and br-empty would otherwise lack it.
        QDir().mkpath(folder.filePath(name + u"/brif"_s));
        for (const QString& port : ports)
            folder.write(name + u"/brif/"_s + port + u"/uevent"_s, {});
    }

    TestSupport::TemporaryFolder folder;
};

TEST_F(LocalInterfaceTest, PhysicalDevicesAndBridgesWithAPhysicalPortAreLocal)
{
    for (const QString& name : {u"eth0"_s, u"enp3s0"_s, u"wlan0"_s, u"br0"_s})
        EXPECT_TRUE(PNA::isLocalNetworkInterface(name, folder.path())) << qPrintable(name);
    // The last names test path handling: an empty one would point at the folder itself, and those
    // with .. would lead out of it.
    for (const QString& name : {u"veth12ab"_s, u"docker0"_s, u"virbr0"_s, u"br-empty"_s, u"wg0"_s, u"tun0"_s,
                                u"missing0"_s, u".."_s, u"../eth0"_s, u""_s}) {
        EXPECT_FALSE(PNA::isLocalNetworkInterface(name, folder.path())) << qPrintable(name);
    }
}

TEST_F(LocalInterfaceTest, SubnetsKeepLocalInterfacesWithUsefulPrefixes)
{
    const auto row = [](const QString& name, std::vector<std::uint8_t> address, int prefix) {
        PNA::InterfaceAddress r;
        r.name = name;
        r.up = true;
        // The mask is built before the address is moved, because its length comes from the address
        // and a moved-from vector can't be relied on to keep its size.
        r.netmask = mask(prefix, int(address.size()));
        r.address = std::move(address);
        return r;
    };
    std::vector<PNA::InterfaceAddress> rows = {
        row(u"eth0"_s, v4(192, 168, 1, 20), 24),        // kept
        row(u"wlan0"_s, v4(10, 1, 2, 3), 8),            // a /8 is too large a network
        row(u"eth0"_s, v4(192, 168, 1, 21), 32),        // a single host
        row(u"tun0"_s, v4(10, 8, 0, 2), 24),            // virtual
        row(u"docker0"_s, v4(172, 17, 0, 1), 16),       // a container bridge
        row(u"br0"_s, v4(203, 0, 113, 7), 16),          // kept: the LAN bridge, /16 is the largest kept
        row(u"eth0"_s, v6("2001:db8:1:2::10"), 64),     // kept
        row(u"eth0"_s, v6("2001:db8::10"), 32),         // IPv6 prefixes under 48 are dropped
        row(u"eth0"_s, v6("2001:db8::11"), 128),        // a single host
        row(u"eth0"_s, v4(192, 168, 2, 1), 24),
        row(u"eth0"_s, v4(192, 168, 3, 1), 24),
        row(u"eth0"_s, v4(192, 168, 4, 1), 24),
    };
    // These rows are eth0 addresses with a /24 that would otherwise be kept, so each is rejected
    // for its one flag alone. The indexes depend on the row order above.
    rows[9].up = false;
    rows[10].loopback = true;
    rows[11].pointToPoint = true;

    const std::vector<PNA::Subnet> expected = {
        {v4(192, 168, 1, 20), 24},
        {v4(203, 0, 113, 7), 16},
        {v6("2001:db8:1:2::10"), 64},
    };
    EXPECT_EQ(PNA::localSubnets(rows, folder.path()), expected);
}

TEST(PrivateNetworkAddressTest, ResolvesLocalhostFromTheHostsFile)
{
    const auto addresses = PNA::resolve(u"localhost"_s);
    ASSERT_TRUE(addresses);
    EXPECT_TRUE(addresses->contains(u"127.0.0.1"_s)) << qPrintable(addresses->join(u", "_s));
    for (const QString& address : *addresses)
        EXPECT_EQ(PNA::classifyLiteral(address), std::optional<bool>(true)) << qPrintable(address);
}
