#pragma once

#include <QtCore/QString>

// Hosts as a person wrote them. The URL parser lower-cases host names, so a host read back from a
// parsed URL has lost the letter case its address gave it; wherever a host is shown or stored (the
// network ledger, refusals, chat sources, replies) it is taken from the written address instead.
// Hosts are still compared without regard to case.
namespace UrlHost {

// The host of `address` with the letter case the address writes, without brackets, port or user
// information; `parsedHost` (the host the URL parser read from the same address) when the address
// has no "scheme://" authority or names another host than `parsedHost`, ignoring case.
QString asWritten(const QString& address, const QString& parsedHost);

// A multicast-DNS host (".local") in the letters its computer is named in: every IDNA label of it
// ("xn--br-pc-kua4b.local", as the URL parser gives a name of other letters than ASCII) in those
// letters ("bürö-pc.local"); its other labels as they are. Any other host is returned as it is:
// a public name keeps the form the URL parser gives it, which writes in letters only the names of
// domains whose registries refuse look-alike names.
QString localNameInLetters(const QString& host);

// Whether two hosts name the same computer of the local network: compared ignoring letter case,
// in their own letters or their IDNA form alike, without a dot at the end and with or without
// ".local" ("Bürö-PC", "bürö-pc.local" and "xn--br-pc-kua4b.local." are one computer). An
// empty host names none.
bool sameLocalHost(const QString& first, const QString& second);

}  // namespace UrlHost
