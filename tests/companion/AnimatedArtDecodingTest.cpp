#include "GifFixture.h"

#include "companion/AnimatedArtDecoding.h"
#include "companion/CompanionArtStore.h"
#include "companion/GifImageSource.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <gtest/gtest.h>

using namespace AnimatedArtDecoding;
using GifFixture::filled;

namespace {

constexpr QRgb black = GifFixture::palette[0];
constexpr QRgb red = GifFixture::palette[1];
constexpr QRgb green = GifFixture::palette[2];
constexpr QRgb blue = GifFixture::palette[3];
constexpr QRgb clear = 0;

// Three frames of delays d0, d1, d2 hundredths on a 4 × 4 canvas.
QByteArray threeFrames(int d0, int d1, int d2)
{
    return GifFixture::write(4, 4, {filled({0, 0, 4, 4}, 1, d0), filled({0, 0, 4, 4}, 2, d1), filled({0, 0, 4, 4}, 3, d2)});
}

}  // namespace

TEST(AnimatedArtDecodingTest, GifDelaysFollowTheExactStoredValue)
{
    struct Case {
        std::optional<int> hundredths;
        double seconds;
    };
    // A stored 0 is not replaced by the clamped 0.1: it gives the default 1/12 second; 1 hundredth
    // stays 0.01 (the player raises it to its floor later); no control block gives the default.
    const Case cases[] = {{std::nullopt, 1.0 / 12}, {0, 1.0 / 12}, {1, 0.01}, {2, 0.02}, {5, 0.05}, {10, 0.1}, {250, 2.5}};
    for (const Case& c : cases) {
        const QByteArray gif = GifFixture::write(2, 2, {filled({0, 0, 2, 2}, 1, c.hundredths)});
        const std::optional<AnimatedArt> art = decodeAnimatedArt(gif);
        ASSERT_TRUE(art) << c.hundredths.value_or(-1);
        ASSERT_EQ(art->delays.size(), 1);
        EXPECT_DOUBLE_EQ(art->delays[0], c.seconds) << c.hundredths.value_or(-1);
    }
}

