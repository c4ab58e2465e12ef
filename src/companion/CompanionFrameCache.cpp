/*
 * Stores decoded animations on disk so that a later run can show them without decoding. A file
 * holds four little-endian words (magic, frame count, width, height), then one 8-byte delay per
 * frame, then the raw premultiplied pixels of each frame without padding. Its name carries the
 * source's size and modification time, so a changed source leads to another name and a new decode.
 * Reading maps the file and builds images directly over the mapping, which lives as long as any of
 * them. Writing encodes in memory, replaces the file by rename and then prunes old entries.
 */
#include "companion/CompanionFrameCache.h"

#include "companion/AnimatedArtDecoding.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SavedFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

std::uint32_t readWord(const uchar* at) { return qFromLittleEndian<std::uint32_t>(at); }

void appendWord(QByteArray& out, std::uint32_t value)
{
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

// Stores the bit pattern of the double, so the delay comes back exactly and compares equal in
// CompanionArtStore::setArt.
void appendDelay(QByteArray& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    uchar bytes[8];
    qToLittleEndian(bits, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 8);
}

double readDelay(const uchar* at)
{
    const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(at);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Keeps the mapped file open and mapped while any image made over it lives.
struct MappedFile {
    QFile file;
    // Null until a mapping succeeds, and it stays null when the file is read whole instead.
    uchar* data = nullptr;
    ~MappedFile()
    {
        // Runs before the QFile member is destroyed, so the file is still open when it is
        // unmapped.
        if (data)
            file.unmap(data);
    }
};

// Called by QImage when the last copy sharing the pixels goes. It drops one reference to the
// owner; the last reference frees the mapping or the byte array.
void releaseOwner(void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }

}  // namespace

// The complete length of a cache file, or nothing when a dimension is out of range. The ranges are
// checked first to bound the products. Two frames of 100 by 50 take 2 * (8 + 20,000) = 40,016
// bytes after the header.
std::optional<qint64> CompanionFrameCacheFormat::fileSize(std::uint32_t frames, std::uint32_t width, std::uint32_t height)
{
    if (frames < 1 || frames > maximumFrames || width < 1 || width > maximumSide || height < 1 || height > maximumSide)
        return std::nullopt;
    const qint64 frameBytes = qint64(width) * qint64(height) * 4;
    return headerSize + qint64(frames) * (8 + frameBytes);
}

QString companionFrameCacheFolder(const QString& applicationSupport)
{
    const QString base = applicationSupport.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : applicationSupport;
    return base + u"/Zaravel/CompanionFrameCache"_s;
}

// A source companion.webp of 5,000 bytes modified at second 1,700,000,000 gives
// companion-5000-1700000000.frames. The source must exist, since its size and time are read here.
std::optional<QString> companionFrameCacheFileName(const QString& sourcePath)
{
    const QFileInfo info(sourcePath);
    if (!info.exists())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid() || modified.toMSecsSinceEpoch() < 0)
        return std::nullopt;
    QString base = info.fileName();
    const qsizetype dot = base.lastIndexOf(u'.');
    // A dot in first place is part of the name, so a file called .gif keeps its whole name.
    if (dot > 0)
        base.truncate(dot);
    return u"%1-%2-%3.frames"_s.arg(base).arg(info.size()).arg(modified.toSecsSinceEpoch());
}

// Builds the path only; the cache file itself need not exist.
std::optional<QString> companionFrameCacheURL(const QString& sourcePath, const QString& folder)
{
    const std::optional<QString> name = companionFrameCacheFileName(sourcePath);
    if (!name)
        return std::nullopt;
    return QDir(folder).filePath(*name);
}

// Reads each header word only once the size is known to cover it, and touches delays and pixels
// only after the complete length is confirmed. A shorter file is refused; extra bytes at the end
// are ignored. The owner must keep the data alive, and each returned frame holds a reference to
// it.
std::optional<AnimatedArt> parseCompanionFrameCache(std::shared_ptr<const void> owner, const uchar* data, qint64 size)
{
    namespace F = CompanionFrameCacheFormat;
    if (!data || size < 4 || readWord(data) != F::magic)
        return std::nullopt;
    if (size < 8)
        return std::nullopt;
    const std::uint32_t n = readWord(data + 4);
    if (size < 12)
        return std::nullopt;
    const std::uint32_t w = readWord(data + 8);
    if (size < 16)
        return std::nullopt;
    const std::uint32_t h = readWord(data + 12);
    const std::optional<qint64> complete = F::fileSize(n, w, h);
    if (!complete || *complete > F::maximumFileSize || size < *complete)
        return std::nullopt;

    AnimatedArt art;
    art.delays.reserve(n);
    art.frames.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // A delay no decoder writes (not finite, or past the longest a frame may have) means a
        // damaged or edited file: it is refused, and the source is decoded again.
        const double delay = readDelay(data + F::headerSize + qint64(i) * 8);
        if (!AnimatedArtDecoding::isSaneFrameDelay(delay))
            return std::nullopt;
        art.delays.push_back(delay);
    }
    const qint64 frameBytes = qint64(w) * qint64(h) * 4;
    const uchar* pixels = data + F::headerSize + qint64(n) * 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each frame gets its own reference, so a single frame kept by a view keeps the whole file
        // mapped after the art is gone.
        auto* info = new std::shared_ptr<const void>(owner);
        // The image only reads the bytes; any change to it makes its own copy.
        QImage frame(pixels + qint64(i) * frameBytes, int(w), int(h), qsizetype(w) * 4,
                     QImage::Format_ARGB32_Premultiplied, releaseOwner, info);
        // A null image has not taken over the reference, so it is released here.
        if (frame.isNull()) {
            delete info;
            return std::nullopt;
        }
        art.frames.push_back(frame);
    }
    return art;
}

