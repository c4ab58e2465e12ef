/*
 * Checks the binary format that stores decoded animation frames and the functions that name,
 * write, read and prune the files holding it. Small animations built in memory go through the
 * encoder, and the bytes are then parsed back unchanged, cut short, or with one header field
 * overwritten. The file tests work in a temporary folder, where the size and modification time of
 * a source picture decide which cache file belongs to it. A source must therefore exist with its
 * chosen time before its name is computed, read or written.
 */
#include "support/TemporaryFolder.h"

#include "companion/AnimatedArtDecoding.h"
#include "companion/CompanionFrameCache.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

// An animation of `count` frames of w × h, each pixel distinct per frame, half transparent.
AnimatedArt makeArt(int count, int w, int h, QList<double> delays = {})
{
    AnimatedArt art;
    for (int i = 0; i < count; ++i) {
        QImage frame(w, h, QImage::Format_ARGB32_Premultiplied);
        // The pixel values are premultiplied before they are stored because setPixel puts the
        // 32-bit value into this format as it is. The frame index goes into red and blue, so
        // swapped frames would compare as different.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.setPixel(x, y, qPremultiply(qRgba((x * 40 + i) % 256, (y * 30) % 256, i * 17 % 256, (x + y) % 2 ? 255 : 128)));
        art.frames.push_back(frame);
    }
    // An empty list means 0.1 s for each frame. A list that is merely too short is passed on as it
    // is, which the padding check further down relies on.
    art.delays = delays.isEmpty() ? QList<double>(count, 0.1) : delays;
    return art;
}

// Dereferences the optional without a check, so it may be used only for art the encoder accepts.
// Refusals are tested by calling the encoder directly.
QByteArray encoded(const AnimatedArt& art) { return *encodeCompanionFrameCache(art); }

std::optional<AnimatedArt> parse(const QByteArray& bytes)
{
    // The parser gets shared ownership along with the raw pointer. Frames that refer to these
    // bytes stay usable after this function returns only while something holds that owner.
    auto owner = std::make_shared<QByteArray>(bytes);
    return parseCompanionFrameCache(owner, reinterpret_cast<const uchar*>(owner->constData()), owner->size());
}

// A source file with a chosen size and modification time.
QString makeSource(const QString& folder, const QString& name, int size, time_t mtime)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    file.close();
    // The time is set after the file is closed, since a later write would replace it with the
    // current time. Access and modification time get the same value.
    utimbuf times{mtime, mtime};
    utime(QFile::encodeName(path).constData(), &times);
    return path;
}

}  // namespace

TEST(CompanionFrameCacheTest, FileLayoutIsTheDocumentedOne)
{
    const AnimatedArt art = makeArt(2, 3, 2, {0.25, -1.5});
    const QByteArray bytes = encoded(art);
    // 16 bytes of header, then for each frame 8 bytes of delay and 4 bytes per pixel: 16 + 2 × (8
    // + 24) = 80.
    ASSERT_EQ(bytes.size(), 16 + 2 * (8 + 3 * 2 * 4));
    EXPECT_EQ(bytes.left(4), QByteArray("1CFZ"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 2u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 8), 3u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 12), 2u);
    double first = 0;
    // The first delay follows the header directly. Its 64 bits are read as a little-endian integer
    // and copied into a double, so the check does not depend on the byte order of the machine.
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + 16);
    std::memcpy(&first, &bits, 8);
    EXPECT_EQ(first, 0.25);
    // Pixel (0, 0) of frame 0 as bytes B, G, R, A.
    const QRgb pixel = art.frames[0].pixel(0, 0);
    // All delays come before the first pixel: 16 + 2 × 8 = 32. If delay and pixels alternated,
    // frame 0 would begin at 24.
    const char* p = bytes.constData() + 32;
    EXPECT_EQ(quint8(p[0]), qBlue(pixel));
    EXPECT_EQ(quint8(p[1]), qGreen(pixel));
    EXPECT_EQ(quint8(p[2]), qRed(pixel));
    EXPECT_EQ(quint8(p[3]), qAlpha(pixel));

    // The size worked out from the header is a minimum: 80 bytes are needed here and 103 are
    // given.
    const std::optional<AnimatedArt> read = parse(bytes + QByteArray("extra bytes are ignored"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->frameCount(), 2);
    EXPECT_EQ(read->delays, art.delays);
    EXPECT_EQ(read->frames[0], art.frames[0]);
    EXPECT_EQ(read->frames[1], art.frames[1]);
}

