/*
 * Keeps the process-wide resolver behind a mutex, decides which hosts are looked up as local names
 * and in which spelling, and turns the addresses found into the entry curl connects by.
 */
#include "network/LocalNameLookup.h"

#include "network/PrivateNetworkAddress.h"
#include "network/UrlHost.h"

#include <QtCore/QUrl>

#include <net/if.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace LocalNameLookup {

namespace {

std::mutex& resolverMutex()
{
    static std::mutex mutex;
    return mutex;
}

Resolver& resolverSlot()
{
    static Resolver resolver;
    return resolver;
}

bool isLinkLocalIPv6(const QString& address)
{
    const auto bytes = PrivateNetworkAddress::parseLiteral(address);
    // Tests the ten-bit prefix fe80::/10: second bytes 0x80 to 0xbf match, while 0xc0 does not.
    return bytes && bytes->size() == 16 && (*bytes)[0] == 0xfe && ((*bytes)[1] & 0xc0) == 0x80;
}

}  // namespace

void install(Resolver resolver)
{
    const std::lock_guard lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

Resolver installed()
{
    const std::lock_guard lock(resolverMutex());
    // Returns a copy, so the caller runs the resolver without the lock and a later install() does
    // not disturb it.
    return resolverSlot();
}

bool isLocalName(const QString& host)
{
    // A name with other letters ("bürö-pc.local") is judged in the ASCII form a request sends.
    const QString ascii = QString::fromLatin1(QUrl::toAce(PrivateNetworkAddress::normalizedHost(host)));
    // A host that cannot be converted comes back empty and is not local; neither is a numeric
    // address.
    return !ascii.isEmpty() && !PrivateNetworkAddress::classifyLiteral(ascii)
        && PrivateNetworkAddress::isLocalDomainName(ascii);
}

QString nameToLookUp(const QUrl& url, const QString& addressAsWritten)
{
    // Without IgnoreIDNWhitelist, Qt keeps the "xn--" form for top-level domains outside its own
    // list.
    const QString name = QUrl::fromAce(url.host(QUrl::EncodeUnicode).toLatin1(), QUrl::IgnoreIDNWhitelist);
    return UrlHost::asWritten(addressAsWritten, name);
}

QString nameToLookUp(const QString& host)
{
    return UrlHost::localNameInLetters(host);
}

Pin pinFor(const QString& host, int port, const QStringList& addresses)
{
    Pin pin;
    QStringList written;
    for (const QString& address : addresses) {
        QString numeric = address;
        QString zone;
        // "fe80::1%eth0" splits into "fe80::1" and the zone "eth0".
        if (const qsizetype percent = address.indexOf(u'%'); percent >= 0) {
            numeric = address.left(percent);
            zone = address.mid(percent + 1);
        }
        const auto bytes = PrivateNetworkAddress::parseLiteral(numeric);
        if (!bytes)
            continue;
        if (bytes->size() == 16 && isLinkLocalIPv6(numeric)) {
            bool numericZone = false;
            unsigned index = zone.toUInt(&numericZone);
            // A zone such as "2" is already an index; a name is resolved by the system, which
            // gives 0 when no interface has it.
            if (!numericZone)
                index = zone.isEmpty() ? 0 : if_nametoindex(zone.toUtf8().constData());
            // The first usable link-local address fixes the interface for the whole pin, so the
            // order of `addresses` matters.
            if (index == 0 || (pin.interfaceIndex != 0 && index != pin.interfaceIndex))
                continue;
            pin.interfaceIndex = index;
        }
        written.append(bytes->size() == 16 ? u'[' + numeric + u']' : numeric);
    }
    if (!written.isEmpty())
        pin.entry = host + u':' + QString::number(port) + u':' + written.join(u',');
    return pin;
}

}  // namespace LocalNameLookup
