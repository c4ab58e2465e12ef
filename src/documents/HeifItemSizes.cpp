#include "documents/HeifItemSizes.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace HeifItemSizes {

namespace {

// One box: its four-letter type and the bytes of its body (after the header).
struct Box {
    QByteArrayView type;
    QByteArrayView body;
};

// Reads big-endian numbers from a view, front to back. A read past the end fails and leaves the
// reader failed: every later read fails too.
class Reader {
public:
    explicit Reader(QByteArrayView bytes, qsizetype at = 0) : m_bytes(bytes), m_at(at) {}

    // An unsigned number of `width` bytes (0 to 8; 0 reads nothing and gives 0).
    std::optional<quint64> number(int width)
    {
        if (m_failed || width < 0 || width > 8 || m_bytes.size() - m_at < width) {
            m_failed = true;
            return std::nullopt;
        }
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | quint8(m_bytes[m_at + i]);
        m_at += width;
        return value;
    }
    QByteArrayView rest() const { return m_failed ? QByteArrayView() : m_bytes.sliced(m_at); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_failed = false;
};

// The boxes one after another in `bytes`. A box that runs past its container is taken as far as
// it goes (a decoder may read it so); a header too short to be one ends the list.
QList<Box> boxesIn(QByteArrayView bytes)
{
    QList<Box> boxes;
    qsizetype at = 0;
    while (bytes.size() - at >= 8) {
        Reader header(bytes, at);
        quint64 size = *header.number(4);
        qsizetype headerBytes = 8;
        if (size == 1) {
            const std::optional<quint64> large = Reader(bytes, at + 8).number(8);
            if (!large)
                break;
            size = *large;
            headerBytes = 16;
        } else if (size == 0) {
            size = quint64(bytes.size() - at);
        }
        if (size < quint64(headerBytes))
            break;
        const qsizetype length = qsizetype(std::min<quint64>(size, quint64(bytes.size() - at)));
        boxes.append({bytes.sliced(at + 4, 4), bytes.sliced(at + headerBytes, length - headerBytes)});
        at += length;
    }
    return boxes;
}

// The body of a full box after its version and flags; empty when it has none.
QByteArrayView fullBoxBody(QByteArrayView body) { return body.size() >= 4 ? body.sliced(4) : QByteArrayView(); }

// Where one item's data lies: the place it is read from (0: the file, 1: the "idat" box) and its
// extents, as offsets from the start of that place.
struct Location {
    quint64 constructionMethod = 0;
    QList<std::pair<quint64, quint64>> extents;  // offset, length (0: to the end)
};

// The items of one "iloc" box by identifier; an item may be listed more than once. Entries are
// read until the box ends.
void readLocations(QByteArrayView body, QHash<quint32, QList<Location>>& locations)
{
    if (body.isEmpty())
        return;
    const int version = quint8(body[0]);
    Reader reader(body, 4);
    const std::optional<quint64> sizes = reader.number(2);
    if (!sizes)
        return;
    const int offsetSize = int(*sizes >> 12);
    const int lengthSize = int((*sizes >> 8) & 0xF);
    const int baseOffsetSize = int((*sizes >> 4) & 0xF);
    const int indexSize = version == 1 || version == 2 ? int(*sizes & 0xF) : 0;
    const std::optional<quint64> count = reader.number(version < 2 ? 2 : 4);
    for (quint64 i = 0; count && i < *count; ++i) {
        const std::optional<quint64> id = reader.number(version < 2 ? 2 : 4);
        Location location;
        if (version == 1 || version == 2) {
            const std::optional<quint64> method = reader.number(2);
            location.constructionMethod = method.value_or(0) & 0xF;
        }
        (void)reader.number(2);  // the data reference
        const std::optional<quint64> base = reader.number(baseOffsetSize);
        const std::optional<quint64> extents = reader.number(2);
        if (!id || !base || !extents)
            return;
        for (quint64 e = 0; e < *extents; ++e) {
            (void)reader.number(indexSize);
            const std::optional<quint64> offset = reader.number(offsetSize);
            const std::optional<quint64> length = reader.number(lengthSize);
            if (!offset || !length)
                break;
            // An offset past any file is left out: no decoder reads data there.
            if (*offset <= std::numeric_limits<quint64>::max() - *base)
                location.extents.append({*base + *offset, *length});
        }
        locations[quint32(*id)].append(location);
    }
}

// The first `wanted` bytes of an item's data at `location` inside `source`, its extents joined;
// fewer when the data is shorter.
QByteArray leadingBytes(const Location& location, QByteArrayView source, qsizetype wanted)
{
    QByteArray data;
    for (const auto& [offset, length] : location.extents) {
        if (data.size() >= wanted)
            break;
        if (offset >= quint64(source.size()))
            break;
        const quint64 available = quint64(source.size()) - offset;
        const quint64 taken = std::min<quint64>({length == 0 ? available : length, available,
                                                 quint64(wanted - data.size())});
        data.append(source.sliced(qsizetype(offset), qsizetype(taken)));
        if (taken < length)
            break;
    }
    return data;
}

QSize sizeOf(quint64 width, quint64 height)
{
    constexpr quint64 largest = quint64(std::numeric_limits<int>::max());
    return QSize(int(std::min(width, largest)), int(std::min(height, largest)));
}

// The canvas a grid's description states: version, flags, rows and columns less one, then the
// width and height in 16 bits, or 32 when the flags' lowest bit is set.
std::optional<QSize> gridCanvas(QByteArrayView data)
{
    if (data.size() < 2)
        return std::nullopt;
    const int field = (quint8(data[1]) & 1) ? 4 : 2;
    Reader reader(data, 4);
    const std::optional<quint64> width = reader.number(field);
    const std::optional<quint64> height = reader.number(field);
    if (!width || !height)
        return std::nullopt;
    return sizeOf(*width, *height);
}

// The canvas an overlay's description states: version, flags, four 16-bit fill values, then the
// width and height in 16 bits, or 32 when the flags' lowest bit is set.
std::optional<QSize> overlayCanvas(QByteArrayView data)
{
    if (data.size() < 2)
        return std::nullopt;
    const int field = (quint8(data[1]) & 1) ? 4 : 2;
    Reader reader(data, 10);
    const std::optional<quint64> width = reader.number(field);
    const std::optional<quint64> height = reader.number(field);
    if (!width || !height)
        return std::nullopt;
    return sizeOf(*width, *height);
}

// The longest description read: an overlay's with 32-bit fields.
constexpr qsizetype descriptionBytes = 18;

void readMeta(QByteArrayView file, QByteArrayView meta, QList<QSize>& sizes)
{
    QHash<quint32, QSet<QByteArray>> types;
    QHash<quint32, QList<Location>> locations;
    QList<QByteArrayView> itemData;  // the "idat" boxes' bodies
    for (const Box& box : boxesIn(fullBoxBody(meta))) {
        if (box.type == "iinf") {
            const int version = box.body.isEmpty() ? 0 : quint8(box.body[0]);
            const QByteArrayView entries = fullBoxBody(box.body).sliced(
                std::min<qsizetype>(version == 0 ? 2 : 4, fullBoxBody(box.body).size()));
            for (const Box& entry : boxesIn(entries)) {
                if (entry.type != "infe" || entry.body.isEmpty())
                    continue;
                const int entryVersion = quint8(entry.body[0]);
                if (entryVersion < 2)
                    continue;  // no item type before version 2
                Reader reader(entry.body, 4);
                const std::optional<quint64> id = reader.number(entryVersion == 2 ? 2 : 4);
                (void)reader.number(2);  // the protection index
                const QByteArrayView rest = reader.rest();
                if (id && rest.size() >= 4)
                    types[quint32(*id)].insert(rest.first(4).toByteArray());
            }
        } else if (box.type == "iloc") {
            readLocations(box.body, locations);
        } else if (box.type == "idat") {
            itemData.append(box.body);
        } else if (box.type == "iprp") {
            for (const Box& container : boxesIn(box.body)) {
                if (container.type != "ipco")
                    continue;
                for (const Box& property : boxesIn(container.body)) {
                    if (property.type != "ispe")
                        continue;
                    Reader reader(fullBoxBody(property.body));
                    const std::optional<quint64> width = reader.number(4);
                    const std::optional<quint64> height = reader.number(4);
                    if (width && height)
                        sizes.append(sizeOf(*width, *height));
                }
            }
        }
    }

    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        const bool grid = it.value().contains("grid");
        const bool overlay = it.value().contains("iovl");
        if (!grid && !overlay)
            continue;
        for (const Location& location : locations.value(it.key())) {
            QList<QByteArrayView> sources;
            if (location.constructionMethod == 0)
                sources.append(file);
            else if (location.constructionMethod == 1)
                sources = itemData;
            for (const QByteArrayView source : std::as_const(sources)) {
                const QByteArray description = leadingBytes(location, source, descriptionBytes);
                if (grid) {
                    if (const std::optional<QSize> canvas = gridCanvas(description))
                        sizes.append(*canvas);
                }
                if (overlay) {
                    if (const std::optional<QSize> canvas = overlayCanvas(description))
                        sizes.append(*canvas);
                }
            }
        }
    }
}

}  // namespace

std::optional<QList<QSize>> read(QByteArrayView file)
{
    QList<QSize> sizes;
    bool metaFound = false;
    for (const Box& box : boxesIn(file)) {
        if (box.type != "meta")
            continue;
        metaFound = true;
        readMeta(file, box.body, sizes);
    }
    if (!metaFound)
        return std::nullopt;
    return sizes;
}

}  // namespace HeifItemSizes
