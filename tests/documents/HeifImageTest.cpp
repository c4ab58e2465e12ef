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
