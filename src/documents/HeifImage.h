#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <functional>
#include <optional>

// HEIF pictures (HEIC photographs among them), which Qt's own readers do not decode, through
// libheif. Decoding a photograph takes time: call these off the main thread. Any thread; nothing
// is kept between calls.
namespace HeifImage {

// How many leading bytes hasHeifSignature wants to see (fewer give false).
inline constexpr qsizetype signatureBytes = 12;
// Whether `head`, the first bytes of a file, starts a HEIF file (an "ftyp" box of a HEIF brand).
bool hasHeifSignature(QByteArrayView head);

// The primary picture of the HEIF file in `bytes`, with the rotation, mirroring and cropping the
// file records applied, as 8-bit RGBA (deeper pictures are reduced to 8 bits) carrying the file's
// ICC profile when it has one. Before any pixel is decoded, `acceptSize` is asked with the picture's
// size as the file's header states it, then once with each other size the file states for an image
// it is built from (a grid's or an overlay's canvas, its tiles, an alpha plane); after decoding,
// with the size that was decoded. False from any of these gives nothing, and the decoder is held to
// the sides accepted. Nothing too when the bytes are not a HEIF file or do not decode.
std::optional<QImage> decode(const QByteArray& bytes, const std::function<bool(QSize)>& acceptSize);

}  // namespace HeifImage
