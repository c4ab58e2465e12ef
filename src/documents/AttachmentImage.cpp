#include "documents/AttachmentImage.h"

#include "documents/HeifImage.h"
#include "support/ImageDecoderLimit.h"
#include "support/Log.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QColorSpace>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace AttachmentImage {

namespace {

static_assert(largestDecodedBytes <= ImageDecoderLimit::processLimitBytes,
              "the process-wide decoder limit must let every picture within the caps through");

std::optional<QImage> decode(QImageReader& reader)
{
    reader.setAutoTransform(true);
    // The header's size and pixel format are read before any pixel: a picture that claims too
    // many pixels or too much memory is refused here.
    const QSize size = reader.size();
    if (size.isValid()) {
        const QImage::Format format = reader.imageFormat();
        const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
        if (!isWithinDecodeCaps(size, bits)) {
            Log::documents().info(u"Refused an image of %1 × %2 pixels", Log::pub(QString::number(size.width())),
                                  Log::pub(QString::number(size.height())));
            return std::nullopt;
        }
    }
    QImage image = reader.read();
    // A reader that could not tell the size beforehand is held to the same caps afterwards.
    if (image.isNull() || !isWithinDecodeCaps(image.size(), image.depth()))
        return std::nullopt;
    return image;
}

// A HEIF picture under the same caps, its size read from the header before decoding: decoded as
// 8-bit RGBA, four bytes a pixel.
std::optional<QImage> decodeHeif(const QByteArray& bytes)
{
    return HeifImage::decode(bytes, [](QSize size) {
        if (isWithinDecodeCaps(size, 32))
            return true;
        Log::documents().info(u"Refused an image of %1 × %2 pixels", Log::pub(QString::number(size.width())),
                              Log::pub(QString::number(size.height())));
        return false;
    });
}

}  // namespace

bool isWithinDecodeCaps(QSize size, int bitsPerPixel)
{
    if (size.width() < 0 || size.height() < 0)
        return false;
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    // The pixel cap first, so that the byte count below cannot overflow.
    if (pixels > largestDecodedPixels)
        return false;
    return pixels * std::max(bitsPerPixel, 8) / 8 <= largestDecodedBytes;
}

std::optional<QImage> decodeFile(const QString& path)
{
    // Qt reads no HEIF: such a file, known by its content, is read whole (under a size cap) and
    // decoded through libheif.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && HeifImage::hasHeifSignature(file.peek(64))) {
        if (file.size() > largestHeifFileBytes) {
            Log::documents().info(u"Refused a HEIF file of %1 bytes", Log::pub(QString::number(file.size())));
            return std::nullopt;
        }
        return decodeHeif(file.read(largestHeifFileBytes + 1));
    }
    file.close();
    QImageReader reader(path);
    // The type comes from the content; the extension is only a hint.
    reader.setDecideFormatFromContent(true);
    return decode(reader);
}

std::optional<QImage> decodeData(const QByteArray& bytes)
{
    if (HeifImage::hasHeifSignature(bytes))
        return decodeHeif(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    return decode(reader);
}

std::optional<QImage> downscaledImage(const QImage& image, int longestSide)
{
    if (image.isNull() || longestSide < 1)
        return std::nullopt;
    const int longer = std::max(image.width(), image.height());
    if (longer <= longestSide)
        return image;
    // Each side times longestSide / longer, truncated, in exact integer arithmetic: a product of
    // floating-point numbers can fall just short (12,000 × 1568 / 12,000 as 1567.999…) and lose the
    // longer side a pixel. A very long, thin image keeps at least one pixel across: a side scaled
    // to 0 cannot be encoded.
    const auto scaledSide = [&](int side) {
        return std::max(1, int(qint64(side) * qint64(longestSide) / qint64(longer)));
    };
    const int width = scaledSide(image.width());
    const int height = scaledSide(image.height());
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return std::nullopt;
    return scaled;
}

std::optional<QByteArray> jpegAttachmentData(const QImage& image, qint64 limitBytes)
{
    std::optional<QImage> scaled = downscaledImage(image, largestSide);
    if (!scaled)
        return std::nullopt;
    if (scaled->colorSpace().isValid() && scaled->colorSpace() != QColorSpace(QColorSpace::SRgb))
        scaled->convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // JPEG has no alpha: transparent parts go on white rather than black.
    QImage flat(scaled->size(), QImage::Format_RGB32);
    if (flat.isNull())
        return std::nullopt;
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, *scaled);
    }

    // Compression factors 0.8, 0.48, 0.288 and 0.1728 as the encoder's quality.
    static constexpr std::array<int, 4> qualities{80, 48, 29, 17};
    for (const int quality : qualities) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !flat.save(&buffer, "JPEG", quality) || bytes.isEmpty())
            return std::nullopt;
        if (bytes.size() <= limitBytes)
            return bytes;
    }
    Log::documents().info(u"Image is still larger than the limit after four encodings");
    return std::nullopt;
}

}  // namespace AttachmentImage
