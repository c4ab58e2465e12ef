#pragma once

#include "companion/AnimatedArt.h"
#include "companion/AnimatedImageSource.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <stop_token>

// Turning an animated image file into an AnimatedArt. Stateless; every function may run on any
// thread and blocks its caller until done (callers run them on workers, never the main thread).
namespace AnimatedArtDecoding {

// The delay of a frame without usable metadata: 1/12 second.
inline constexpr double defaultFrameDelay = 1.0 / 12.0;
// The longest delay a frame may have: the most a GIF can record (65,535 hundredths of a second).
// A longer or non-finite delay is damaged, not meant.
inline constexpr double longestFrameDelay = 655.35;
// Whether `delay` is finite and at most longestFrameDelay.
bool isSaneFrameDelay(double delay);

// A frame's delay from its metadata: the exact (unclamped) value when stored, else the plain value;
// a value of 0.001 second or less, or one that is not sane, gives the default delay (a stored exact
// value of 0 does not fall back to the clamped one). Never zero or negative.
double frameDelay(const std::optional<AnimatedImageSource::FrameProperties>& properties);
double animationFrameDelay(const AnimatedImageSource& source, int index);

// The frame redrawn into the one layout every frame shares (premultiplied ARGB32); the frame
// itself when that cannot be done.
QImage rasterizedFrame(const QImage& frame);

// The number of parallel jobs of a whole decode of `frameCount` frames: one per 8 frames, 1 to 10.
int wholeDecodeJobCount(int frameCount);
// The number of workers of a decode in passes on a machine with `processors` active processors.
int passWorkerCount(int processors);

using Progress = std::function<void(const AnimatedArt&)>;

// Decodes every frame, in parallel jobs that read a clone of one source each (the file is read
// once); frames that do not decode are left out with their delays. Nothing when the file cannot be
// opened or no frame decodes.
std::optional<AnimatedArt> decodeAnimatedArt(const QString& path);
std::optional<AnimatedArt> decodeAnimatedArt(const QByteArray& bytes);
std::optional<AnimatedArt> decodeAnimatedArt(const AnimatedImageSource& source);

// Decodes in three passes (every 4th frame, then the other even frames, then the odd ones) and
// calls `progress` on the calling thread after each pass that produced frames with a snapshot that
// lasts as long as the frames attempted so far. Returns the last snapshot, or nothing. When `stop`
// is requested, no further frame is decoded and nothing is returned.
std::optional<AnimatedArt> decodeAnimatedArtInPasses(const QString& path, const Progress& progress);
std::optional<AnimatedArt> decodeAnimatedArtInPasses(const QByteArray& bytes, const Progress& progress,
                                                     int processors);
std::optional<AnimatedArt> decodeAnimatedArtInPasses(const AnimatedImageSource& source, const Progress& progress,
                                                     int processors, std::stop_token stop = {});

}  // namespace AnimatedArtDecoding