TEST(CompanionFrameCacheTest, StoredDelaysAreReturnedAsTheyAre)
{
    // Zero and negative delays are valid content for the cache and come back unchanged. The
    // longest delay is itself still allowed; the next test refuses the next larger double.
    const AnimatedArt art = makeArt(3, 1, 1, {0.0, -2.0, AnimatedArtDecoding::longestFrameDelay});
    const std::optional<AnimatedArt> read = parse(encoded(art));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->delays, art.delays);

    // Three frames with two delays: 0.1 for the missing one.
    const std::optional<AnimatedArt> padded = parse(encoded(makeArt(3, 1, 1, {0.5, 0.6})));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->delays, (QList<double>{0.5, 0.6, 0.1}));
}

TEST(CompanionFrameCacheTest, AFileWithADamagedDelayIsDiscarded)
{
    // Played, such a delay would make the frame timer fire at once, over and over, at every launch.
    const struct {
        const char* what;
        double delay;
    } cases[] = {
        {"infinite", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<double>::infinity()},
        {"not a number", std::nan("")},
        {"past the longest a frame may have", std::nextafter(AnimatedArtDecoding::longestFrameDelay, 1000.0)},
        {"huge", 1e300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The encoder has to accept these delays, as encoded() dereferences its result, so the
        // refusal under test is the reader's. The bad delay stands second, behind a good one, so
        // checking just the first would not be enough.
        EXPECT_FALSE(parse(encoded(makeArt(2, 1, 1, {0.1, c.delay}))));
    }
}

TEST(CompanionFrameCacheTest, EveryHeaderFieldOutOfRangeOrCorruptedIsDiscarded)
{
    // An intact file of 80 bytes is the base for the cases. Since each of them changes a single
    // field, a refusal can be traced to that field.
    const QByteArray good = encoded(makeArt(2, 3, 2));
    ASSERT_TRUE(parse(good));
    struct Case {
        const char* what;
        // Byte offset in the header: 0 is the magic, 4 the frame count, 8 the width and 12 the
        // height.
        int offset;
        quint32 value;
    };
    // Some values are within the limits but need more than the 80 bytes present: 3 frames need 16
    // + 3 × 32 = 112, width 4 needs 16 + 2 × 40 = 96, and height 3 needs 16 + 2 × 44 = 104. The
    // huge values would slip through if the size calculation wrapped around.
    const Case cases[] = {
        {"magic in the wrong byte order (ZFC1)", 0, qFromBigEndian<quint32>("1CFZ")},
        {"another version", 0, 0x5A464332},
        {"zero frames", 4, 0},
        {"2049 frames", 4, 2049},
        {"more frames than the file holds", 4, 3},
        {"huge frame count", 4, 0xFFFFFFFF},
        {"zero width", 8, 0},
        {"width 4097", 8, 4097},
        {"width larger than the file", 8, 4},
        {"huge width", 8, 0xFFFFFFFF},
        {"zero height", 12, 0},
        {"height 4097", 12, 4097},
        {"height larger than the file", 12, 3},
        {"huge height", 12, 0x80000000},
    };
    for (const Case& c : cases) {
        QByteArray bytes = good;
        // Writing through data() detaches the copy, so the good bytes stay intact for the next
        // case.
        qToLittleEndian(c.value, bytes.data() + c.offset);
        EXPECT_FALSE(parse(bytes)) << c.what;
    }
}

TEST(CompanionFrameCacheTest, TruncatedAtEveryLengthIsDiscarded)
{
    const QByteArray good = encoded(makeArt(3, 2, 2));
    // The whole file has 16 + 3 × (8 + 16) = 88 bytes. The loop runs from no bytes at all to 87,
    // covering cuts inside the header, the delays and the pixels.
    for (qsizetype length = 0; length < good.size(); ++length)
        EXPECT_FALSE(parse(good.left(length))) << length;
    EXPECT_TRUE(parse(good));
}

TEST(CompanionFrameCacheTest, LimitsOfTheWriter)
{
    struct Case {
        const char* what;
        AnimatedArt art;
        bool stored;
    };
    // The header has one width and one height for the whole file, so an animation with a frame of
    // another size cannot be described.
    AnimatedArt mixed = makeArt(2, 2, 2);
    mixed.frames.push_back(QImage(3, 2, QImage::Format_ARGB32_Premultiplied));
    // The limits are inclusive: 2048 frames and a side of 4096 are stored, one more is not. The
    // reader draws the same line in the header test above.
    const Case cases[] = {
        {"no frames", AnimatedArt{}, false},
        {"2048 frames", makeArt(2048, 1, 1), true},
        {"2049 frames", makeArt(2049, 1, 1), false},
        {"width 4096", makeArt(1, 4096, 1), true},
        {"width 4097", makeArt(1, 4097, 1), false},
        {"height 4097", makeArt(1, 1, 4097), false},
        {"frames of different sizes", mixed, false},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> bytes = encodeCompanionFrameCache(c.art);
        EXPECT_EQ(bytes.has_value(), c.stored) << c.what;
        if (bytes) {
            // Whatever the writer stores the reader must accept. Limits changed on one side alone
            // would leave files that are written but can't be read.
            EXPECT_TRUE(parse(*bytes)) << c.what;
        }
    }
    // A header of 2048 frames of 4096 × 4096 would describe a 137 GB file: refused by both sides
    // before anything is allocated.
    EXPECT_GT(*CompanionFrameCacheFormat::fileSize(2048, 4096, 4096), CompanionFrameCacheFormat::maximumFileSize);
    QByteArray header = encoded(makeArt(1, 1, 1));
    qToLittleEndian<quint32>(2048, header.data() + 4);
    qToLittleEndian<quint32>(4096, header.data() + 8);
    qToLittleEndian<quint32>(4096, header.data() + 12);
    EXPECT_FALSE(parse(header));
}

TEST(CompanionFrameCacheTest, FileNameFollowsTheSourceVersion)
{
    TestSupport::TemporaryFolder folder;
    const QString source = makeSource(folder.path(), u"companion.webp"_s, 900, 100);
    // The name is made of the source's name without its last extension, its size in bytes and its
    // modification time in seconds. Other dots in the name are kept, as the next case shows.
    EXPECT_EQ(companionFrameCacheFileName(source), u"companion-900-100.frames"_s);
    EXPECT_EQ(companionFrameCacheFileName(makeSource(folder.path(), u"My.Ghost.GIF"_s, 5, 1700000000)),
              u"My.Ghost-5-1700000000.frames"_s);
    // Without a source there is no size or time to build a name from, and a time before 1970 is
    // refused as well. Both give no name.
    EXPECT_FALSE(companionFrameCacheFileName(QDir(folder.path()).filePath(u"missing.gif"_s)));
    EXPECT_FALSE(companionFrameCacheFileName(makeSource(folder.path(), u"old.gif"_s, 5, -100)));
    // The shipped art carries a modification time in the resources, so it can be cached.
    EXPECT_TRUE(companionFrameCacheFileName(u":/companion/Companion.gif"_s));
    EXPECT_TRUE(companionFrameCacheFolder().endsWith(u"/Zaravel/CompanionFrameCache"_s));
    EXPECT_EQ(companionFrameCacheFolder(u"/data/app"_s), u"/data/app/Zaravel/CompanionFrameCache"_s);
}

TEST(CompanionFrameCacheTest, WriteIsAtomicPrivateAndReadBackOverTheMappedFile)
{
    TestSupport::TemporaryFolder folder;
    // Laid out as in the data folder: only a folder of the application's own is narrowed.
    const QString cacheFolder = companionFrameCacheFolder(folder.path());
    const QString source = makeSource(folder.path(), u"companion.gif"_s, 10, 1000);
    // Neither the cache folder nor the file exists yet: reading yields nothing, and the write
    // below has to create the folder itself.
    EXPECT_FALSE(readCompanionFrameCache(source, cacheFolder));
    const AnimatedArt art = makeArt(4, 5, 3, {0.1, 0.2, 0.3, 0.4});
    ASSERT_TRUE(writeCompanionFrameCache(art, source, cacheFolder));
    const QString file = cacheFolder + u"/companion-10-1000.frames"_s;
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // No temporary file may stay beside the finished one after a successful write.
    EXPECT_FALSE(QFile::exists(file + u".tmp"_s));
    // The folder is the owner's alone, as every other data folder; also one made looser before.
    ASSERT_EQ(stat(QFile::encodeName(cacheFolder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Opens the existing folder to others (mode 0705). The next write must narrow it to 0700
    // again, not just set the mode when it creates the folder.
    ASSERT_TRUE(QFile::setPermissions(cacheFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    ASSERT_TRUE(writeCompanionFrameCache(art, source, cacheFolder));
    ASSERT_EQ(stat(QFile::encodeName(cacheFolder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    std::optional<AnimatedArt> read = readCompanionFrameCache(source, cacheFolder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->delays, art.delays);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read->frames[i], art.frames[i]);
    // The frames stay valid after the file is replaced or removed (the mapping is theirs).
    ASSERT_TRUE(QFile::remove(file));
    // Copying a QImage shares its pixels. After the reset this one image is all that is left of
    // the animation, so it alone must keep the mapped bytes alive.
    QImage kept = read->frames[3];
    read.reset();
    EXPECT_EQ(kept, art.frames[3]);

    // A damaged file reads as nothing and is replaced by the next write.
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The magic is right, but 12 bytes are fewer than the 16 of the header, so the reader must
    // check the length before it reads the fields.
    damaged.write("1CFZ garbage");
    damaged.close();
    EXPECT_FALSE(readCompanionFrameCache(source, cacheFolder));
    ASSERT_TRUE(writeCompanionFrameCache(art, source, cacheFolder));
    EXPECT_TRUE(readCompanionFrameCache(source, cacheFolder));

    // A changed source gets a new name; the old file stays.
    makeSource(folder.path(), u"companion.gif"_s, 11, 1000);
    // The source now has 11 bytes, so the name looked for is companion-11-1000.frames, which was
    // not written. Stale frames are avoided by the name alone.
    EXPECT_FALSE(readCompanionFrameCache(source, cacheFolder));
    EXPECT_TRUE(QFile::exists(file));
}

TEST(CompanionFrameCacheTest, PruningKeepsTheSixteenNewestFrameFiles)
{
    TestSupport::TemporaryFolder folder;
    const QDir dir(folder.path());
    // The lambda returns nothing because ASSERT_TRUE needs a void function. A failure there leaves
    // the lambda, not the test.
    const auto touch = [&](const QString& name, time_t mtime) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        utimbuf times{mtime, mtime};
        utime(QFile::encodeName(dir.filePath(name)).constData(), &times);
    };
    // Seventeen files, one more than are kept, with times 1000 to 1016. art0 is the oldest and the
    // one that must go.
    for (int i = 0; i < 17; ++i)
        touch(u"art%1-1-1.frames"_s.arg(i), 1000 + i);
    // These three are older than all the frame files, so they would be removed first if pruning
    // counted them. The suffix is compared with its case, which spares other.FRAMES.
    touch(u"left.frames.tmp"_s, 1);
    touch(u"other.FRAMES"_s, 1);
    touch(u"notes.txt"_s, 1);
    pruneCompanionFrameCache(folder.path());
    EXPECT_FALSE(dir.exists(u"art0-1-1.frames"_s));
    for (int i = 1; i < 17; ++i)
        EXPECT_TRUE(dir.exists(u"art%1-1-1.frames"_s.arg(i))) << i;
    EXPECT_TRUE(dir.exists(u"left.frames.tmp"_s));
    EXPECT_TRUE(dir.exists(u"other.FRAMES"_s));
    EXPECT_TRUE(dir.exists(u"notes.txt"_s));
    pruneCompanionFrameCache(folder.path() + u"/missing"_s);  // no folder: nothing happens
}
