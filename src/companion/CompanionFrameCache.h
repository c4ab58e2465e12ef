#pragma once

#include "companion/AnimatedArt.h"

#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <optional>

// The on-disk cache of decoded companion animations: one file per source version, holding the raw
// premultiplied pixels, so a later launch shows the animation without decoding. Layout (integers
// unsigned 32-bit little-endian, delays binary64 little-endian): magic 0x5A464331, frame count n,
// width w, height h, n delays, then n frames of w × h pixels, each pixel the little-endian word
// ARGB (bytes B, G, R, A). Every failure leaves the caller to decode the source again; nothing is
// reported. Any thread may call these functions.

namespace CompanionFrameCacheFormat {
inline constexpr std::uint32_t magic = 0x5A464331;
inline constexpr std::uint32_t maximumFrames = 2048;
inline constexpr std::uint32_t maximumSide = 4096;
inline constexpr qint64 headerSize = 16;
// No cache file is written or read past this size: the file is mapped, but a write builds the whole
// file in memory first.
inline constexpr qint64 maximumFileSize = qint64(1) << 30;
// The size of a complete file, computed in 64 bits; nothing when the header values are out of range.
std::optional<qint64> fileSize(std::uint32_t frames, std::uint32_t width, std::uint32_t height);
}  // namespace CompanionFrameCacheFormat

// "<Application Support>/Zaravel/CompanionFrameCache": under `applicationSupport`, or under the
// user's data folder when it is empty.
QString companionFrameCacheFolder(const QString& applicationSupport = {});
// The cache file's name for a source: "<base>-<size>-<mtime>.frames"; nothing when the source's
// size or modification time cannot be read, or the time lies before 1970.
std::optional<QString> companionFrameCacheFileName(const QString& sourcePath);
// The cache file of a source inside `folder`.
std::optional<QString> companionFrameCacheURL(const QString& sourcePath,
                                              const QString& folder = companionFrameCacheFolder());

// The frames and delays cached for a source; nothing when the file is missing, short, of another
// layout or version, or out of range (a delay that is not finite or longer than
// AnimatedArtDecoding::longestFrameDelay counts as out of range). The frames reference the mapped file, not a copy.
std::optional<AnimatedArt> readCompanionFrameCache(const QString& sourcePath,
                                                   const QString& folder = companionFrameCacheFolder());
// Reads cache file contents held by `owner` at `data` (the mapped file, or bytes in memory); the
// images keep `owner` alive.
std::optional<AnimatedArt> parseCompanionFrameCache(std::shared_ptr<const void> owner, const uchar* data, qint64 size);

// The file contents for an animation; nothing when it is not cacheable (no frames, more than 2048,
// a side out of 1 to 4096, frames of different sizes, or a file over the size limit). Missing
// delays are written as 0.1.
std::optional<QByteArray> encodeCompanionFrameCache(const AnimatedArt& art);
// Writes the cache file atomically (a temporary file, mode 0600, moved into place), then prunes the
// folder. Returns whether a file was stored.
bool writeCompanionFrameCache(const AnimatedArt& art, const QString& sourcePath,
                              const QString& folder = companionFrameCacheFolder());
// Keeps the 16 newest ".frames" files of the folder (by modification time; unreadable times count
// as oldest) and removes the others.
void pruneCompanionFrameCache(const QString& folder = companionFrameCacheFolder());