TEST(AnimatedArtDecodingTest, DelayRuleTakesTheUnclampedValueWithoutFallingBack)
{
    using C = AnimatedImageSource::Container;
    struct Case {
        std::optional<AnimatedImageSource::FrameProperties> properties;
        double seconds;
    };
    const Case cases[] = {
        {std::nullopt, 1.0 / 12},
        {AnimatedImageSource::FrameProperties{C::gif, 0.02, 0.1}, 0.02},
        {AnimatedImageSource::FrameProperties{C::gif, std::nullopt, 0.05}, 0.05},
        {AnimatedImageSource::FrameProperties{C::gif, 0.0, 0.0}, 1.0 / 12},
        {AnimatedImageSource::FrameProperties{C::webp, 0.001, 0.5}, 1.0 / 12},
        {AnimatedImageSource::FrameProperties{C::png, -1.0, std::nullopt}, 1.0 / 12},
        {AnimatedImageSource::FrameProperties{C::none, 0.5, 0.5}, 1.0 / 12},
        // A WebP frame may state up to 16,777 seconds; past the longest a GIF records is the default.
        {AnimatedImageSource::FrameProperties{C::webp, 655.35, std::nullopt}, 655.35},
        {AnimatedImageSource::FrameProperties{C::webp, 16'777.215, std::nullopt}, 1.0 / 12},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(frameDelay(c.properties), c.seconds);
}

TEST(AnimatedArtDecodingTest, DisposalModesShapeTheNextFrame)
{
    // Frame 0 paints the canvas red, frame 1 paints the left half green with the disposal under
    // test, frame 2 paints only the top-right pixel blue: its left column shows what frame 1 left.
    struct Case {
        int disposal;
        QRgb leftAfter;  // the left half as frame 2 shows it
    };
    const Case cases[] = {{0, green}, {1, green}, {2, clear}, {3, red}};
    for (const Case& c : cases) {
        const QByteArray gif = GifFixture::write(4, 2, {filled({0, 0, 4, 2}, 1), filled({0, 0, 2, 2}, 2, 10, c.disposal),
                                                        filled({3, 0, 1, 1}, 3)});
        const std::optional<AnimatedArt> art = decodeAnimatedArt(gif);
        ASSERT_TRUE(art);
        ASSERT_EQ(art->frameCount(), 3);
        EXPECT_EQ(art->frames[1].pixel(0, 0), green) << c.disposal;
        EXPECT_EQ(art->frames[1].pixel(3, 0), red) << c.disposal;
        EXPECT_EQ(art->frames[2].pixel(0, 1), c.leftAfter) << c.disposal;
        EXPECT_EQ(art->frames[2].pixel(3, 0), blue) << c.disposal;
        EXPECT_EQ(art->frames[2].pixel(3, 1), red) << c.disposal;
        EXPECT_EQ(art->frames[2].format(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST(AnimatedArtDecodingTest, TransparencyAndFramesReachingPastTheCanvas)
{
    GifFixture::Frame holes = filled({0, 0, 2, 2}, 2, 10, 1, 0);
    holes.indices = {0, 2, 2, 0};
    const QByteArray gif =
        GifFixture::write(3, 3, {filled({0, 0, 3, 3}, 1), holes, filled({2, 2, 5, 5}, 3) /* mostly outside */});
    const std::optional<AnimatedArt> art = decodeAnimatedArt(gif);
    ASSERT_TRUE(art);
    ASSERT_EQ(art->frameCount(), 3);
    EXPECT_EQ(art->frames[1].pixel(0, 0), red);  // transparent index: the frame below shows
    EXPECT_EQ(art->frames[1].pixel(1, 0), green);
    EXPECT_EQ(art->frames[2].pixel(2, 2), blue);
    EXPECT_EQ(art->frames[2].size(), QSize(3, 3));
}

TEST(AnimatedArtDecodingTest, InterlacedRowsLandInPlace)
{
    GifFixture::Frame frame = filled({0, 0, 1, 10}, 0);
    frame.interlaced = true;
    for (int row = 0; row < 10; ++row)
        frame.indices[std::size_t(row)] = std::uint8_t(row % 4);
    const std::optional<AnimatedArt> art = decodeAnimatedArt(GifFixture::write(1, 10, {frame}));
    ASSERT_TRUE(art);
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(art->frames[0].pixel(0, row), GifFixture::palette[row % 4]) << row;
}

TEST(AnimatedArtDecodingTest, TruncatedOrDamagedFilesKeepTheFramesReadWhole)
{
    const QByteArray gif = threeFrames(10, 20, 30);
    const std::optional<AnimatedArt> whole = decodeAnimatedArt(gif);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->frameCount(), 3);
    // Cut at every length: never a crash, never more frames than were whole, and every frame that
    // comes out equals the frame of the complete file.
    qsizetype lastLengthWithoutFrames = -1;
    for (qsizetype length = 0; length < gif.size(); ++length) {
        const std::optional<AnimatedArt> cut = decodeAnimatedArt(gif.left(length));
        if (!cut) {
            lastLengthWithoutFrames = length;
            continue;
        }
        ASSERT_LE(cut->frameCount(), 3) << length;
        ASSERT_EQ(cut->delays.size(), cut->frameCount());
        for (qsizetype i = 0; i < cut->frameCount(); ++i) {
            EXPECT_EQ(cut->frames[i], whole->frames[i]) << length;
            EXPECT_DOUBLE_EQ(cut->delays[i], whole->delays[i]);
        }
    }
    EXPECT_GT(lastLengthWithoutFrames, 13);  // at least the header and colour table are needed

    // Garbage in the middle of the second frame's data.
    QByteArray damaged = gif;
    for (qsizetype i = gif.size() / 2; i < gif.size() / 2 + 6; ++i)
        damaged[i] = char(0xFF);
    const std::optional<AnimatedArt> art = decodeAnimatedArt(damaged);
    if (art) {
        EXPECT_LE(art->frameCount(), 3);
        EXPECT_EQ(art->delays.size(), art->frameCount());
    }
    EXPECT_FALSE(decodeAnimatedArt(QByteArray("GIF89a")));
    EXPECT_FALSE(decodeAnimatedArt(QByteArray("not an image")));
}

TEST(AnimatedArtDecodingTest, OversizedCanvasIsRefused)
{
    QByteArray gif = GifFixture::write(2, 2, {filled({0, 0, 2, 2}, 1)});
    gif[6] = char(0xFF);  // logical screen width 0xFF02 = 65282
    gif[7] = char(0xFF);
    EXPECT_FALSE(decodeAnimatedArt(gif));
}

TEST(AnimatedArtDecodingTest, TinyFramesOnALargeCanvasAreCutWhereTheirCompositedCanvasesPassTheLimit)
{
    // Every frame shows as a full canvas of 4-byte pixels, however small its own raster.
    struct Case {
        int side;
        int frames;
        int kept;
    };
    const Case cases[] = {
        {4096, 6, 4},    // 64 MiB a frame
        {2048, 17, 16},  // 16 MiB a frame
        {2048, 16, 16},
        {16, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " x " + std::to_string(c.side) + ", " + std::to_string(c.frames));
        std::vector<GifFixture::Frame> frames;
        for (int i = 0; i < c.frames; ++i)
            frames.push_back(filled({i % 8, 0, 1, 1}, std::uint8_t(1 + i % 3)));
        const std::unique_ptr<GifImageSource> source = GifImageSource::fromBytes(GifFixture::write(c.side, c.side, frames));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->frameCount(), c.kept);
        const QImage last = source->image(c.kept - 1);
        EXPECT_EQ(last.size(), QSize(c.side, c.side));
        EXPECT_EQ(last.pixel((c.kept - 1) % 8, 0), GifFixture::palette[1 + (c.kept - 1) % 3]);
    }
}

TEST(AnimatedArtDecodingTest, JobAndWorkerCounts)
{
    const std::pair<int, int> jobs[] = {{1, 1}, {7, 1}, {15, 1}, {16, 2}, {79, 9}, {80, 10}, {81, 10}, {100, 10}, {5000, 10}};
    for (const auto& [frames, expected] : jobs)
        EXPECT_EQ(wholeDecodeJobCount(frames), expected) << frames;
    const std::pair<int, int> workers[] = {{0, 2}, {1, 2}, {2, 2}, {8, 8}, {16, 10}};
    for (const auto& [processors, expected] : workers)
        EXPECT_EQ(passWorkerCount(processors), expected) << processors;
}

TEST(AnimatedArtDecodingTest, WholeDecodeAcrossSeveralJobsKeepsFrameOrder)
{
    // 81 frames: 10 jobs with chunks of 9, the last job without frames. Each frame moves one blue
    // pixel along a red canvas, so a frame in the wrong slot shows.
    std::vector<GifFixture::Frame> frames{filled({0, 0, 9, 9}, 1, 3, 1)};
    for (int i = 1; i < 81; ++i)
        frames.push_back(filled({(i - 1) % 9, (i - 1) / 9, 1, 1}, 3, 3 + i % 5, 1));
    const std::optional<AnimatedArt> art = decodeAnimatedArt(GifFixture::write(9, 9, frames));
    ASSERT_TRUE(art);
    ASSERT_EQ(art->frameCount(), 81);
    for (int i = 1; i < 81; ++i) {
        EXPECT_EQ(art->frames[i].pixel((i - 1) % 9, (i - 1) / 9), blue) << i;
        EXPECT_EQ(art->frames[i].pixel(8, 8), red) << i;  // no frame reaches the last pixel
        EXPECT_DOUBLE_EQ(art->delays[i], (3 + i % 5) / 100.0);
    }
}

TEST(AnimatedArtDecodingTest, PassesShowEveryFourthFrameFirstAndKeepTheWholeDuration)
{
    std::vector<GifFixture::Frame> frames;
    for (int i = 0; i < 10; ++i)
        frames.push_back(filled({0, 0, 2, 2}, std::uint8_t(i % 4), 10 + i));
    const QByteArray gif = GifFixture::write(2, 2, frames);
    std::vector<AnimatedArt> snapshots;
    const std::optional<AnimatedArt> last =
        decodeAnimatedArtInPasses(gif, [&](const AnimatedArt& art) { snapshots.push_back(art); }, 1);
    ASSERT_EQ(snapshots.size(), 3u);
    const std::vector<std::vector<double>> expected = {
        {0.10 + 0.11 + 0.12 + 0.13, 0.14 + 0.15 + 0.16 + 0.17, 0.18 + 0.19},
        {0.10 + 0.11, 0.12 + 0.13, 0.14 + 0.15, 0.16 + 0.17, 0.18 + 0.19},
        {0.10, 0.11, 0.12, 0.13, 0.14, 0.15, 0.16, 0.17, 0.18, 0.19}};
    for (std::size_t pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(snapshots[pass].delays.size(), qsizetype(expected[pass].size())) << pass;
        for (std::size_t i = 0; i < expected[pass].size(); ++i)
            EXPECT_NEAR(snapshots[pass].delays[qsizetype(i)], expected[pass][i], 1e-12) << pass << " " << i;
        EXPECT_NEAR(snapshots[pass].totalDuration(), 1.45, 1e-12);
    }
    EXPECT_EQ(snapshots[0].frames[1].pixel(0, 0), GifFixture::palette[0]);  // frame 4
    ASSERT_TRUE(last);
    EXPECT_EQ(last->frameCount(), 10);

    // One frame: one pass, one call. Three frames: {0}, {0, 2}, {0, 1, 2}.
    int calls = 0;
    EXPECT_TRUE(decodeAnimatedArtInPasses(GifFixture::write(2, 2, {filled({0, 0, 2, 2}, 1)}),
                                          [&](const AnimatedArt&) { ++calls; }, 4));
    EXPECT_EQ(calls, 1);
    std::vector<qsizetype> counts;
    decodeAnimatedArtInPasses(threeFrames(10, 20, 30), [&](const AnimatedArt& art) { counts.push_back(art.frameCount()); }, 16);
    EXPECT_EQ(counts, (std::vector<qsizetype>{1, 2, 3}));
}

TEST(AnimatedArtDecodingTest, AStoppedDecodeEndsAtThePassItIsInAndReturnsNothing)
{
    // Stopped before it starts, or by the first snapshot's receiver: no further pass runs.
    const std::unique_ptr<AnimatedImageSource> source = AnimatedImageSource::fromBytes(threeFrames(10, 20, 30));
    ASSERT_TRUE(source);
    for (const bool stopFirst : {true, false}) {
        std::stop_source stop;
        if (stopFirst)
            stop.request_stop();
        std::vector<qsizetype> counts;
        const std::optional<AnimatedArt> art = decodeAnimatedArtInPasses(
            *source,
            [&](const AnimatedArt& snapshot) {
                counts.push_back(snapshot.frameCount());
                stop.request_stop();
            },
            2, stop.get_token());
        EXPECT_FALSE(art) << stopFirst;
        EXPECT_EQ(counts, stopFirst ? std::vector<qsizetype>{} : std::vector<qsizetype>{1}) << stopFirst;
    }
}

TEST(AnimatedArtDecodingTest, ShippedArtDecodesLikeQtsOwnReader)
{
    const QString path = CompanionArtStore::bundledArtFolder() + QStringLiteral("/Companion.gif");
    const std::optional<AnimatedArt> art = decodeAnimatedArt(path);
    ASSERT_TRUE(art);
    EXPECT_GE(art->frameCount(), 24);
    QImageReader reader(path);
    for (qsizetype i = 0; i < art->frameCount(); ++i) {
        const QImage reference = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(reference.isNull()) << i;
        EXPECT_EQ(art->frames[i], reference) << "frame " << i;
        EXPECT_GT(art->delays[i], 0.0);
    }
    // Different frames: the ghost moves.
    EXPECT_NE(art->frames[0], art->frames[art->frameCount() / 4]);
}

namespace {

// A still WebP of `size` written by Qt's own WebP plugin, lossless: its left half red, its right
// half blue.
QByteArray webpPicture(QSize size)
{
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);
    return writer.write(picture) ? bytes : QByteArray();
}

}  // namespace

TEST(AnimatedArtDecodingTest, WebpArtDecodesThroughQtsPluginWithTheDefaultDelay)
{
    ASSERT_TRUE(QImageWriter::supportedImageFormats().contains("webp"))
        << "Qt's WebP plugin is missing: scripts/setup installs qt6-image-formats-plugins";
    const QByteArray webp = webpPicture({6, 4});
    ASSERT_FALSE(webp.isEmpty());

    const std::unique_ptr<AnimatedImageSource> source = AnimatedImageSource::fromBytes(webp);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->frameCount(), 1);
    EXPECT_EQ(source->canvasSize(), QSize(6, 4));
    ASSERT_TRUE(source->frameProperties(0));
    EXPECT_EQ(source->frameProperties(0)->container, AnimatedImageSource::Container::webp);

    for (const bool inPasses : {false, true}) {
        const std::optional<AnimatedArt> art =
            inPasses ? decodeAnimatedArtInPasses(webp, {}, 4) : decodeAnimatedArt(webp);
        ASSERT_TRUE(art) << inPasses;
        ASSERT_EQ(art->frameCount(), 1);
        EXPECT_EQ(art->frames[0].format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(art->frames[0].pixel(0, 0), red) << inPasses;
        EXPECT_EQ(art->frames[0].pixel(5, 3), qRgb(0, 0, 255)) << inPasses;
        EXPECT_DOUBLE_EQ(art->delays[0], defaultFrameDelay) << "a still WebP states no delay";
    }

    // Bytes that only start like a WebP hold no frame.
    EXPECT_FALSE(AnimatedImageSource::fromBytes(webp.left(20)));
    EXPECT_FALSE(decodeAnimatedArt(webp.left(20)));
}

TEST(AnimatedArtDecodingTest, DecodingJobsShareTheFileReadOnce)
{
    // The WebP's frames are decoded when the source opens: a clone, and a decode from the opened
    // source, hand out those very pixels instead of decoding the file again.
    const std::unique_ptr<AnimatedImageSource> webp = AnimatedImageSource::fromBytes(webpPicture({4, 4}));
    ASSERT_TRUE(webp);
    const qint64 decoded = webp->image(0).cacheKey();
    EXPECT_EQ(webp->clone()->image(0).cacheKey(), decoded);
    const std::optional<AnimatedArt> art = decodeAnimatedArt(*webp);
    ASSERT_TRUE(art);
    EXPECT_EQ(art->frames[0].cacheKey(), decoded);

    // A GIF clone composites on a canvas of its own: reading one never disturbs the other.
    const QByteArray gif = threeFrames(10, 20, 30);
    const std::optional<AnimatedArt> reference = decodeAnimatedArt(gif);
    ASSERT_TRUE(reference);
    const std::unique_ptr<AnimatedImageSource> source = AnimatedImageSource::fromBytes(gif);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->image(2), reference->frames[2]);
    const std::unique_ptr<AnimatedImageSource> clone = source->clone();
    EXPECT_EQ(clone->frameCount(), 3);
    EXPECT_EQ(clone->image(0), reference->frames[0]);
    EXPECT_EQ(source->image(1), reference->frames[1]);
    EXPECT_EQ(clone->image(1), reference->frames[1]);
    for (const int processors : {1, 4}) {
        const std::optional<AnimatedArt> passes = decodeAnimatedArtInPasses(*source, {}, processors);
        ASSERT_TRUE(passes);
        EXPECT_EQ(passes->frames, reference->frames) << processors;
    }
}
