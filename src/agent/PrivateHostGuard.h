#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

// Keeps the web abilities away from this computer and private networks. It judges a host by its
// name, by its literal address and by the addresses the name resolves to; the redirect policy asks
// it about every redirect's host, and the request path about every address actually connected to,
// so a name that resolves differently the second time still cannot reach a private host. Besides
// the private ranges, every address that one of this computer's interfaces holds is refused (a
// public IPv4 address or a global IPv6 address of its own reaches this computer as well as
// 127.0.0.1 does). The interfaces are read again for every judgement, so an address gained or lost
// since is seen; one read costs some tens of microseconds, little beside the request it guards.
//
// Stateless apart from its three injected functions; any thread. isPrivateHost() may block while
// the system resolves a name: call it off the main thread.
class PrivateHostGuard {
public:
    // The numeric address texts of a name, empty on any failure.
    using Resolver = std::function<QStringList(const QString& name)>;
    // Whether a numeric address text is private.
    using AddressClassifier = std::function<bool(const QString& address)>;

    // The numeric address texts this computer's interfaces hold now.
    using LocalAddresses = std::function<QStringList()>;

    // The system resolver, isPrivateAddress() and interfaceAddresses().
    PrivateHostGuard();
    // Tests replace any function; an empty function keeps the system's.
    PrivateHostGuard(Resolver resolver, AddressClassifier classifier, LocalAddresses localAddresses = {});

    // Whether a host name or address text belongs to this computer or a private network: the
    // ".local"-like and single-label names, private literals, and names any of whose addresses is
    // private; and literals and names whose address one of this computer's interfaces holds. A name
    // that does not resolve is not private (the request then fails in the transfer).
    bool isPrivateHost(const QString& host) const;

    // Whether a numeric address may not be connected to: private as the classifier judges it, or
    // held by one of this computer's interfaces.
    bool refusesAddress(const QString& address) const;

    // Whether a dotted IPv4 text or an IPv6 text (an optional "%zone" after it) lies in a loopback,
    // private, link-local, shared or unspecified range. An IPv6 address that carries an IPv4 address
    // (IPv4-mapped, IPv4-compatible, NAT64 64:ff9b::/96) is judged by that IPv4 address. Any other
    // text is not private. Pure.
    static bool isPrivateAddress(const QString& address);

    // The numeric addresses of `name` in the system resolver's order, duplicates kept; empty when the
    // name does not resolve. Blocks while the system resolves.
    static QStringList resolveNumericAddresses(const QString& name);

    // The numeric texts of every IPv4 and IPv6 address on this computer's interfaces (getifaddrs),
    // loopback included; empty when they cannot be read.
    static QStringList interfaceAddresses();

    // Whether two numeric address texts name one address: IPv6 texts in any of their forms, a zone
    // ("%eth0") ignored, and an IPv4-mapped IPv6 address the same as its IPv4 address. Texts that are
    // no address are never the same.
    static bool isSameAddress(const QString& a, const QString& b);

private:
    // Whether an IPv4 address with the first two parts `a` and `b` lies in a private range.
    static bool isPrivateIPv4(qint64 a, qint64 b);
    // Whether any of `addresses` is one of `local`.
    static bool holdsAny(const QStringList& local, const QStringList& addresses);

    Resolver m_resolver;
    AddressClassifier m_classifier;
    LocalAddresses m_localAddresses;
};
