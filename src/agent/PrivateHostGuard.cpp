/*
 * Judges whether a host or address leads to this computer or a private network. isPrivateHost()
 * goes from cheap to costly: rules on the name, the classifier on the text itself, the classifier
 * on what the resolver returns, and last a read of the interfaces. refusesAddress() starts from
 * one numeric address and needs only the classifier and the interfaces. Address texts are compared
 * and IPv6 texts judged through addressBytes(), so the spelling of an address does not matter.
 */
#include "agent/PrivateHostGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// An address in 16 bytes: IPv4 addresses in their IPv4-mapped IPv6 form, so that the two forms of
// one address compare equal.
using AddressBytes = std::array<unsigned char, 16>;

std::optional<AddressBytes> addressBytes(const QString& text)
{
    // inet_pton() takes no zone, so "fe80::1%eth0" is parsed as "fe80::1".
    const QString bare = text.section(u'%', 0, 0);
    if (bare.isEmpty() || bare.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    const QByteArray latin = bare.toLatin1();
    AddressBytes bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, latin.constData(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, 16);
        return bytes;
    }
    return std::nullopt;
}

}  // namespace

PrivateHostGuard::PrivateHostGuard() : PrivateHostGuard(Resolver(), AddressClassifier()) {}

// None of the three members is empty after this, so the methods call them without a check; calling
// an empty std::function would throw.
PrivateHostGuard::PrivateHostGuard(Resolver resolver, AddressClassifier classifier, LocalAddresses localAddresses)
    : m_resolver(resolver ? std::move(resolver) : Resolver(&PrivateHostGuard::resolveNumericAddresses)),
      m_classifier(classifier ? std::move(classifier) : AddressClassifier(&PrivateHostGuard::isPrivateAddress)),
      m_localAddresses(localAddresses ? std::move(localAddresses)
                                      : LocalAddresses(&PrivateHostGuard::interfaceAddresses))
{
}

bool PrivateHostGuard::refusesAddress(const QString& address) const
{
    if (m_classifier(address))
        return true;
    // A text that is no address could match nothing in holdsAny(); testing it first spares the
    // interface read.
    return addressBytes(address).has_value() && holdsAny(m_localAddresses(), {address});
}

bool PrivateHostGuard::holdsAny(const QStringList& local, const QStringList& addresses)
{
    for (const QString& address : addresses) {
        for (const QString& own : local) {
            if (isSameAddress(own, address))
                return true;
        }
    }
    return false;
}

bool PrivateHostGuard::isSameAddress(const QString& a, const QString& b)
{
    // The test of `first` is needed because two empty optionals compare equal: without it, two
    // texts that are no address would count as the same one.
    const std::optional<AddressBytes> first = addressBytes(a);
    return first && first == addressBytes(b);
}

QStringList PrivateHostGuard::interfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    QStringList addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface entry may come without an address.
        if (!entry->ifa_addr)
            continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        // The family decides which sockaddr type the cast may use. Entries of other families leave
        // `address` null and are skipped.
        const sa_family_t family = entry->ifa_addr->sa_family;
        const void* address = nullptr;
        if (family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (address && inet_ntop(family, address, text.data(), socklen_t(text.size())))
            addresses.append(QString::fromLatin1(text.data()));
    }
    // The texts were copied into QStrings above, so nothing refers to the list any more.
    freeifaddrs(list);
    return addresses;
}

