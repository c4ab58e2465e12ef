/*
 * Decodes an animation's frames on several threads, either whole or in three passes that each give
 * a playable snapshot. The overloads for a path and for bytes narrow down to the one that takes a
 * source, and give nothing when the file or the bytes cannot be opened. Each job decodes from its
 * own clone and writes only the slots of its own frames, so the results need no lock; the calling
 * thread assembles them after the jobs have been joined.
 */
#include "companion/AnimatedArtDecoding.h"

#include "support/AlternateSignalStack.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace AnimatedArtDecoding {

namespace {

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Runs `job(0)` .. `job(count − 1)` in parallel and returns when all have ended.
void concurrentPerform(int count, const std::function<void(int)>& job)
{
    if (count <= 1) {
        if (count == 1)
            job(0);
        return;
    }
    // The vector's destructor joins the threads, which is what makes this function wait and keeps
    // the reference to `job` valid.
    std::vector<std::jthread> workers;
    workers.reserve(std::size_t(count));
    for (int j = 0; j < count; ++j)
        workers.emplace_back([&job, j] {
            AlternateSignalStack::ensureForThisThread();
            job(j);
        });
}

std::vector<double> frameDelays(const AnimatedImageSource& source)
{
    std::vector<double> delays;
    delays.reserve(std::size_t(source.frameCount()));
    for (int i = 0; i < source.frameCount(); ++i)
        delays.push_back(animationFrameDelay(source, i));
    return delays;
}

}  // namespace

// The comparison alone would let negative infinity through. Finite negative values still pass; the
// lower bound in frameDelay rejects them.
bool isSaneFrameDelay(double delay) { return std::isfinite(delay) && delay <= longestFrameDelay; }

double frameDelay(const std::optional<AnimatedImageSource::FrameProperties>& properties)
{
    if (!properties || properties->container == AnimatedImageSource::Container::none)
        return defaultFrameDelay;
    // The unclamped delay wins whenever it is present, even if unusable: unclamped 0 with plain
    // 0.1 gives defaultFrameDelay, not 0.1.
    const std::optional<double> taken = properties->unclampedDelay ? properties->unclampedDelay : properties->plainDelay;
    if (taken && *taken > 0.001 && isSaneFrameDelay(*taken))
        return *taken;
    return defaultFrameDelay;
}

double animationFrameDelay(const AnimatedImageSource& source, int index)
{
    return frameDelay(source.frameProperties(index));
}

QImage rasterizedFrame(const QImage& frame)
{
    if (frame.isNull())
        return frame;
    // If the conversion fails, the frame is kept in its own format rather than lost.
    QImage converted = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return converted.isNull() ? frame : converted;
}

// About one job per 8 frames: 7 frames give 1 job, 40 give 5, and 80 or more give 10.
int wholeDecodeJobCount(int frameCount) { return std::clamp(frameCount / 8, 1, 10); }

// The lower bound also covers a processor count of 0, which the standard library reports when it
// does not know.
int passWorkerCount(int processors) { return std::clamp(processors, 2, 10); }

std::optional<AnimatedArt> decodeAnimatedArt(const QString& path)
{
    const std::optional<QByteArray> bytes = readFile(path);
    return bytes ? decodeAnimatedArt(*bytes) : std::nullopt;
}

std::optional<AnimatedArt> decodeAnimatedArt(const QByteArray& bytes)
{
    const std::unique_ptr<AnimatedImageSource> source = AnimatedImageSource::fromBytes(bytes);
    return source ? decodeAnimatedArt(*source) : std::nullopt;
}

std::optional<AnimatedArt> decodeAnimatedArt(const AnimatedImageSource& source)
{
    if (source.frameCount() < 1)
        return std::nullopt;
    const int n = source.frameCount();
    const std::vector<double> delays = frameDelays(source);
    std::vector<QImage> decoded(static_cast<std::size_t>(n));

    const int jobs = wholeDecodeJobCount(n);
    // Rounded up so that the chunks cover every frame. With 81 frames, 10 jobs get chunks of 9:
    // job 8 ends at 81 and job 9 has nothing left, hence the check for an empty range.
    const int chunk = (n + jobs - 1) / jobs;
    concurrentPerform(jobs, [&](int j) {
        const int begin = j * chunk;
        const int end = std::min((j + 1) * chunk, n);
        if (begin >= end)
            return;
        // Each job composites on its own clone; what was read from the file is shared read-only.
        const std::unique_ptr<AnimatedImageSource> own = source.clone();
        for (int i = begin; i < end; ++i) {
            const QImage frame = own->image(i);
            if (!frame.isNull())
                decoded[std::size_t(i)] = rasterizedFrame(frame);
        }
    });

    AnimatedArt art;
    for (int i = 0; i < n; ++i) {
        // A frame that failed to decode is dropped together with its delay, which keeps both lists
        // the same length but shortens the animation.
        if (decoded[std::size_t(i)].isNull())
            continue;
        art.frames.push_back(decoded[std::size_t(i)]);
        art.delays.push_back(delays[std::size_t(i)]);
    }
    if (art.isEmpty())
        return std::nullopt;
    return art;
}

