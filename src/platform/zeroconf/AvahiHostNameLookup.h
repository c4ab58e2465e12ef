#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <stop_token>

// Looks up a multicast-DNS host name ("studio-box.local") through the Avahi daemon, for both
// address families at once. The daemon compares names ignoring the case of ASCII letters only, so a
// name with capitals of other letters ("BÜRÖ-PC.local") is asked for in small letters too.
//
// Each lookup runs on the calling thread (a worker; never the main thread) with an Avahi client and
// poll of its own: a request waiting for its address does not depend on the main thread's event loop
// being free, and no Avahi object is shared between threads. The daemon keeps the records it has
// seen, so a computer that is up answers from its cache or within one multicast round; nothing is
// remembered here, so a computer that moved or woke is found again at the next lookup.
namespace AvahiHostNameLookup {

struct Answer {
    enum class Kind {
        found,        // `addresses` holds at least one address
        notFound,     // the daemon answered and found no such host within its own time limit
        unavailable,  // no daemon answered (not running, no system bus), or the lookup was stopped
    };
    Kind kind = Kind::unavailable;
    // IPv4 and IPv6 addresses as found; a link-local IPv6 address carries the name of the interface
    // it was seen on ("fe80::1%eth0").
    QStringList addresses;
};

// How long a lookup waits for the other address family once one has answered: a computer's
// responder sends both families together, so a missing one is not coming.
inline constexpr std::chrono::milliseconds otherFamilyWait{100};
// The longest a lookup waits in all; the daemon itself gives up on a silent host after 5 s.
inline constexpr std::chrono::milliseconds lookupLimit{5'500};

// Blocks until the answer, `limit`, or `stop` (which ends it at once, unavailable).
Answer resolve(const QString& hostName, std::stop_token stop, std::chrono::milliseconds limit = lookupLimit);

}  // namespace AvahiHostNameLookup