// The first rule that matches ends the judgement, so the resolver and the interfaces are reached
// only by names the text rules leave open. An empty host contains no dot and therefore counts as
// private.
bool PrivateHostGuard::isPrivateHost(const QString& host) const
{
    QString name = host.toLower();
    // Takes the brackets off a URL's IPv6 host: "[::1]" becomes "::1", which the address parser
    // can read.
    while (name.startsWith(u'[') || name.startsWith(u']'))
        name.remove(0, 1);
    while (name.endsWith(u'[') || name.endsWith(u']'))
        name.chop(1);

    if (name == u"localhost"_s)
        return true;
    // The leading dot keeps the match on whole labels: "nas.home.arpa" matches, "myhome.arpa" does
    // not.
    for (const QString& suffix : {u".local"_s, u".internal"_s, u".localhost"_s, u".home.arpa"_s}) {
        if (name.endsWith(suffix))
            return true;
    }
    // Single-label names, and every bare IPv6 address.
    if (!name.contains(u'.'))
        return true;
    // Judging the text before resolving means that a private literal is refused without blocking.
    if (m_classifier(name))
        return true;
    QStringList addresses = m_resolver(name);
    // One private address among several is enough, since nothing here settles which of them a
    // connection will use.
    for (const QString& address : addresses) {
        if (m_classifier(address))
            return true;
    }
    if (addressBytes(name))
        addresses.prepend(name);  // a literal address is this computer's when an interface holds it
    // With no literal and no resolved address the list is empty, and the answer is false without
    // an interface read.
    return !addresses.isEmpty() && holdsAny(m_localAddresses(), addresses);
}

bool PrivateHostGuard::isPrivateAddress(const QString& address)
{
    // IPv4: exactly four decimal numbers and nothing but digits and dots.
    bool onlyDigitsAndDots = !address.isEmpty();
    for (const QChar c : address) {
        if (c != u'.' && (c < u'0' || c > u'9')) {
            onlyDigitsAndDots = false;
            break;
        }
    }
    if (onlyDigitsAndDots) {
        QList<qint64> numbers;
        // Empty pieces are skipped and a number too large for qint64 is dropped, so only the count
        // of parsed numbers decides. "10.1" yields two and is not judged private here;
        // isPrivateHost() then goes by what the resolver makes of it.
        for (const QString& piece : address.split(u'.', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 value = piece.toLongLong(&ok);
            if (ok)
                numbers.append(value);
        }
        if (numbers.size() == 4)
            return isPrivateIPv4(numbers[0], numbers[1]);
    }

    // IPv6 is judged by its bytes, not its text: one address has many spellings.
    if (!address.contains(u':'))
        return false;
    const std::optional<AddressBytes> parsed = addressBytes(address);
    if (!parsed)
        return false;
    const AddressBytes& b = *parsed;
    // Tests the half-open range from `from` up to but not including `to`.
    const auto zeroFrom = [&b](std::size_t from, std::size_t to) {
        return std::all_of(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to),
                           [](unsigned char byte) { return byte == 0; });
    };
    // Forms that carry an IPv4 address in their last four bytes reach that address, so they are
    // judged by it: IPv4-compatible ::a.b.c.d (which holds :: and ::1 as 0.0.0.0 and 0.0.0.1),
    // IPv4-mapped ::ffff:a.b.c.d, and the NAT64 well-known prefix 64:ff9b::/96.
    const bool compatible = zeroFrom(0, 12);
    const bool mapped = zeroFrom(0, 10) && b[10] == 0xff && b[11] == 0xff;
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeroFrom(4, 12);
    if (compatible || mapped || nat64)
        return isPrivateIPv4(b[12], b[13]);
    // Unique local fc00::/7 and link-local fe80::/10.
    if ((b[0] & 0xfe) == 0xfc)
        return true;
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

// Two numbers suffice because no range tested here depends on the last two: 172.16 to 172.31 and
// 100.64 to 100.127 are in, 172.32 and 100.128 are out.
bool PrivateHostGuard::isPrivateIPv4(qint64 a, qint64 b)
{
    return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

QStringList PrivateHostGuard::resolveNumericAddresses(const QString& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo() may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray encoded = name.toUtf8();
    if (getaddrinfo(encoded.constData(), nullptr, &hints, &list) != 0 || !list)
        return {};
    QStringList addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        std::array<char, 1025> buffer{};
        // NI_NUMERICHOST makes this a plain formatting of the address, with no reverse lookup. An
        // entry that cannot be formatted is left out.
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer.data(), socklen_t(buffer.size()), nullptr, 0,
                        NI_NUMERICHOST) == 0)
            addresses.append(QString::fromUtf8(buffer.data()));
    }
    freeaddrinfo(list);
    return addresses;
}
