/*
 * Checks which addresses and hosts PrivateHostGuard counts as private, from bare address texts
 * through host names up to the redirect rule of WebAccessService that is built around a guard.
 * Most tests hand the guard a resolver lambda, and one also hands it a reader for the computer's
 * own addresses, so the answers are fixed and the calls can be recorded. The tests of
 * interfaceAddresses and resolveNumericAddresses ask the real system instead and depend on the
 * machine having a loopback address.
 */
#include "agent/PrivateHostGuard.h"
#include "agent/WebAccessService.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(PrivateHostGuard, ClassifiesAddressTexts)
{
    struct Case {
        QString address;
        bool isPrivate;
    };
    const Case cases[] = {
        {u"10.1.2.3"_s, true},
        {u"127.0.0.1"_s, true},
        {u"0.0.0.0"_s, true},
        {u"169.254.10.1"_s, true},
        {u"172.16.0.1"_s, true},
        {u"172.31.255.255"_s, true},
        {u"192.168.0.10"_s, true},
        {u"100.64.0.1"_s, true},
        {u"100.127.255.1"_s, true},
        {u"172.32.0.1"_s, false},
        {u"172.15.0.1"_s, false},
        {u"100.128.0.1"_s, false},
        {u"169.253.0.1"_s, false},
        {u"8.8.8.8"_s, false},
        {u"1.2.3.4.5"_s, false},
        {u"999.1.1.1"_s, false},
        {u"fe80::1%en0"_s, true},
        {u"fe80::1"_s, true},
        {u"febf::1"_s, true},  // the whole of fe80::/10 is link-local
        {u"fec0::1"_s, false},
        {u"fd12::5"_s, true},
        {u"fc00::1"_s, true},
        {u"::1"_s, true},
        {u"::"_s, true},
        {u"::ffff:192.168.1.20"_s, true},
        {u"::ffff:127.0.0.1"_s, true},
        {u"::ffff:8.8.8.8"_s, false},
        {u"2606:4700::1111"_s, false},
        // Other spellings of the same addresses, and IPv6 forms that carry an IPv4 address.
        {u"FE80::1"_s, true},
        {u"0:0:0:0:0:0:0:1"_s, true},
        {u"::ffff:c0a8:114"_s, true},  // ::ffff:192.168.1.20
        {u"::ffff:0808:0808"_s, false},
        {u"::10.0.0.1"_s, true},  // IPv4-compatible
        {u"::a00:1"_s, true},
        {u"::192.168.1.20"_s, true},
        {u"::8.8.8.8"_s, false},
        {u"64:ff9b::10.0.0.1"_s, true},  // NAT64 well-known prefix
        {u"64:ff9b::a00:1"_s, true},
        {u"64:ff9b::7f00:1"_s, true},
        {u"64:ff9b::c0a8:114%eth0"_s, true},
        {u"64:ff9b::8.8.8.8"_s, false},
        {u"fc::1"_s, false},  // 00fc::, outside fc00::/7
        {u"fcab::1"_s, true},
        {u"example.com"_s, false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrivateHostGuard::isPrivateAddress(c.address), c.isPrivate) << c.address.toStdString();
}

TEST(PrivateHostGuard, JudgesHostsByNameLiteralOrResolvedAddress)
{
    // Records every name the guard passes to the resolver, which shows whether a verdict needed a
    // lookup.
    QStringList looked;
    QHash<QString, QStringList> answers{
        {u"fdroid.example"_s, {u"93.184.216.34"_s}},
        {u"rebind.example"_s, {u"93.184.216.34"_s, u"::ffff:10.0.0.1"_s}},
        {u"router.example"_s, {u"fe80::1%eth0"_s}},
    };
    const PrivateHostGuard guard(
        [&](const QString& name) {
            // front() needs a name that is not empty, and it is evaluated even for names found in
            // the table, because the fallback is built before value() is called.
            looked.append(name);
            // An address literal resolves to itself; unknown names do not resolve.
            return answers.value(name, name.front().isDigit() ? QStringList{name} : QStringList{});
        },
        {});

    struct Case {
        QString host;
        bool isPrivate;
        // False means the verdict must come from the text alone: a local suffix, a name without a
        // dot, or an address literal.
        bool lookedUp;
    };
    // A bracketed IPv6 literal is refused without a lookup even when its address is public. One
    // private address among several is enough, as in rebind.example. Router.Example finds its
    // entry only if the guard lowers the case before the lookup, since the table's keys are
    // case-sensitive. A name with no answer is not private.
    const Case cases[] = {
        {u"LOCALHOST"_s, true, false},
        {u"printer.local"_s, true, false},
        {u"wiki.internal"_s, true, false},
        {u"app.localhost"_s, true, false},
        {u"box.home.arpa"_s, true, false},
        {u"printer"_s, true, false},
        {u"[::1]"_s, true, false},
        {u"[2606:4700::1111]"_s, true, false},
        {u"10.1.2.3"_s, true, false},
        {u"192.168.0.10"_s, true, false},
        {u"172.32.0.1"_s, false, true},
        {u"8.8.8.8"_s, false, true},
        {u"999.1.1.1"_s, false, true},
        {u"fdroid.example"_s, false, true},
        {u"rebind.example"_s, true, true},
        {u"Router.Example"_s, true, true},
        {u"nowhere.example"_s, false, true},
    };
    for (const Case& c : cases) {
        // Without this, a lookup made for an earlier case would count for the next one.
        looked.clear();
        EXPECT_EQ(guard.isPrivateHost(c.host), c.isPrivate) << c.host.toStdString();
        EXPECT_EQ(!looked.isEmpty(), c.lookedUp) << c.host.toStdString();
    }
}

TEST(PrivateHostGuard, AddressesThisComputerHoldsAreRefusedInEveryForm)
{
    // This computer holds a public IPv4 address and a global IPv6 address besides its loopback ones.
    QStringList interfaces{u"127.0.0.1"_s, u"::1"_s, u"203.0.113.5"_s, u"2001:db8::5"_s, u"fe80::1"_s};
    int reads = 0;
    // The held address may come second in the answer or in another spelling, such as
    // 2001:0DB8:0:0:0:0:0:5 for 2001:db8::5, so comparing texts would miss it. The neighbour's
    // addresses differ only in the last number and must pass.
    const QHash<QString, QStringList> answers{
        {u"own.example"_s, {u"93.184.216.34"_s, u"203.0.113.5"_s}},
        {u"own6.example"_s, {u"2001:0DB8:0:0:0:0:0:5"_s}},
        {u"mapped.example"_s, {u"::ffff:203.0.113.5"_s}},
        {u"zoned.example"_s, {u"2001:db8::5%eth0"_s}},
        {u"neighbour.example"_s, {u"203.0.113.6"_s, u"2001:db8::6"_s}},
    };
    // The reader captures the list and the counter by reference, so the later removal from the
    // list reaches this same guard.
    const PrivateHostGuard guard(
        [&](const QString& name) { return answers.value(name, name.front().isDigit() ? QStringList{name} : QStringList{}); },
        {},
        [&] {
            ++reads;
            return interfaces;
        });

    struct Case {
        QString host;
        bool isPrivate;
    };
    const Case hosts[] = {
        {u"203.0.113.5"_s, true},       {u"own.example"_s, true},    {u"own6.example"_s, true},
        {u"mapped.example"_s, true},    {u"zoned.example"_s, true},  {u"neighbour.example"_s, false},
        {u"203.0.113.6"_s, false},      {u"nowhere.example"_s, false},
    };
    for (const Case& c : hosts)
        EXPECT_EQ(guard.isPrivateHost(c.host), c.isPrivate) << c.host.toStdString();

    // At connect time, whatever form the address has.
    const Case connects[] = {
        {u"203.0.113.5"_s, true},        {u"::ffff:203.0.113.5"_s, true}, {u"2001:db8:0::5"_s, true},
        {u"2001:db8::5%eth0"_s, true},   {u"203.0.113.6"_s, false},       {u"2001:db8::6"_s, false},
        {u"93.184.216.34"_s, false},     {u"not an address"_s, false},    {QString(), false},
    };
    for (const Case& c : connects)
        EXPECT_EQ(guard.refusesAddress(c.host), c.isPrivate) << c.host.toStdString();

    // The interfaces are read again for every judgement: an address given up is no longer refused.
    interfaces.removeAll(u"203.0.113.5"_s);
    // The loops above have already raised the counter. From zero, the two calls below must give
    // exactly two reads, one each.
    reads = 0;
    EXPECT_FALSE(guard.refusesAddress(u"203.0.113.5"_s));
    EXPECT_FALSE(guard.isPrivateHost(u"own.example"_s));
    EXPECT_EQ(reads, 2);
}

TEST(PrivateHostGuard, TheInterfacesOfThisComputerAreRead)
{
    const QStringList addresses = PrivateHostGuard::interfaceAddresses();
    EXPECT_TRUE(addresses.contains(u"127.0.0.1"_s)) << addresses.join(u", "_s).toStdString();
    // Judged with no private range at all, each of them is still refused.
    const PrivateHostGuard guard({}, [](const QString&) { return false; }, {});
    // The guard reads the interfaces itself here, so an address that vanishes after the list was
    // taken would fail this loop.
    for (const QString& address : addresses)
        EXPECT_TRUE(guard.refusesAddress(address)) << address.toStdString();
    // Guards against a pass by refusing everything.
    EXPECT_FALSE(guard.refusesAddress(u"93.184.216.34"_s));
}

TEST(PrivateHostGuard, SystemResolverGivesNumericTexts)
{
    // value(0) gives an empty string when nothing was resolved, so a failed lookup shows as a
    // mismatch and not as an access out of range.
    EXPECT_EQ(PrivateHostGuard::resolveNumericAddresses(u"8.8.8.8"_s).value(0), u"8.8.8.8"_s);
    const QStringList local = PrivateHostGuard::resolveNumericAddresses(u"localhost"_s);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(local.isEmpty());
    for (const QString& address : local)
        EXPECT_TRUE(PrivateHostGuard::isPrivateAddress(address)) << address.toStdString();
}

TEST(PrivateHostGuard, RedirectPolicyFollowsOnlyPublicHttpsTargets)
{
    const WebAccessService::RedirectPolicy policy(PrivateHostGuard(
        [](const QString& name) {
            return name == u"sneaky.example.com"_s ? QStringList{u"192.168.0.4"_s} : QStringList{u"93.184.216.34"_s};
        },
        {}));
    struct Case {
        QString target;
        bool follows;
    };
    const Case cases[] = {
        {u"https://www.example.org/next"_s, true},
        {u"HTTPS://www.example.org/next"_s, true},
        {u"http://www.example.org/next"_s, false},
        {u"https:///next"_s, false},
        {u"https://192.168.1.1/"_s, false},
        {u"https://sneaky.example.com/"_s, false},
        {u"file:///etc/passwd"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(policy.allowsRedirect(QUrl(c.target)), c.follows) << c.target.toStdString();
}

}  // namespace
