#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// Domain names in the text form the Avahi daemon and its client library use. A name is labels
// joined by dots; inside a label "\." is a dot, "\\" a backslash and "\DDD" (three decimal digits,
// 1 to 255) one byte. The daemon hands every name it found on the network in that form, with each
// byte of a letter outside ASCII escaped: the host "bürö-pc" arrives as "b\195\188r\195\182-pc".
// It reads names given to it in the same form, where a label may also carry its letters as plain
// UTF-8 text.
namespace AvahiDomainName {

// The most bytes of one label, unescaped, and of a whole name in text form (the daemon's limits).
inline constexpr qsizetype maximumLabelBytes = 63;
inline constexpr qsizetype maximumTextBytes = 1013;

// The labels of `text`, unescaped, in order; one dot at the end is allowed. None for anything the
// daemon could not have written: an empty name or label, an escape other than the three, a byte
// value of 0 or above 255, a NUL, a label longer than 63 bytes or not valid UTF-8, a text longer
// than 1013 bytes.
std::optional<QStringList> labels(QByteArrayView text);

// A host name the daemon handed over ("b\195\188r\195\182-pc.local.") as the host's own letters
// ("bürö-pc.local"), without the dot at its end. None when `text` is no name (see labels()) or a
// label holds a dot, which a host name written with dots cannot carry.
std::optional<QString> hostName(QByteArrayView text);

// `hostName` ("bürö-pc.local") as the daemon takes a name to look up: each label as UTF-8 text, its
// backslashes and dots escaped (a host name split on its dots has none of the latter).
QByteArray escaped(const QString& hostName);

}  // namespace AvahiDomainName