std::optional<AnimatedArt> readCompanionFrameCache(const QString& sourcePath, const QString& folder)
{
    const std::optional<QString> path = companionFrameCacheURL(sourcePath, folder);
    if (!path)
        return std::nullopt;
    // Shared from the start because it becomes the owner passed to the parser. On the early
    // returns it simply closes the file.
    auto mapped = std::make_shared<MappedFile>();
    mapped->file.setFileName(*path);
    if (!mapped->file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = mapped->file.size();
    if (size < CompanionFrameCacheFormat::headerSize)
        return std::nullopt;
    mapped->data = mapped->file.map(0, size);
    if (mapped->data)
        return parseCompanionFrameCache(mapped, mapped->data, size);
    // Without a mapping the file is read whole, once its header says how much is needed.
    if (size > CompanionFrameCacheFormat::maximumFileSize + CompanionFrameCacheFormat::headerSize)
        return std::nullopt;
    // The array is the owner in this case, and constData keeps the pointer on the shared bytes
    // without a copy.
    auto bytes = std::make_shared<QByteArray>(mapped->file.readAll());
    return parseCompanionFrameCache(bytes, reinterpret_cast<const uchar*>(bytes->constData()), bytes->size());
}

std::optional<QByteArray> encodeCompanionFrameCache(const AnimatedArt& art)
{
    namespace F = CompanionFrameCacheFormat;
    if (art.frames.isEmpty() || art.frames.size() > qsizetype(F::maximumFrames))
        return std::nullopt;
    const QSize size = art.frames.first().size();
    // Negative sides are raised to 0 before the unsigned conversion, where they would wrap to huge
    // values. fileSize then refuses the 0, which also covers a null first frame.
    const std::optional<qint64> total =
        F::fileSize(std::uint32_t(art.frames.size()), std::uint32_t(std::max(size.width(), 0)),
                    std::uint32_t(std::max(size.height(), 0)));
    if (!total || *total > F::maximumFileSize)
        return std::nullopt;
    // The header has one width and height for all frames, so a frame of another size cannot be
    // stored.
    for (const QImage& frame : art.frames) {
        if (frame.size() != size)
            return std::nullopt;
    }
    QByteArray out;
    out.reserve(qsizetype(*total));
    appendWord(out, F::magic);
    appendWord(out, std::uint32_t(art.frames.size()));
    appendWord(out, std::uint32_t(size.width()));
    appendWord(out, std::uint32_t(size.height()));
    // A missing delay is written as 0.1 second. The table needs one entry per frame, because the
    // reader computes where the pixels start from the frame count.
    for (qsizetype i = 0; i < art.frames.size(); ++i)
        appendDelay(out, i < art.delays.size() ? art.delays[i] : 0.1);
    const qsizetype rowBytes = qsizetype(size.width()) * 4;
    for (const QImage& frame : art.frames) {
        // One pixel layout on disk: frames in another format are converted first.
        const QImage pixels = frame.format() == QImage::Format_ARGB32_Premultiplied
                                  ? frame
                                  : frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (pixels.isNull())
            return std::nullopt;
        // Copied row by row at exactly width * 4 bytes, the stride the reader assumes, whatever
        // stride the image has in memory.
        for (int y = 0; y < size.height(); ++y) {
            const uchar* line = pixels.constScanLine(y);
            if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
                out.append(reinterpret_cast<const char*>(line), rowBytes);
            } else {
                for (int x = 0; x < size.width(); ++x)
                    appendWord(out, reinterpret_cast<const QRgb*>(line)[x]);
            }
        }
    }
    return out;
}

bool writeCompanionFrameCache(const AnimatedArt& art, const QString& sourcePath, const QString& folder)
{
    const std::optional<QString> path = companionFrameCacheURL(sourcePath, folder);
    if (!path)
        return false;
    // Encoded before the folder is touched, so art that cannot be stored creates nothing on disk.
    const std::optional<QByteArray> bytes = encodeCompanionFrameCache(art);
    if (!bytes)
        return false;
    // The frames are of the user's own art: the folder is the owner's alone, as every data folder,
    // also when it was made with looser modes before.
    if (OwnerOnlyFolder::make(folder) != 0)
        return false;
    // This name ends in .tmp, so neither a lookup nor the pruning takes it for a cache file.
    const QString temporary = *path + u".tmp"_s;
    QSaveFile file(temporary);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the first byte is written, so the pixels are not readable by others in the
    // meantime.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(*bytes) != bytes->size() || SavedFile::commit(file))
        return false;
    // rename() replaces an existing file in one step, so a reader sees the old file or the new one.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(*path).constData()) != 0)
        return false;
    // Pruned after the rename, so the new file counts among those kept.
    pruneCompanionFrameCache(folder);
    return true;
}

// Keeps the 16 most recently modified cache files; other files in the folder are left alone. Age
// means time of writing, and reading an entry does not renew it.
void pruneCompanionFrameCache(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    QFileInfoList files;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == u"frames"_s)
            files.push_back(entry);
    }
    constexpr qsizetype kept = 16;
    if (files.size() <= kept)
        return;
    const auto dateOf = [](const QFileInfo& info) {
        const QDateTime modified = info.lastModified();
        // An entry without a valid time sorts as the oldest and goes first.
        return modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const QFileInfo& a, const QFileInfo& b) { return dateOf(a) < dateOf(b); });
    // Sorted oldest first: with 19 files, the indexes 0 to 2 are removed.
    for (qsizetype i = 0; i < files.size() - kept; ++i)
        QFile::remove(files[i].absoluteFilePath());
}
