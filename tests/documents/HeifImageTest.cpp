#include "HeifFixture.h"

#include "BuildPaths.h"

#include "documents/AttachmentImage.h"
#include "documents/HeifImage.h"
#include "support/LogCapture.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A HEIF file of tests/documents/data (made by make-heif-fixtures.py there).
QByteArray heifFile(const char* name)
{
    QFile file(QStringLiteral(DOCUMENTS_TEST_DATA "/") + QString::fromUtf8(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pictures made of other images state sizes apart from the header's: each is asked before any
// pixel is decoded, and a refused one stops the decode. A 559-byte grid whose header states 64 x 64
// while its description gives a canvas of 26,725 x 30,323 had the decoder allocate 3.2 GB.
TEST(HeifImageTest, EverySizeTheFileStatesIsAskedBeforeDecoding)
{
    struct Case {
        const char* file;
        QList<QSize> asked;
        std::optional<QSize> decoded;
    };
    const Case cases[] = {
        {"grid-canvas-beyond-its-header.heic", {QSize(64, 64), QSize(26'725, 30'323)}, std::nullopt},
        {"grid-canvas-in-the-file-beyond-its-header.heic", {QSize(64, 64), QSize(26'725, 30'323)}, std::nullopt},
        {"overlay-canvas-beyond-its-header.heic", {QSize(64, 64), QSize(26'725, 30'323)}, std::nullopt},
        {"grid-tile-beyond-the-caps.heic", {QSize(64, 64), QSize(20'000, 20'000)}, std::nullopt},
        // A 16 x 16 grid of one 64 x 64 tile, as cropped photographs are stored: the tile is asked
        // too, and the picture decodes.
        {"grid-of-a-larger-tile.heic", {QSize(16, 16), QSize(64, 64), QSize(16, 16)}, QSize(16, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = heifFile(c.file);
        ASSERT_FALSE(bytes.isEmpty());
        QList<QSize> asked;
        const std::optional<QImage> image = HeifImage::decode(bytes, [&asked](QSize size) {
            asked.append(size);
            return qint64(size.width()) * size.height() <= 1'000'000;
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(image ? std::optional<QSize>(image->size()) : std::nullopt, c.decoded);
    }
}

// The codec codes a picture in blocks, so a picture whose sides are not multiples of the block is
// coded larger (500 x 150 as 504 x 152) and cut back to its stated size by a one-tile grid or a
// clean aperture. Such a picture decodes at its stated size; the cap is about that size, and a
// picture one pixel past it is refused before any pixel is decoded.
TEST(HeifImageTest, PicturesOfAnySizeWithinTheCapDecode)
{
    if (!HeifFixture::canEncode())
        GTEST_SKIP() << "this machine's libheif has no HEVC encoder to make a HEIC picture with";
    constexpr qint64 cap = 640 * 360;
    const auto withinCap = [](QSize size) { return qint64(size.width()) * size.height() <= cap; };
    struct Case {
        QSize size;
        bool decodes;
    };
    const Case cases[] = {
        {QSize(500, 150), true}, {QSize(504, 152), true}, {QSize(1, 1), true},    {QSize(7, 9), true},
        {QSize(150, 500), true}, {QSize(640, 360), true}, {QSize(641, 360), false},
    };
    const QColor green(40, 160, 90);
    for (const HeifFixture::Crop crop : {HeifFixture::Crop::gridCanvas, HeifFixture::Crop::cleanAperture}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.size.width() << " x " << c.size.height()
                                              << (crop == HeifFixture::Crop::gridCanvas ? " (grid)" : " (aperture)"));
            QImage source(c.size, QImage::Format_RGB32);
            source.fill(green);
            const std::optional<QByteArray> heic = HeifFixture::encode(source, crop);
            ASSERT_TRUE(heic);
            QList<QSize> asked;
            const std::optional<QImage> image = HeifImage::decode(*heic, [&](QSize size) {
                asked.append(size);
                return withinCap(size);
            });
            if (!c.decodes) {
                EXPECT_FALSE(image);
                EXPECT_EQ(asked.value(0), c.size);
                continue;
            }
            EXPECT_TRUE(image);
            if (!image)
                continue;
            EXPECT_EQ(image->size(), c.size);
            const QColor middle = image->pixelColor(c.size.width() / 2, c.size.height() / 2);
            EXPECT_NEAR(middle.red(), green.red(), 24);
            EXPECT_NEAR(middle.green(), green.green(), 24);
            EXPECT_NEAR(middle.blue(), green.blue(), 24);
            // The attachment path, under its own caps, takes it too.
            const std::optional<QImage> attached = AttachmentImage::decodeData(*heic);
            ASSERT_TRUE(attached);
            EXPECT_EQ(attached->size(), c.size);
        }
    }
}

// A picture stored as phone cameras store photographs, a grid of tiles whose canvas ends inside its
// last row and column of tiles, decodes at the canvas size.
TEST(HeifImageTest, ATiledPictureDecodesAtItsCanvasSize)
{
    const QByteArray bytes = heifFile("grid-of-four-tiles.heic");
    ASSERT_FALSE(bytes.isEmpty());
    QList<QSize> asked;
    const std::optional<QImage> image = HeifImage::decode(bytes, [&asked](QSize size) {
        asked.append(size);
        return true;
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(100, 90));
    EXPECT_TRUE(asked.contains(QSize(64, 64)));
    const std::optional<QImage> attached = AttachmentImage::decodeData(bytes);
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->size(), QSize(100, 90));
}

// An attached or pasted picture of that kind is refused under the attachment caps, and the log
// names the canvas it states.
TEST(HeifImageTest, AnAttachedGridBeyondTheCapsIsRefusedByItsCanvas)
{
    const QByteArray bytes = heifFile("grid-canvas-beyond-its-header.heic");
    ASSERT_FALSE(bytes.isEmpty());
    LogCapture log("documents");
    EXPECT_FALSE(AttachmentImage::decodeData(bytes));
    EXPECT_FALSE(AttachmentImage::decodeFile(QStringLiteral(DOCUMENTS_TEST_DATA "/grid-canvas-beyond-its-header.heic")));
    EXPECT_TRUE(log.contains(u"Refused an image of 26725 × 30323 pixels"_s)) << log.lines().join(u'\n').toStdString();
}

}  // namespace
