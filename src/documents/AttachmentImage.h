#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtGui/QImage>

#include <optional>

// Images that go with a message: decoded under a pixel cap, scaled down to a longest side, and
// encoded as JPEG under a byte limit. Decoding, scaling and encoding a large picture take time:
// call these off the main thread. Any thread; nothing is kept.
namespace AttachmentImage {

// The longest side, in pixels, of an image sent with a message.
inline constexpr int largestSide = 1568;
// The largest JPEG sent with a message: 5 MiB.
inline constexpr qint64 largestJpegBytes = 5 * 1024 * 1024;
// The most pixels decoded from one picture (a 14,000 × 14,000 photograph has fewer). A picture
// whose header claims more is refused before any memory for its pixels is taken, so a small file
// that claims a huge picture cannot exhaust memory.
inline constexpr qint64 largestDecodedPixels = 200'000'000;
// The most memory the decoded pixels of one picture may take: the pixel cap at four bytes a pixel
// (763 MiB). A picture of deeper pixels (16 bits a channel) is held to it as well.
inline constexpr qint64 largestDecodedBytes = largestDecodedPixels * 4;

// The largest HEIF file decoded. Qt reads no HEIF, so such a file is read whole before libheif
// decodes it; a photograph within the pixel cap takes far less.
inline constexpr qint64 largestHeifFileBytes = 256 * 1024 * 1024;

// Whether a picture of `size` whose pixels take `bitsPerPixel` bits each stays within both caps.
bool isWithinDecodeCaps(QSize size, int bitsPerPixel);
// The most pixels a picture whose pixels take `bitsPerPixel` bits each may have: the pixel cap, or
// fewer where the byte cap is reached first (100 million at 64 bits a pixel).
qint64 largestPixelsAt(int bitsPerPixel);

// Why a picture was not decoded, so that the user can be told what to change.
struct Refusal {
    enum class Kind {
        unreadable,     // not a picture, damaged, or of a type this build does not read
        fileTooLarge,   // a file over the cap of its type (fileBytes over limitBytes)
        tooManyPixels,  // a picture of `size` pixels, more than `limitPixels` at its depth
    };
    Kind kind = Kind::unreadable;
    qint64 fileBytes = 0;
    qint64 limitBytes = 0;
    QSize size;
    qint64 limitPixels = 0;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The picture in the file (HEIF pictures through libheif, others through Qt's readers, the type
// taken from the content), or nothing when it cannot be decoded or its header claims more than
// largestDecodedPixels pixels or largestDecodedBytes bytes (checked before any pixel is decoded).
// The orientation the picture records is applied. No process-wide decoder setting is changed.
// When nothing is returned, `refusal` (if given) says why.
std::optional<QImage> decodeFile(const QString& path, Refusal* refusal = nullptr);
// The same for encoded bytes.
std::optional<QImage> decodeData(const QByteArray& bytes, Refusal* refusal = nullptr);

// `image` unchanged when its longer side is at most `longestSide`; else scaled by longestSide over
// its longer side (each side truncated, at least one pixel; the longer side becomes exactly
// longestSide) with smooth interpolation. Nothing for a null image or a limit below 1.
std::optional<QImage> downscaledImage(const QImage& image, int longestSide);

// `image` scaled to at most largestSide, in sRGB (no profile embedded), transparent parts on white,
// as JPEG: quality 80,
// then 48, 29 and 17 until the bytes are at most `limitBytes`. Nothing when it cannot be encoded or
// is still larger after the fourth try.
std::optional<QByteArray> jpegAttachmentData(const QImage& image, qint64 limitBytes = largestJpegBytes);

}  // namespace AttachmentImage
