/*
 * Decides whether hosts and addresses are local, first by their text alone and then against the
 * subnets of this computer's interfaces. Literals pass through normalizedHost and parseLiteral
 * into raw bytes in network order, which classifyLiteral and isOnLocalNetwork compare with fixed
 * ranges and subnet prefixes. The subnets come from the system's interface table, filtered by
 * flags, prefix length and what the sysfs folder says about the device. resolve() supplies the
 * numeric addresses of a name, as text that these checks can take.
 */
#include "network/PrivateNetworkAddress.h"

#include "network/LocalNameLookup.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>

using namespace Qt::StringLiterals;

namespace PrivateNetworkAddress {

namespace {

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool isLabelCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
}

int countOneBits(const std::vector<std::uint8_t>& mask)
{
    int bits = 0;
    for (const std::uint8_t byte : mask)
        bits += std::popcount(static_cast<unsigned>(byte));
    return bits;
}

std::vector<std::uint8_t> bytesOf(const void* data, std::size_t size)
{
    const auto* begin = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(begin, begin + size);
}

// The address bytes of an IPv4 or IPv6 socket address; empty for any other family.
std::vector<std::uint8_t> socketAddressBytes(const sockaddr* address)
{
    if (!address)
        return {};
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return bytesOf(&in.sin_addr, sizeof in.sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return bytesOf(&in6.sin6_addr, sizeof in6.sin6_addr);
    }
    return {};
}

// An interface name as the kernel gives it never holds a path separator; anything else is refused
// before it becomes part of a path.
bool isPlainInterfaceName(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/');
}

bool isPhysicalDevice(const QDir& sysClassNet, const QString& name)
{
    // In sysfs an interface backed by hardware has a "device" entry, while purely virtual ones
    // lack it. The name is checked first because it becomes part of the path.
    return isPlainInterfaceName(name) && QFileInfo::exists(sysClassNet.filePath(name + u"/device"_s));
}

}  // namespace

QString normalizedHost(const QString& host)
{
    // White space goes first so that the bracket and dot tests see the real ends of the host: "
    // [FE80::1] " becomes "fe80::1". A host that is just "." stays as it is.
    QString result = host.trimmed().toLower();
    if (result.size() >= 2 && result.startsWith(u'[') && result.endsWith(u']'))
        result = result.mid(1, result.size() - 2);
    if (result.size() >= 2 && result.endsWith(u'.'))
        result.chop(1);
    return result;
}

std::optional<std::array<int, 4>> parseDottedIPv4(const QString& text)
{
    // Empty parts are kept so that "1..2.3" yields four pieces and fails on the empty one, instead
    // of being shortened to three.
    const QStringList pieces = text.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 4)
        return std::nullopt;
    std::array<int, 4> parts{};
    for (qsizetype i = 0; i < 4; ++i) {
        const QString& piece = pieces[i];
        // The limit of three digits also bounds the value at 999, so the sum below cannot
        // overflow.
        if (piece.isEmpty() || piece.size() > 3)
            return std::nullopt;
        int value = 0;
        for (const QChar c : piece) {
            if (!isAsciiDigit(c))
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        // Some parsers read a leading zero as octal, where "010" means 8, so such a part is
        // refused rather than given one of two meanings.
        if (piece.size() > 1 && piece.front() == u'0')
            return std::nullopt;
        if (value > 255)
            return std::nullopt;
        parts[std::size_t(i)] = value;
    }
    return parts;
}

std::optional<std::vector<std::uint8_t>> parseLiteral(const QString& host)
{
    QString text = normalizedHost(host);
    // inet_pton does not accept a zone, so "fe80::1%eth0" is cut to "fe80::1" before parsing.
    const qsizetype zone = text.indexOf(u'%');
    if (zone >= 0)
        text.truncate(zone);
    if (const auto parts = parseDottedIPv4(text)) {
        std::vector<std::uint8_t> bytes;
        for (const int part : *parts)
            bytes.push_back(std::uint8_t(part));
        return bytes;
    }
    // An IPv6 literal contains at least one colon, so ordinary host names skip the parser.
    if (text.contains(u':')) {
        in6_addr address{};
        if (inet_pton(AF_INET6, text.toUtf8().constData(), &address) == 1)
            return bytesOf(&address, sizeof address);
    }
    return std::nullopt;
}

