#include "DocumentFiles.h"
#include "HeifFixture.h"

#include "BuildPaths.h"

#include "documents/AttachmentImage.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QImage picture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(QColor(30, 120, 200));
    return image;
}

// Random pixels: JPEG cannot compress them much.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

QSize jpegSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    return reader.size();
}

TEST(AttachmentImageTest, ScalesTheLongerSideDownTo1568)
{
    struct Case {
        const char* name;
        QSize size;
        QSize scaled;
    };
    const Case cases[] = {
        {"landscape photo", {4000, 3000}, {1568, 1176}},
        {"exactly the limit is not scaled", {1568, 1000}, {1568, 1000}},
        {"small", {640, 480}, {640, 480}},
        {"portrait", {1000, 3136}, {500, 1568}},
        {"a long thin strip keeps one pixel across", {20000, 5}, {1568, 1}},
        {"a side whose scale is not exact in floating point", {12000, 9000}, {1568, 1176}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> scaled = AttachmentImage::downscaledImage(picture(c.size.width(), c.size.height()),
                                                                              AttachmentImage::largestSide);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size(), c.scaled);
        const std::optional<QByteArray> jpeg = AttachmentImage::jpegAttachmentData(picture(c.size.width(), c.size.height()));
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpegSize(*jpeg), c.scaled);
    }
    EXPECT_FALSE(AttachmentImage::downscaledImage(QImage(), 100));
    EXPECT_FALSE(AttachmentImage::jpegAttachmentData(QImage()));
}

TEST(AttachmentImageTest, QualityStepsDownUntilTheBytesFit)
{
    const QImage image = noise(600, 600);
    // The sizes at each quality the encoder tries.
    QList<qint64> sizes;
    for (const int quality : {80, 48, 29, 17}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG", quality));
        sizes.append(bytes.size());
    }
    ASSERT_GT(sizes[0], sizes[1]);
    ASSERT_GT(sizes[2], sizes[3]);
    struct Case {
        const char* name;
        qint64 limit;
        std::optional<qint64> size;
    };
    const Case cases[] = {
        {"the first encoding fits", sizes[0], sizes[0]},
        {"one byte less takes the second", sizes[0] - 1, sizes[1]},
        {"the fourth and last", sizes[3], sizes[3]},
        {"still too large after four", sizes[3] - 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> jpeg = AttachmentImage::jpegAttachmentData(image, c.limit);
        EXPECT_EQ(jpeg ? std::optional<qint64>(jpeg->size()) : std::nullopt, c.size);
    }
}

TEST(AttachmentImageTest, TransparencyGoesOnWhite)
{
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const std::optional<QByteArray> jpeg = AttachmentImage::jpegAttachmentData(clear);
    ASSERT_TRUE(jpeg);
    const QColor pixel = QImage::fromData(*jpeg, "JPEG").pixelColor(4, 4);
    EXPECT_GT(pixel.lightness(), 245);
}

TEST(AttachmentImageTest, DecodesTheFormatsThisBuildReads)
{
    TestSupport::TemporaryFolder folder;
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const char* format : {"png", "jpeg", "bmp", "gif", "tiff", "webp", "heic"}) {
        SCOPED_TRACE(format);
        if (!QImageReader::supportedImageFormats().contains(format)) {
            std::printf("this build does not read %s images\n", format);
            continue;
        }
        // The extension says nothing: the type is read from the content.
        const QString path = folder.filePath(u"picture-"_s + QString::fromLatin1(format) + u".img"_s);
        QSize size(40, 30);
        if (QByteArrayView(format) == "gif") {
            // Qt writes no GIF: a 2 × 1 picture written by hand (header, palette, one LZW image).
            size = QSize(2, 1);
            ASSERT_TRUE(DocumentFiles::writeBytes(
                path, QByteArray::fromHex("47494638396102000100800000ff000000ff002c0000000002000100000202440a003b")));
        } else {
            ASSERT_TRUE(writable.contains(format));
            QImageWriter writer(path, format);
            ASSERT_TRUE(writer.write(picture(size.width(), size.height())));
        }
        const std::optional<QImage> image = AttachmentImage::decodeFile(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), size);
    }
}

TEST(AttachmentImageTest, AHugePictureIsScaledAndEncodedUnderTheLimit)
{
    TestSupport::TemporaryFolder folder;
    // A plain colour: the file is small, the decoded picture is 144 million pixels, 576 MB in
    // memory, more than Qt's own reader allows by default.
    const QString path = folder.write(u"huge.png"_s, DocumentFiles::plainColourPng(12'000, 12'000, {30, 120, char(200)}));
    const std::optional<QImage> image = AttachmentImage::decodeFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(12'000, 12'000));
    const std::optional<QByteArray> jpeg = AttachmentImage::jpegAttachmentData(*image);
    ASSERT_TRUE(jpeg);
    EXPECT_LE(jpeg->size(), AttachmentImage::largestJpegBytes);
    EXPECT_EQ(jpegSize(*jpeg), QSize(1568, 1568));
}

