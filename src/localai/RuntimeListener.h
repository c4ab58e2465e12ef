#pragma once

#include <QtCore/QByteArray>

#include <optional>

// Who listens on a TCP port of this computer: the uid column of the listening socket in the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6).
namespace RuntimeListener {

// The owner of the socket that listens on `port` in one table's text; nothing when none listens.
std::optional<uint> ownerInTable(const QByteArray& table, quint16 port);

// The owner of the listener on `port`, from both tables; nothing when none is found.
std::optional<uint> owner(quint16 port);

}  // namespace RuntimeListener
