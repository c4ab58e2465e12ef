// The companion's art at start-up: the first run decodes the shipped GIF (whole, in parallel jobs;
// and in passes, as the art store does for the animation on show); a warm start reads the frame
// cache file over a memory mapping. Frames are touched so a lazy read cannot hide its cost.

#include "companion/AnimatedArtDecoding.h"
#include "companion/CompanionArtStore.h"
#include "companion/CompanionFrameCache.h"

#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString source = CompanionArtStore::bundledArtFolder() + QStringLiteral("/Companion.gif");

// Reads one pixel of every row of every frame.
quint64 touch(const AnimatedArt& art)
{
    quint64 sum = 0;
    for (const QImage& frame : art.frames)
        for (int y = 0; y < frame.height(); ++y)
            sum += reinterpret_cast<const QRgb*>(frame.constScanLine(y))[y % frame.width()];
    return sum;
}

void BM_FirstRunDecodeWhole(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<AnimatedArt> art = AnimatedArtDecoding::decodeAnimatedArt(source);
        benchmark::DoNotOptimize(touch(*art));
    }
}

void BM_FirstRunDecodeInPasses(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<AnimatedArt> art = AnimatedArtDecoding::decodeAnimatedArtInPasses(source, {});
        benchmark::DoNotOptimize(touch(*art));
    }
}

void BM_WarmStartFromFrameCache(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::optional<AnimatedArt> decoded = AnimatedArtDecoding::decodeAnimatedArt(source);
    if (!decoded || !writeCompanionFrameCache(*decoded, source, folder.path())) {
        state.SkipWithError("the frame cache could not be written");
        return;
    }
    for (auto _ : state) {
        const std::optional<AnimatedArt> art = readCompanionFrameCache(source, folder.path());
        benchmark::DoNotOptimize(touch(*art));
    }
    state.counters["frames"] = double(decoded->frameCount());
}

}  // namespace

BENCHMARK(BM_FirstRunDecodeWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstRunDecodeInPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmStartFromFrameCache)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