TEST(AttachmentImageTest, RefusesWhatCannotOrMustNotBeDecoded)
{
    TestSupport::TemporaryFolder folder;
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise(64, 64).save(&buffer, "JPEG"));
    }
    QByteArray corrupt = jpeg;
    // Everything after the start-of-frame header is overwritten.
    for (qsizetype i = 200; i < corrupt.size(); ++i)
        corrupt[i] = char(0xFF);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        // Ten billion pixels claimed by a file of a few dozen bytes: refused from the header alone.
        {"a header claiming 100,000 × 100,000 pixels", DocumentFiles::pngClaiming(100'000, 100'000)},
        // 225 million grey pixels would fit Qt's own allocation check; the pixel cap refuses it.
        {"a header claiming 15,000 × 15,000 pixels", DocumentFiles::pngClaiming(15'000, 15'000)},
        {"a JPEG cut after its header", jpeg.left(200)},
        {"a JPEG whose data is overwritten", corrupt},
        {"not a picture", "hello"},
        {"nothing", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QString::fromLatin1(c.name).left(20) + u".png"_s, c.bytes);
        const std::optional<QImage> fromFile = AttachmentImage::decodeFile(path);
        const std::optional<QImage> fromData = AttachmentImage::decodeData(c.bytes);
        // A JPEG with damaged data may still decode to something; it must never crash or claim a size.
        if (QByteArrayView(c.name).startsWith("a JPEG whose")) {
            EXPECT_EQ(fromFile.has_value(), fromData.has_value());
            continue;
        }
        EXPECT_FALSE(fromFile);
        EXPECT_FALSE(fromData);
    }
    // The caps are checked from the header, before any memory for the pixels is taken: the log
    // says which size was refused.
    struct Refusal {
        const char* name;
        QByteArray bytes;
        QString line;
    };
    const Refusal refusals[] = {
        {"more pixels than the cap", DocumentFiles::pngClaiming(15'000, 15'000), u"15000 × 15000"_s},
        // 121 million pixels of 16-bit RGBA take 923 MiB: under the pixel cap and under the
        // process-wide limit of Qt's readers, over the attachment's byte cap.
        {"more memory than the cap", DocumentFiles::pngClaiming(11'000, 11'000, 16, 6), u"11000 × 11000"_s},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        LogCapture log("documents");
        EXPECT_FALSE(AttachmentImage::decodeData(r.bytes));
        EXPECT_TRUE(log.contains(u"Refused an image of "_s + r.line + u" pixels"_s)) << log.lines().join(u'\n').toStdString();
    }

    // The crafted header is read as it claims: the refusal comes from its size, not from a broken file.
    const QByteArray claim = DocumentFiles::pngClaiming(100'000, 100'000);
    QBuffer buffer;
    buffer.setData(claim);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader(&buffer).size(), QSize(100'000, 100'000));
}

