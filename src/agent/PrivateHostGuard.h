#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

// Keeps the web abilities away from this computer and private networks. It judges a host by its
// name, by its literal address and by the addresses the name resolves to; the redirect policy asks
// it about every redirect's host, and the request path about every address actually connected to,
// so a name that resolves differently the second time still cannot reach a private host.
//
// Stateless apart from its two injected functions; any thread. isPrivateHost() may block while the
// system resolves a name: call it off the main thread.
class PrivateHostGuard {
public:
    // The numeric address texts of a name, empty on any failure.
    using Resolver = std::function<QStringList(const QString& name)>;
    // Whether a numeric address text is private.
    using AddressClassifier = std::function<bool(const QString& address)>;

    // The system resolver and isPrivateAddress().
    PrivateHostGuard();
    // Tests replace either function; an empty function keeps the system's.
    PrivateHostGuard(Resolver resolver, AddressClassifier classifier);

    // Whether a host name or address text belongs to this computer or a private network: the
    // ".local"-like and single-label names, private literals, and names any of whose addresses is
    // private. A name that does not resolve is not private (the request then fails in the transfer).
    bool isPrivateHost(const QString& host) const;

    // Whether a numeric address, as the injected classifier judges it, may not be connected to.
    bool refusesAddress(const QString& address) const { return m_classifier(address); }

    // Whether a dotted IPv4 text or an IPv6 text (an optional "%zone" after it) lies in a loopback,
    // private, link-local, shared or unspecified range. Any other text is not private. Pure.
    static bool isPrivateAddress(const QString& address);

    // The numeric addresses of `name` in the system resolver's order, duplicates kept; empty when the
    // name does not resolve. Blocks while the system resolves.
    static QStringList resolveNumericAddresses(const QString& name);

private:
    Resolver m_resolver;
    AddressClassifier m_classifier;
};