bool isPrivateIPv4(std::span<const int> parts)
{
    if (parts.size() != 4)
        return false;
    const int a = parts[0], b = parts[1], c = parts[2], d = parts[3];
    if (a == 10 || a == 127)
        return true;
    if (a == 169 && b == 254)
        return true;
    if (a == 172 && b >= 16 && b <= 31)
        return true;
    if (a == 192 && b == 168)
        return true;
    return a == 0 && b == 0 && c == 0 && d == 0;
}

// Works on the parsed bytes, so different spellings of one IPv6 address get the same answer. The
// tests are ordered by the first byte: past the check for a non-zero one, just the addresses
// starting with a zero byte are left.
std::optional<bool> classifyLiteral(const QString& host)
{
    const auto bytes = parseLiteral(host);
    if (!bytes)
        return std::nullopt;
    const std::vector<std::uint8_t>& b = *bytes;
    if (b.size() == 4) {
        const int parts[4] = {b[0], b[1], b[2], b[3]};
        return isPrivateIPv4(parts);
    }
    // Masking off the lowest bit accepts both 0xFC and 0xFD as the first byte.
    if ((b[0] & 0xFE) == 0xFC)
        return true;  // fc00::/7, unique local
    // The mask keeps the top two bits of the second byte, so 0x80 to 0xBF pass and 0xC0 does not.
    if (b[0] == 0xFE)
        return (b[1] & 0xC0) == 0x80;  // fe80::/10, link-local; fec0::/10 and the rest are not
    if (b[0] != 0)
        return false;
    // Both ends of the range are included.
    const auto allZero = [&b](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i <= to; ++i) {
            if (b[i] != 0)
                return false;
        }
        return true;
    };
    if (allZero(1, 14))
        return b[15] == 0 || b[15] == 1;  // :: and ::1
    if (allZero(1, 9) && b[10] == 0xFF && b[11] == 0xFF) {
        const int parts[4] = {b[12], b[13], b[14], b[15]};
        return isPrivateIPv4(parts);  // IPv4-mapped
    }
    return false;
}

bool isLocalDomainName(const QString& host)
{
    // Expects a host that is already lower-case and without a trailing dot. Plain ".local" is
    // refused, because the part before the suffix splits into one empty label.
    static const QString suffix = u".local"_s;
    if (!host.endsWith(suffix))
        return false;
    const QStringList labels = host.left(host.size() - suffix.size()).split(u'.', Qt::KeepEmptyParts);
    for (const QString& label : labels) {
        if (label.isEmpty())
            return false;
        for (const QChar c : label) {
            if (!isLabelCharacter(c))
                return false;
        }
    }
    return true;
}

bool isOnLocalNetwork(const QString& address, const std::vector<Subnet>& subnets)
{
    // The comparison is false both for a public literal and for text that is no literal; the parse
    // below tells the two apart.
    if (classifyLiteral(address) == true)
        return true;
    const auto bytes = parseLiteral(address);
    if (!bytes || subnets.empty())
        return false;
    for (const Subnet& subnet : subnets) {
        // Skips subnets of the other address family, and a prefix of zero, which would match every
        // address.
        if (subnet.bytes.size() != bytes->size() || subnet.prefixLength <= 0)
            continue;
        // Compares whole bytes first, then the leftover bits. A prefix of 20 gives two whole bytes
        // and a remainder of 4, so the mask is 0xF0 and the third bytes 0x10 and 0x1F match while
        // 0x20 does not. Both sides are masked because a subnet holds the interface's own address.
        // With a full-length prefix the remainder is 0, so no byte past the end is read.
        const std::size_t whole = std::size_t(subnet.prefixLength / 8);
        const int remainder = subnet.prefixLength % 8;
        if (!std::equal(subnet.bytes.begin(), subnet.bytes.begin() + std::ptrdiff_t(whole), bytes->begin()))
            continue;
        if (remainder != 0) {
            const auto mask = std::uint8_t((0xFFu << (8 - remainder)) & 0xFFu);
            if ((subnet.bytes[whole] & mask) != ((*bytes)[whole] & mask))
                continue;
        }
        return true;
    }
    return false;
}

