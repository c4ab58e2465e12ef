// The companion's art readers: GIF files through the decoder (whole and in passes) and frame-cache
// files through the cache reader. Any bytes give frames with one positive delay each, or nothing; a
// cache file that reads has only sane delays and writes back to the very bytes it was read from.

#include "FuzzSupport.h"

#include "companion/AnimatedArtDecoding.h"
#include "companion/CompanionFrameCache.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const std::uint8_t control = input.takeByte();
    const QByteArray bytes = input.rest();

    if (control & 1) {
        // Frame-cache contents.
        auto owner = std::make_shared<QByteArray>(bytes);
        const std::optional<AnimatedArt> art =
            parseCompanionFrameCache(owner, reinterpret_cast<const uchar*>(owner->constData()), owner->size());
        if (art) {
            FUZZ_CHECK(!art->isEmpty() && art->delays.size() == art->frames.size());
            for (const double delay : art->delays)
                FUZZ_CHECK(AnimatedArtDecoding::isSaneFrameDelay(delay));
            const std::optional<QByteArray> written = encodeCompanionFrameCache(*art);
            FUZZ_CHECK(written.has_value());
            FUZZ_CHECK(bytes.startsWith(*written));
        }
        return 0;
    }

    // GIF contents; the header is supplied when the input lacks it so the fuzzer reaches the records.
    const QByteArray gif = bytes.startsWith("GIF8") ? bytes : QByteArray("GIF89a") + bytes;
    const std::optional<AnimatedArt> whole = AnimatedArtDecoding::decodeAnimatedArt(gif);
    if (whole) {
        FUZZ_CHECK(!whole->isEmpty() && whole->delays.size() == whole->frames.size());
        const QSize canvas = whole->frames.first().size();
        for (qsizetype i = 0; i < whole->frameCount(); ++i) {
            FUZZ_CHECK(whole->delays[i] > 0 && std::isfinite(whole->delays[i]));
            FUZZ_CHECK(whole->frames[i].size() == canvas);
            FUZZ_CHECK(whole->frames[i].format() == QImage::Format_ARGB32_Premultiplied);
        }
    }
    if (control & 2) {
        int calls = 0;
        const std::optional<AnimatedArt> passes =
            AnimatedArtDecoding::decodeAnimatedArtInPasses(gif, [&](const AnimatedArt&) { ++calls; }, 2);
        FUZZ_CHECK(passes.has_value() == whole.has_value());
        if (passes)
            FUZZ_CHECK(passes->frameCount() == whole->frameCount() && calls >= 1 && calls <= 3);
    }
    return 0;
}
