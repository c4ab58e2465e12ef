#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The one place that decides whether a host name or an address belongs to this computer or to the
// local network. Free functions without state: nothing is cached, and every function may be called
// from any thread. Only resolve() and localSubnets() ask the operating system; the rest is pure.
namespace PrivateNetworkAddress {

// One subnet of this computer's network interfaces.
struct Subnet {
    // The interface's own address in network byte order (4 bytes for IPv4, 16 for IPv6); it is not
    // masked down to the network address.
    std::vector<std::uint8_t> bytes;
    // The number of one bits in the interface's netmask; never more than 8 times bytes.size().
    int prefixLength = 0;

    friend bool operator==(const Subnet&, const Subnet&) = default;
};

// One row of the interface table, as getifaddrs reports it (IPv4 and IPv6 rows only).
struct InterfaceAddress {
    QString name;
    bool up = false;
    bool loopback = false;
    bool pointToPoint = false;
    std::vector<std::uint8_t> address;  // 4 or 16 bytes
    std::vector<std::uint8_t> netmask;  // the same length as address, or empty when there is none
};

// Trims white space at both ends and lower-cases; drops one pair of enclosing brackets; drops one
// trailing dot from a host of two or more characters ("LocalHost. " gives "localhost").
QString normalizedHost(const QString& host);

// Four dot-separated decimal parts of one to three ASCII digits, each at most 255 and without a
// leading zero ("01" and "010" are refused, "0" is accepted).
std::optional<std::array<int, 4>> parseDottedIPv4(const QString& text);

// The address bytes of a literal: a dotted IPv4 address (4 bytes) or an IPv6 address, with any zone
// ("%eth0") dropped (16 bytes). Names, short IPv4 forms and octal or hexadecimal parts are no literals.
std::optional<std::vector<std::uint8_t>> parseLiteral(const QString& host);

// Whether four values are a private, link-local, loopback or the unspecified IPv4 address (10/8,
// 127/8, 169.254/16, 172.16/12, 192.168/16, 0.0.0.0). Any count other than four is not private.
bool isPrivateIPv4(std::span<const int> parts);

// Nothing when `host` is not an address literal; otherwise whether the literal is private (the IPv4
// ranges above, fc00::/7, fe80::/10, :: and ::1, and IPv4-mapped addresses by the IPv4 rule).
std::optional<bool> classifyLiteral(const QString& host);

// Whether a normalized host is a ".local" name whose every label is non-empty ASCII letters,
// digits and "-".
bool isLocalDomainName(const QString& host);

// Whether an address literal is private or lies in one of `subnets`.
bool isOnLocalNetwork(const QString& address, const std::vector<Subnet>& subnets);

// Whether an interface of this computer is a local-network interface: a physical network device,
// or a bridge with at least one physical device among its ports. Virtual devices (container and
// virtual-machine bridges, veth pairs, tunnels, WireGuard and the like) are not. `sysClassNet` is
// the kernel's folder of network interfaces.
bool isLocalNetworkInterface(const QString& name, const QString& sysClassNet = QStringLiteral("/sys/class/net"));

// The subnets of the given interface rows: rows that are up, neither loopback nor point-to-point,
// have an address and a netmask, pass isLocalNetworkInterface, and have an IPv4 prefix of 16 to 31
// bits or an IPv6 prefix of 48 to 127 bits. In the rows' order.
std::vector<Subnet> localSubnets(const std::vector<InterfaceAddress>& interfaces,
                                 const QString& sysClassNet = QStringLiteral("/sys/class/net"));

// The subnets of this computer's interfaces now; empty when the interface table cannot be read.
std::vector<Subnet> localSubnets();

// The numeric addresses of `host` in the resolver's order (IPv6 zones as the resolver prints them),
// or nothing when the name does not resolve. A ".local" name is looked up through the installed
// mDNS lookup (LocalNameLookup) first. Blocks while the name is looked up: call it off the main thread.
std::optional<QStringList> resolve(const QString& host);

}  // namespace PrivateNetworkAddress