std::optional<AnimatedArt> decodeAnimatedArtInPasses(const QString& path, const Progress& progress)
{
    const std::optional<QByteArray> bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    return decodeAnimatedArtInPasses(*bytes, progress, int(std::thread::hardware_concurrency()));
}

std::optional<AnimatedArt> decodeAnimatedArtInPasses(const QByteArray& bytes, const Progress& progress, int processors)
{
    const std::unique_ptr<AnimatedImageSource> source = AnimatedImageSource::fromBytes(bytes);
    return source ? decodeAnimatedArtInPasses(*source, progress, processors) : std::nullopt;
}

std::optional<AnimatedArt> decodeAnimatedArtInPasses(const AnimatedImageSource& source, const Progress& progress,
                                                     int processors, std::stop_token stop)
{
    if (source.frameCount() < 1)
        return std::nullopt;
    const int n = source.frameCount();
    const std::vector<double> delays = frameDelays(source);

    std::vector<int> passes[3];
    // Every fourth frame comes first, then the remaining even ones, then the odd ones: 8 frames
    // split into 0 4, then 2 6, then 1 3 5 7. Frame 0 is always in the first pass.
    for (int i = 0; i < n; ++i)
        passes[i % 4 == 0 ? 0 : i % 2 == 0 ? 1 : 2].push_back(i);

    std::vector<QImage> decoded(static_cast<std::size_t>(n));
    std::vector<bool> attempted(std::size_t(n), false);
    const int workers = passWorkerCount(processors);
    std::optional<AnimatedArt> latest;
    for (const std::vector<int>& pass : passes) {
        if (pass.empty())
            continue;
        // No more jobs than frames, so each job has at least one. They take turns through the
        // pass: with 2 jobs over 0 4 8 12 16, one decodes 0 8 16 and the other 4 12.
        const int jobs = std::min(workers, int(pass.size()));
        concurrentPerform(jobs, [&](int j) {
            const std::unique_ptr<AnimatedImageSource> own = source.clone();
            for (std::size_t position = std::size_t(j); position < pass.size(); position += std::size_t(jobs)) {
                if (stop.stop_requested())
                    return;
                const int i = pass[position];
                const QImage frame = own->image(i);
                if (!frame.isNull())
                    decoded[std::size_t(i)] = rasterizedFrame(frame);
            }
        });
        // A stopped pass decoded only some of its frames: no snapshot is made of it.
        if (stop.stop_requested())
            return std::nullopt;
        // Marked here, after the join, because vector<bool> packs its flags and the jobs could not
        // set neighbouring ones without a race.
        for (const int i : pass)
            attempted[std::size_t(i)] = true;

        AnimatedArt snapshot;
        for (int i = 0; i < n; ++i) {
            if (!attempted[std::size_t(i)] || decoded[std::size_t(i)].isNull())
                continue;
            // A frame also stands in for the frames after it that no pass has reached. With 8
            // frames of 0.1 s, the first snapshot shows frames 0 and 4 for 0.4 s each, so the full
            // length is kept. The run stops at the next attempted frame even if that one failed to
            // decode.
            double duration = 0;
            int k = i;
            do {
                duration += delays[std::size_t(k)];
                ++k;
            } while (k < n && !attempted[std::size_t(k)]);
            snapshot.frames.push_back(decoded[std::size_t(i)]);
            snapshot.delays.push_back(duration);
        }
        // Snapshots are cumulative, so the last one holds every frame that could be decoded. The
        // callback runs on the calling thread, and the next pass starts only after it returns.
        if (!snapshot.isEmpty()) {
            if (progress)
                progress(snapshot);
            latest = std::move(snapshot);
        }
    }
    return latest;
}

}  // namespace AnimatedArtDecoding