bool isLocalNetworkInterface(const QString& name, const QString& sysClassNet)
{
    if (!isPlainInterfaceName(name))
        return false;
    const QDir root(sysClassNet);
    if (isPhysicalDevice(root, name))
        return true;
    // A bridge counts when it joins a physical device to the network (a bridge set up for the
    // computer's own Ethernet); bridges of containers and virtual machines join only virtual ports.
    if (!QFileInfo::exists(root.filePath(name + u"/bridge"_s)))
        return false;
    const QDir portsFolder(root.filePath(name + u"/brif"_s));
    // QDir::System also lists entries such as broken links, which the listing would otherwise
    // leave out.
    const QStringList ports = portsFolder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& port : ports) {
        if (isPhysicalDevice(root, port))
            return true;
    }
    return false;
}

std::vector<Subnet> localSubnets(const std::vector<InterfaceAddress>& interfaces, const QString& sysClassNet)
{
    std::vector<Subnet> subnets;
    for (const InterfaceAddress& row : interfaces) {
        if (!row.up || row.loopback || row.pointToPoint || row.name.isEmpty())
            continue;
        if (row.address.size() != 4 && row.address.size() != 16)
            continue;
        // This also drops rows without a netmask, since their mask is empty.
        if (row.netmask.size() != row.address.size())
            continue;
        const int prefix = countOneBits(row.netmask);
        const int fullLength = int(row.address.size()) * 8;
        // The lower bound keeps a very wide mask from making a large part of the address space
        // count as local: a /24 passes, a /8 does not. The upper bound drops /32 and /128, which
        // cover nothing beyond the interface's own address.
        const int smallest = row.address.size() == 4 ? 16 : 48;
        if (prefix < smallest || prefix >= fullLength)
            continue;
        // Comes last because it reads the file system, while the checks above need just the row.
        if (!isLocalNetworkInterface(row.name, sysClassNet))
            continue;
        subnets.push_back(Subnet{row.address, prefix});
    }
    return subnets;
}

std::vector<Subnet> localSubnets()
{
    ifaddrs* table = nullptr;
    if (getifaddrs(&table) != 0 || !table)
        return {};
    std::vector<InterfaceAddress> rows;
    for (const ifaddrs* entry = table; entry; entry = entry->ifa_next) {
        // getifaddrs may report an interface without an address, so the pointer is tested before
        // its family is read.
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        InterfaceAddress row;
        row.name = QString::fromUtf8(entry->ifa_name);
        row.up = (entry->ifa_flags & IFF_UP) != 0;
        row.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        row.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
        row.address = socketAddressBytes(entry->ifa_addr);
        // The kernel leaves the netmask's family unset on some rows; read it in the address's family.
        if (entry->ifa_netmask) {
            if (family == AF_INET) {
                sockaddr_in mask{};
                std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
                row.netmask = bytesOf(&mask.sin_addr, sizeof mask.sin_addr);
            } else {
                sockaddr_in6 mask{};
                std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
                row.netmask = bytesOf(&mask.sin6_addr, sizeof mask.sin6_addr);
            }
        }
        rows.push_back(std::move(row));
    }
    // The rows hold their own copies of names and bytes, so the table can be released before they
    // are filtered.
    freeifaddrs(table);
    return localSubnets(rows);
}

std::optional<QStringList> resolve(const QString& host)
{
    // A ".local" name is asked of the mDNS daemon first, as a request to it would be: in its own
    // letters, which the daemon knows, not in the IDNA form an address gives it.
    if (const LocalNameLookup::Resolver lookup = LocalNameLookup::installed(); lookup && LocalNameLookup::isLocalName(host)) {
        // Found and not found are both final. With any other kind of answer, the system resolver
        // below is asked instead.
        const LocalNameLookup::Answer answer = lookup(LocalNameLookup::nameToLookUp(host), std::chrono::seconds(6), {});
        if (answer.kind == LocalNameLookup::Answer::Kind::found)
            return answer.addresses;
        if (answer.kind == LocalNameLookup::Answer::Kind::notFound)
            return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &results) != 0 || !results)
        return std::nullopt;
    QStringList addresses;
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        if (!entry->ai_addr)
            continue;
        char buffer[1025] = {};
        // NI_NUMERICHOST prints the address itself and avoids a reverse name lookup. An address
        // that cannot be printed is skipped, so the returned list can be empty even though the
        // name resolved.
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        addresses.append(QString::fromUtf8(buffer, qsizetype(strnlen(buffer, sizeof buffer))));
    }
    freeaddrinfo(results);
    return addresses;
}

}  // namespace PrivateNetworkAddress
