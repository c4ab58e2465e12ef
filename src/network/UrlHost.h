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

}  // namespace UrlHost
