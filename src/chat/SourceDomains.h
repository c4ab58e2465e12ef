#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The sites a reply drew on, as bare host names: lower case, one leading "www." removed, each once.
namespace SourceDomains {

// The most hosts a reply keeps.
inline constexpr qsizetype maxKept = 4;
// The most web addresses looked at in one result text.
inline constexpr qsizetype maxAddressesPerText = 8;

// Appends the host of `address` to `hosts` unless it has none, normalises to nothing or is
// already there. Punctuation that ends a sentence (. , ; : ! ? …) after the address is not part of it.
void appendSourceHost(const QString& address, QStringList& hosts);

// The host of `url` first, then the hosts of the first eight web addresses in `text`, in order.
QStringList extractURLs(const std::optional<QString>& url, const QString& text);

// `existing` (absent counts as empty) extended by each new host in order and cut to the first
// four; nothing when `hosts` is empty, so a list is never created empty.
std::optional<QStringList> merged(const std::optional<QStringList>& existing, const QStringList& hosts);

}  // namespace SourceDomains