// A refused picture says whether its size is the cause, with the size and the limit that hold for
// it, or its content: only a size that the picture's header states is its size; a larger tile or
// canvas inside a HEIF file makes a file that is not what it claims.
TEST(AttachmentImageTest, ARefusalSaysWhetherTheSizeOrTheContentIsTheCause)
{
    using Kind = AttachmentImage::Refusal::Kind;
    const auto dataFile = [](const char* name) {
        QFile file(QStringLiteral(DOCUMENTS_TEST_DATA "/") + QString::fromLatin1(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        Kind kind;
        QSize size;
        qint64 limitPixels = 0;
    };
    std::vector<Case> cases = {
        {"more pixels than the cap", DocumentFiles::pngClaiming(15'000, 15'000), Kind::tooManyPixels, {15'000, 15'000},
         200'000'000},
        // Eight bytes a pixel: the byte cap holds such a picture to 100 million pixels.
        {"more pixels than the cap at 16 bits a channel", DocumentFiles::pngClaiming(11'000, 11'000, 16, 6),
         Kind::tooManyPixels, {11'000, 11'000}, 100'000'000},
        {"a HEIF grid whose canvas is larger than its header states",
         dataFile("grid-canvas-beyond-its-header.heic"), Kind::unreadable,
         {}},
        {"a HEIF grid of a tile beyond the caps",
         dataFile("grid-tile-beyond-the-caps.heic"), Kind::unreadable, {}},
        {"not a picture", "hello", Kind::unreadable, {}},
    };
    if (HeifFixture::canEncode()) {
        const std::optional<QByteArray> heic = HeifFixture::encode(picture(64, 48));
        ASSERT_TRUE(heic);
        cases.push_back({"a HEIF header stating more pixels than the cap", HeifFixture::claiming(*heic, 20'000, 20'000),
                         Kind::tooManyPixels, {20'000, 20'000}, 200'000'000});
    }
    TestSupport::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        AttachmentImage::Refusal expected;
        expected.kind = c.kind;
        expected.size = c.size;
        expected.limitPixels = c.limitPixels;
        AttachmentImage::Refusal fromFile;
        AttachmentImage::Refusal fromData;
        EXPECT_FALSE(AttachmentImage::decodeFile(folder.write(u"picture"_s, c.bytes), &fromFile));
        EXPECT_FALSE(AttachmentImage::decodeData(c.bytes, &fromData));
        EXPECT_EQ(fromFile, expected);
        EXPECT_EQ(fromData, expected);
    }

    // A HEIF file is read whole, under a cap on its size: one over it is refused by its size alone
    // (sparse, it takes no room on disk).
    const QString large =
        folder.write(u"large.heic"_s, QByteArray::fromHex("00000018667479706865696300000000") + "mif1heic");
    ASSERT_TRUE(QFile::resize(large, AttachmentImage::largestHeifFileBytes + 1));
    AttachmentImage::Refusal refusal;
    EXPECT_FALSE(AttachmentImage::decodeFile(large, &refusal));
    EXPECT_EQ(refusal.kind, Kind::fileTooLarge);
    EXPECT_EQ(refusal.fileBytes, AttachmentImage::largestHeifFileBytes + 1);
    EXPECT_EQ(refusal.limitBytes, AttachmentImage::largestHeifFileBytes);
}

// HEIC photographs are decoded through libheif, the type taken from the content, into the same
// scaling and JPEG path as other pictures.
TEST(AttachmentImageTest, AHeicPictureDecodesAndBecomesAJpegAttachment)
{
    if (!HeifFixture::canEncode())
        GTEST_SKIP() << "this machine's libheif has no HEVC encoder to make a HEIC picture with";
    // Left half red, right half blue: the picture comes out the right way round.
    QImage halves(64, 48, QImage::Format_RGB32);
    halves.fill(QColor(220, 30, 30));
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            halves.setPixelColor(x, y, QColor(30, 30, 220));
    const std::optional<QByteArray> heic = HeifFixture::encode(halves);
    ASSERT_TRUE(heic);
    TestSupport::TemporaryFolder folder;
    for (const QString& name : {u"IMG_0001.HEIC"_s, u"photo.heif"_s, u"named-wrongly.png"_s}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder.write(name, *heic);
        for (const std::optional<QImage>& image : {AttachmentImage::decodeFile(path), AttachmentImage::decodeData(*heic)}) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->size(), QSize(64, 48));
            const QColor left = image->pixelColor(8, 24);
            const QColor right = image->pixelColor(56, 24);
            EXPECT_GT(left.red(), 180);
            EXPECT_LT(left.blue(), 80);
            EXPECT_GT(right.blue(), 180);
            EXPECT_LT(right.red(), 80);
            const std::optional<QByteArray> jpeg = AttachmentImage::jpegAttachmentData(*image);
            ASSERT_TRUE(jpeg);
            EXPECT_EQ(jpegSize(*jpeg), QSize(64, 48));
        }
    }
}

TEST(AttachmentImageTest, AHeicPictureOverTheCapsOrDamagedIsRefused)
{
    if (!HeifFixture::canEncode())
        GTEST_SKIP() << "this machine's libheif has no HEVC encoder to make a HEIC picture with";
    const std::optional<QByteArray> heic = HeifFixture::encode(picture(64, 48));
    ASSERT_TRUE(heic);
    QByteArray damaged = *heic;
    // Everything after the file's boxes of metadata is overwritten: the coded picture is gone.
    for (qsizetype i = damaged.size() / 2; i < damaged.size(); ++i)
        damaged[i] = char(0xA5);
    struct Case {
        const char* name;
        QByteArray bytes;
        QString refusedLine;  // the size the log names, when refused from the header
    };
    const Case cases[] = {
        // 400 million pixels claimed by a file of a few kilobytes: refused before decoding.
        {"a header claiming 20,000 × 20,000 pixels", HeifFixture::claiming(*heic, 20'000, 20'000), u"20000 × 20000"_s},
        {"a picture whose coded data is overwritten", damaged, QString()},
        {"cut after its header", heic->left(40), QString()},
    };
    TestSupport::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("documents");
        const QString path = folder.write(u"picture.heic"_s, c.bytes);
        EXPECT_FALSE(AttachmentImage::decodeFile(path));
        EXPECT_FALSE(AttachmentImage::decodeData(c.bytes));
        if (!c.refusedLine.isEmpty()) {
            EXPECT_TRUE(log.contains(u"Refused an image of "_s + c.refusedLine + u" pixels"_s))
                << log.lines().join(u'\n').toStdString();
        }
    }
}

}  // namespace
