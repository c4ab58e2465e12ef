#pragma once

#include "network/NetworkError.h"
#include "network/NetworkPlace.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <optional>

// The egress gate: the last check before a request leaves this computer. Every session runs it on
// every hop of every request (redirects included) before anything is sent. In every session it
// refuses malformed requests; in a session whose requests carry the user's personal data it also
// refuses every host that is neither this computer nor the local network. Pure functions; any thread.
namespace EgressGate {

// The maker's own domain; the host itself and every sub-domain are the maker's service.
QString makerDomain();

// Why a request to `url` must not go, or nothing when it may. An empty or invalid URL is a request
// with no address. `carriesUserData` is true in sessions that carry personal data. The reason names
// the host as `hostAsWritten` gives it (the address's own letter case, see UrlHost) when that is the
// URL's host, ignoring case; else as the URL gives it.
std::optional<QString> egressRefusalReason(const QUrl& url, bool carriesUserData, const QString& hostAsWritten = {});

// Where `host` lies. An empty host is a third party.
NetworkPlace networkPlace(const QString& host);

// The error of a refused request: "Lumaret did not send this request: " + reason + ".".
NetworkError egressRefusalError(const QString& reason);

// The whole refusal sentence when `error` is a refusal of the gate, or wraps one among its nested
// exceptions (std::nested_exception); nothing otherwise.
std::optional<QString> egressRefusalReasonInError(const std::exception_ptr& error);

}  // namespace EgressGate
