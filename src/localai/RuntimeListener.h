#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// Who listens on a TCP port of this computer: the uid column of the listening socket in the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6).
//
// Only sockets that a connection to the loopback address can reach count: those bound to a
// loopback address (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104) or to the wildcard address (0.0.0.0,
// ::). A socket bound to another address of this computer never answers the runtime's address.
namespace RuntimeListener {

// The owner given when the reachable listeners on a port belong to different users (for example
// one on 127.0.0.1 and another user's on ::1): which of them answers a connection to "localhost" is
// not known, so no single user owns the port. Never a real user's id ((uid_t)-1 is reserved).
inline constexpr uint mixedOwners = 0xFFFFFFFFu;

// The longest table read and the longest line looked at; a longer line is not a row of the table.
// The kernel lists listening sockets before connected ones, so the limit only ever cuts off
// connections of a very busy computer.
inline constexpr qsizetype maximumTableBytes = 4LL * 1024 * 1024;
inline constexpr qsizetype maximumLineBytes = 512;

// The owners of every reachable socket listening on `port` in one table's text, in the table's
// order (repeats kept). Lines that do not read as a row of the table are skipped.
QList<uint> listenerOwnersInTable(const QByteArray& table, quint16 port);

// The inodes of every reachable socket listening on `port` in one table's text, in the table's order:
// a process holds one of them when one of its file descriptors links to "socket:[<inode>]".
QList<quint64> listenerInodesInTable(const QByteArray& table, quint16 port);

// The owner of the sockets listening on `port` in one table's text: nothing when none listens,
// `mixedOwners` when they belong to different users.
std::optional<uint> ownerInTable(const QByteArray& table, quint16 port);

// The owner of the listeners on `port`, from both tables taken together: nothing when none is
// found (or neither table can be read), `mixedOwners` when they belong to different users.
std::optional<uint> owner(quint16 port);

// The inodes of the reachable listeners on `port`, from both tables; empty when none is found.
QList<quint64> listenerInodes(quint16 port);

// The login definitions file whose UID_MIN is the first uid of a regular user, and the first uid
// when the file or the setting is absent.
inline constexpr char16_t systemLoginDefinitions[] = u"/etc/login.defs";
inline constexpr uint defaultFirstRegularUser = 1000;
// The longest login definitions file read.
inline constexpr qsizetype maximumLoginDefinitionsBytes = 256 * 1024;

// The first uid of a regular user: the UID_MIN setting of a login definitions file's text, or
// `defaultFirstRegularUser` when it has none that reads as a decimal number.
uint firstRegularUserInText(const QByteArray& loginDefinitions);

// The same, read from the file at `path`; `defaultFirstRegularUser` when it cannot be read.
uint firstRegularUser(const QString& path);

// Whether a server whose listening socket belongs to `owner` may be used by `currentUser`: its own
// socket, root's, or a system account's (a uid below `firstRegularUser`, which only the administrator
// creates: the runtime's installer runs it as a service under one). Another regular user's socket,
// or sockets of several users, are not.
bool isTrustedOwner(uint owner, uint currentUser, uint firstRegularUser);

}  // namespace RuntimeListener
