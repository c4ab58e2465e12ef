#pragma once

// HEIC pictures made while the tests run, with libheif's own HEVC encoder (x265), and the HEIF
// header's size box rewritten to claim another size.

#include <QtCore/QByteArray>
#include <QtCore/QtEndian>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace HeifFixture {

// Whether this machine's libheif can write HEIC pictures.
inline bool canEncode() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

// How a picture whose sides the codec pads is cut back to its own size in the file: by a grid of
// one tile whose canvas is the picture's size (libheif's default), or by a clean-aperture property.
enum class Crop { gridCanvas, cleanAperture };

// A HEIC file of `picture` (8-bit RGB, alpha dropped), at high quality; nothing when it cannot be
// written.
inline std::optional<QByteArray> encode(const QImage& picture, Crop crop = Crop::gridCanvas)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    heif_encoder* encoder = nullptr;
    QByteArray out;
    bool ok = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                  .code == heif_error_Ok
              && heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code
                     == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
             && heif_encoder_set_lossy_quality(encoder, 90).code == heif_error_Ok
             // The fastest preset: the tests want a valid picture, not a small one.
             && heif_encoder_set_parameter_string(encoder, "preset", "ultrafast").code == heif_error_Ok
             && [&] {
                    heif_encoding_options* options = heif_encoding_options_alloc();
                    options->macOS_compatibility_workaround = crop == Crop::gridCanvas ? 1 : 0;
                    const bool encoded =
                        heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok;
                    heif_encoding_options_free(options);
                    return encoded;
                }();
    }
    if (ok) {
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* target) {
            static_cast<QByteArray*>(target)->append(static_cast<const char*>(data), qsizetype(size));
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        ok = heif_context_write(context, &writer, &out).code == heif_error_Ok;
    }
    if (encoder)
        heif_encoder_release(encoder);
    if (image)
        heif_image_release(image);
    heif_context_free(context);
    return ok && !out.isEmpty() ? std::optional<QByteArray>(out) : std::nullopt;
}

// `heic` with every image-size box ("ispe": version and flags, then width and height, 32-bit
// big-endian) rewritten to claim `width` × `height`.
inline QByteArray claiming(QByteArray heic, std::uint32_t width, std::uint32_t height)
{
    for (qsizetype at = heic.indexOf("ispe"); at >= 0; at = heic.indexOf("ispe", at + 4)) {
        if (at + 16 > heic.size())
            break;
        qToBigEndian(width, heic.data() + at + 8);
        qToBigEndian(height, heic.data() + at + 12);
    }
    return heic;
}

}  // namespace HeifFixture
