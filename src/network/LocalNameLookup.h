#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <stop_token>

// Looking up ".local" host names over multicast DNS, through the desktop's mDNS daemon rather than
// the C library (which reaches ".local" names only where nss-mdns is set up, and then waits on
// each address family in turn). Requests to a ".local" name connect to the addresses found here
// under the name they were made with.
namespace LocalNameLookup {

struct Answer {
    enum class Kind {
        found,        // `addresses` holds at least one address
        notFound,     // the daemon answered and no computer of the network has that name now
        unavailable,  // no daemon answered: the system's own lookup is used instead
    };
    Kind kind = Kind::unavailable;
    // Numeric addresses, IPv4 and IPv6; a link-local IPv6 address carries its interface
    // ("fe80::1%eth0"), without which it cannot be connected to.
    QStringList addresses;
};

// Blocks the calling worker thread until the answer, for no longer than `limit` (then notFound), or
// until `stop` fires (then unavailable).
using Resolver = std::function<Answer(const QString& hostName, std::chrono::milliseconds limit, std::stop_token stop)>;

// Sets the resolver every session uses (the application sets the Avahi one at start); an empty one
// leaves ".local" names to the system's lookup. Any thread.
void install(Resolver resolver);
// The installed resolver; empty when none is. Any thread.
Resolver installed();

// Whether `host` (as a URL gives it) is a ".local" name that is looked up here. A name with letters
// outside ASCII is one too: multicast DNS carries such names as they are written, in UTF-8.
bool isLocalName(const QString& host);

// The name a ".local" host of `url` is looked up by: as `addressAsWritten` (the address the request
// was made from) writes it, when that names the same host, else in the letters the URL parser reads
// back. A host of other letters than ASCII ("Bürö-PC.local") is asked for in those letters, as the
// computer announces it, never in the IDNA form a parsed URL gives ("xn--br-pc-kua4b.local").
QString nameToLookUp(const QUrl& url, const QString& addressAsWritten);
// The name a ".local" `host` is looked up by when no address is at hand: in the letters the
// computer announces it in ("xn--br-pc-kua4b.local" is asked for as "bürö-pc.local").
QString nameToLookUp(const QString& host);

// How curl is told to connect to `answer`'s addresses for `host`:`port`: one "host:port:addr,addr"
// entry (IPv6 in brackets, the interface left out) and the index of the interface of its link-local
// IPv6 addresses (0 when there are none). Link-local addresses of any other interface are left out,
// since one transfer connects through one interface scope.
struct Pin {
    QString entry;
    unsigned interfaceIndex = 0;
};
Pin pinFor(const QString& host, int port, const QStringList& addresses);

}  // namespace LocalNameLookup
