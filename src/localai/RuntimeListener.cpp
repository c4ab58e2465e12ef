#include "localai/RuntimeListener.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QFile>

#include <array>
#include <cstring>

namespace RuntimeListener {

namespace {

// The state column's value of a listening socket.
constexpr QByteArrayView listenState = "0A";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool isAllHex(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

bool isAllDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Eight hexadecimal digits as the kernel prints a 32-bit word of an address: the word as a number in
// this machine's byte order, so its bytes in memory are the address's bytes in network order.
std::array<uchar, 4> addressWord(QByteArrayView hex)
{
    const quint32 value = quint32(hex.toULongLong(nullptr, 16));
    std::array<uchar, 4> bytes{};
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Whether a connection to the loopback address reaches a socket bound to this address (its hex text
// of 8 or 32 digits): a loopback address or the wildcard.
bool isReachableFromLoopback(QByteArrayView hex)
{
    if (hex.size() == 8) {
        const std::array<uchar, 4> bytes = addressWord(hex);
        const bool wildcard = bytes == std::array<uchar, 4>{};
        return wildcard || bytes[0] == 127;
    }
    std::array<uchar, 16> bytes{};
    for (int word = 0; word < 4; ++word) {
        const std::array<uchar, 4> part = addressWord(hex.sliced(word * 8, 8));
        std::memcpy(bytes.data() + word * 4, part.data(), part.size());
    }
    const auto zeroUpTo = [&](int end) {
        for (int i = 0; i < end; ++i) {
            if (bytes[i] != 0)
                return false;
        }
        return true;
    };
    if (zeroUpTo(15) && (bytes[15] == 0 || bytes[15] == 1))
        return true;  // :: or ::1
    // An IPv4 loopback address mapped into IPv6 (::ffff:127.x.y.z).
    return zeroUpTo(10) && bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 127;
}

// A reachable listening socket: its owner and its inode.
struct Listener {
    uint owner = 0;
    quint64 inode = 0;
};

// One row of the table: "sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ...". The owner and
// the inode of the socket when the row is a reachable listener on `port`.
std::optional<Listener> listenerOfRow(QByteArrayView line, quint16 port)
{
    std::array<QByteArrayView, 10> fields;
    qsizetype count = 0;
    qsizetype position = 0;
    while (position < line.size() && count < qsizetype(fields.size())) {
        while (position < line.size() && line[position] == ' ')
            ++position;
        const qsizetype start = position;
        while (position < line.size() && line[position] != ' ')
            ++position;
        if (position > start)
            fields[count++] = line.sliced(start, position - start);
    }
    if (count < qsizetype(fields.size()))
        return std::nullopt;

    // "12:" – the row's number.
    const QByteArrayView number = fields[0];
    if (number.size() < 2 || !number.endsWith(':') || !isAllDigits(number.chopped(1)))
        return std::nullopt;
    // "0100007F:2CAA" or 32 digits, ':', and the port.
    const QByteArrayView local = fields[1];
    const qsizetype colon = local.indexOf(':');
    if (colon != 8 && colon != 32)
        return std::nullopt;
    const QByteArrayView address = local.first(colon);
    const QByteArrayView portText = local.sliced(colon + 1);
    if (!isAllHex(address) || portText.size() != 4 || !isAllHex(portText))
        return std::nullopt;
    const QByteArrayView state = fields[3];
    if (state.size() != 2 || !isAllHex(state))
        return std::nullopt;
    const QByteArrayView uid = fields[7];
    if (!isAllDigits(uid) || uid.size() > 10 || !isAllDigits(fields[9]))
        return std::nullopt;
    const qulonglong owner = uid.toULongLong();
    if (owner > 0xFFFFFFFFull)
        return std::nullopt;
    const QByteArrayView inode = fields[9];
    if (inode.size() > 19)
        return std::nullopt;

    if (state.compare(listenState, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (quint16(portText.toUShort(nullptr, 16)) != port || !isReachableFromLoopback(address))
        return std::nullopt;
    return Listener{uint(owner), inode.toULongLong()};
}

// At most `maximumTableBytes` of a file of the kernel's, read to its end.
std::optional<QByteArray> readTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray table;
    while (table.size() <= maximumTableBytes) {
        const QByteArray piece = file.read(std::min<qint64>(64 * 1024, maximumTableBytes + 1 - table.size()));
        if (piece.isEmpty())
            break;
        table.append(piece);
    }
    return table;
}

std::optional<uint> singleOwner(const QList<uint>& owners)
{
    if (owners.isEmpty())
        return std::nullopt;
    for (const uint owner : owners) {
        if (owner != owners.front())
            return mixedOwners;
    }
    return owners.front();
}

// Every reachable listener on `port` in one table's text, in the table's order.
QList<Listener> listenersInTable(const QByteArray& table, quint16 port)
{
    QByteArrayView text(table);
    if (text.size() > maximumTableBytes) {
        // Cut to the last whole line within the limit, so a row is never read half.
        text = text.first(maximumTableBytes);
        text = text.first(text.lastIndexOf('\n') + 1);
    }
    QList<Listener> listeners;
    qsizetype position = 0;
    while (position < text.size()) {
        qsizetype end = text.indexOf('\n', position);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(position, end - position);
        position = end + 1;
        if (line.size() > maximumLineBytes)
            continue;
        if (const std::optional<Listener> listener = listenerOfRow(line, port))
            listeners.append(*listener);
    }
    return listeners;
}

}  // namespace

QList<uint> listenerOwnersInTable(const QByteArray& table, quint16 port)
{
    QList<uint> owners;
    for (const Listener& listener : listenersInTable(table, port))
        owners.append(listener.owner);
    return owners;
}

QList<quint64> listenerInodesInTable(const QByteArray& table, quint16 port)
{
    QList<quint64> inodes;
    for (const Listener& listener : listenersInTable(table, port))
        inodes.append(listener.inode);
    return inodes;
}

std::optional<uint> ownerInTable(const QByteArray& table, quint16 port)
{
    return singleOwner(listenerOwnersInTable(table, port));
}

std::optional<uint> owner(quint16 port)
{
    QList<uint> owners;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const std::optional<QByteArray> table = readTable(QString::fromLatin1(path)))
            owners.append(listenerOwnersInTable(*table, port));
    }
    return singleOwner(owners);
}

QList<quint64> listenerInodes(quint16 port)
{
    QList<quint64> inodes;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const std::optional<QByteArray> table = readTable(QString::fromLatin1(path)))
            inodes.append(listenerInodesInTable(*table, port));
    }
    return inodes;
}

uint firstRegularUserInText(const QByteArray& loginDefinitions)
{
    // The last UID_MIN line counts, as the login tools read it; a line is a name and a value
    // separated by blanks, and "#" starts a comment.
    std::optional<uint> found;
    for (const QByteArray& line : loginDefinitions.split('\n')) {
        const QByteArray setting = line.trimmed();
        if (setting.isEmpty() || setting.startsWith('#'))
            continue;
        const QList<QByteArray> words = setting.simplified().split(' ');
        if (words.size() < 2 || words.first() != "UID_MIN")
            continue;
        if (!isAllDigits(words.at(1)))
            continue;
        bool ok = false;
        const qulonglong value = words.at(1).toULongLong(&ok);
        if (ok && value < mixedOwners)
            found = uint(value);
    }
    return found.value_or(defaultFirstRegularUser);
}

uint firstRegularUser(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultFirstRegularUser;
    return firstRegularUserInText(file.read(maximumLoginDefinitionsBytes));
}

bool isTrustedOwner(uint owner, uint currentUser, uint firstRegularUser)
{
    if (owner == mixedOwners)
        return false;
    return owner == currentUser || owner == 0 || owner < firstRegularUser;
}

}  // namespace RuntimeListener
