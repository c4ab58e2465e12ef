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
#include <utility>

using namespace Qt::StringLiterals;

namespace AttachmentImage {

namespace {

static_assert(largestDecodedBytes <= ImageDecoderLimit::processLimitBytes,
              "the process-wide decoder limit must let every picture within the caps through");

// Says why a picture was not decoded, to a caller that asked.
void refuse(Refusal* refusal, Refusal why)
{
    if (refusal)
        *refusal = why;
}

Refusal tooManyPixels(QSize size, int bitsPerPixel)
{
    Refusal why;
    why.kind = Refusal::Kind::tooManyPixels;
    why.size = size;
    why.limitPixels = largestPixelsAt(bitsPerPixel);
    return why;
}

void logRefusedSize(QSize size)
{
    Log::documents().info(u"Refused an image of %1 × %2 pixels", Log::pub(QString::number(size.width())),
                          Log::pub(QString::number(size.height())));
}

std::optional<QImage> decode(QImageReader& reader, Refusal* refusal)
{
    reader.setAutoTransform(true);
    // The header's size and pixel format are read before any pixel: a picture that claims too
    // many pixels or too much memory is refused here.
    const QSize size = reader.size();
    if (size.isValid()) {
        const QImage::Format format = reader.imageFormat();
        const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
        if (!isWithinDecodeCaps(size, bits)) {
            logRefusedSize(size);
            refuse(refusal, tooManyPixels(size, bits));
            return std::nullopt;
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A reader that could not tell the size beforehand is held to the same caps afterwards.
    if (!isWithinDecodeCaps(image.size(), image.depth())) {
        logRefusedSize(image.size());
        refuse(refusal, tooManyPixels(image.size(), image.depth()));
        return std::nullopt;
    }
    return image;
}

// A HEIF picture under the same caps, its size read from the header before decoding: decoded as
// 8-bit RGBA, four bytes a pixel. Only a refusal of the size the header states is the picture's
// size; a larger tile or canvas inside it makes a file that cannot be read as it claims.
std::optional<QImage> decodeHeif(const QByteArray& bytes, Refusal* refusal)
{
    bool first = true;
    std::optional<QSize> refusedStated;
    std::optional<QImage> image = HeifImage::decode(bytes, [&](QSize size) {
        const bool stated = std::exchange(first, false);
        if (isWithinDecodeCaps(size, 32))
            return true;
        logRefusedSize(size);
        if (stated)
            refusedStated = size;
        return false;
    });
    if (!image && refusedStated)
        refuse(refusal, tooManyPixels(*refusedStated, 32));
    return image;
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

qint64 largestPixelsAt(int bitsPerPixel)
{
    return std::min(largestDecodedPixels, largestDecodedBytes * 8 / std::max(bitsPerPixel, 8));
}

std::optional<QImage> decodeFile(const QString& path, Refusal* refusal)
{
    refuse(refusal, Refusal{});
    // Qt reads no HEIF: such a file, known by its content, is read whole (under a size cap) and
    // decoded through libheif.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && HeifImage::hasHeifSignature(file.peek(64))) {
        if (file.size() > largestHeifFileBytes) {
            Log::documents().info(u"Refused a HEIF file of %1 bytes", Log::pub(QString::number(file.size())));
            Refusal why;
            why.kind = Refusal::Kind::fileTooLarge;
            why.fileBytes = file.size();
            why.limitBytes = largestHeifFileBytes;
            refuse(refusal, why);
            return std::nullopt;
        }
        // QIODevice::read(n) allocates n bytes before it reads: ask for what the file held when
        // checked (one byte more, so a file that grew meanwhile is not taken for whole), not the cap.
        return decodeHeif(file.read(std::min(file.size(), largestHeifFileBytes) + 1), refusal);
    }
    file.close();
    QImageReader reader(path);
    // The type comes from the content; the extension is only a hint.
    reader.setDecideFormatFromContent(true);
    return decode(reader, refusal);
}

std::optional<QImage> decodeData(const QByteArray& bytes, Refusal* refusal)
{
    refuse(refusal, Refusal{});
    if (HeifImage::hasHeifSignature(bytes))
        return decodeHeif(bytes, refusal);
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    return decode(reader, refusal);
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
