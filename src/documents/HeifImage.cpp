#include "documents/HeifImage.h"

#include "documents/HeifItemSizes.h"
#include "support/Log.h"

#include <QtCore/QSet>
#include <QtGui/QColorSpace>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace HeifImage {

namespace {

// The library sets up its decoders once for the process and keeps them to its end.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// The largest block a coded picture's sides are padded to (HEVC's largest coding tree block).
constexpr qint64 largestCodedBlock = 64;

// The library's size limit for pictures whose longest stated side is `longestSide`: that side
// padded up to a whole block, plus one (the library refuses a side that reaches its limit), never
// beyond the range of int.
qint64 codedSideLimit(int longestSide)
{
    const qint64 padded = (qint64(longestSide) + largestCodedBlock - 1) / largestCodedBlock * largestCodedBlock;
    return std::min<qint64>(padded + 1, std::numeric_limits<int>::max());
}

bool failed(const heif_error& error, const char16_t* step)
{
    if (error.code == heif_error_Ok)
        return false;
    Log::documents().info(u"A HEIF picture could not be read (%1): %2", Log::pub(QString::fromUtf16(step)),
                          QString::fromUtf8(error.message ? error.message : ""));
    return true;
}

}  // namespace

bool hasHeifSignature(QByteArrayView head)
{
    if (head.size() < signatureBytes)
        return false;
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.data()), int(std::min<qsizetype>(head.size(), 64)));
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

std::optional<QImage> decode(const QByteArray& bytes, const std::function<bool(QSize)>& acceptSize)
{
    if (!hasHeifSignature(bytes))
        return std::nullopt;
    // Every size the file states for an image it is built from, read from its boxes first: the
    // header of a grid picture may state a small size while the grid's own description gives the
    // canvas the decoder allocates.
    const std::optional<QList<QSize>> itemSizes = HeifItemSizes::read(bytes);
    if (!itemSizes)
        return std::nullopt;
    initialiseOnce();
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    // The library itself refuses any image with a side longer than the longest stated here, so
    // that no reading of the file it makes can allocate much more than was checked below. The codec
    // codes whole blocks, so a picture is coded with its sides padded up to the block (500 x 150 is
    // coded as 504 x 152 and cut back to its stated size): the limit allows that padding, up to the
    // largest block a coded picture may use, and no more.
    int longestSide = 0;
    for (const QSize& size : *itemSizes)
        longestSide = std::max({longestSide, size.width(), size.height()});
    heif_context_set_maximum_image_size_limit(context.get(), int(codedSideLimit(longestSide)));
    // The bytes outlive the context: they are read in place.
    if (failed(heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()),
                                                          nullptr),
               u"file"))
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (failed(heif_context_get_primary_image_handle(context.get(), &rawHandle), u"primary picture"))
        return std::nullopt;
    const std::unique_ptr<const heif_image_handle, HandleRelease> handle(rawHandle);

    // The size from the header (after the rotation the file records), before any pixel is decoded;
    // then each other size an image of the file states (a grid's or overlay's canvas, its tiles).
    const QSize stated(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    if (stated.isEmpty() || !acceptSize(stated))
        return std::nullopt;
    const auto key = [](QSize size) { return (qint64(size.width()) << 32) | qint64(size.height()); };
    QSet<qint64> asked{key(stated)};
    for (const QSize& size : *itemSizes) {
        if (asked.contains(key(size)))
            continue;
        asked.insert(key(size));
        if (!acceptSize(size))
            return std::nullopt;
    }

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    if (failed(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                 options.get()),
               u"pixels"))
        return std::nullopt;
    const std::unique_ptr<const heif_image, ImageRelease> image(rawImage);

    const QSize decoded(heif_image_get_width(image.get(), heif_channel_interleaved),
                        heif_image_get_height(image.get(), heif_channel_interleaved));
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || decoded.isEmpty() || qint64(stride) < qint64(decoded.width()) * 4 || !acceptSize(decoded))
        return std::nullopt;
    QImage picture(decoded, QImage::Format_RGBA8888);
    if (picture.isNull())
        return std::nullopt;
    for (int y = 0; y < decoded.height(); ++y)
        std::memcpy(picture.scanLine(y), pixels + qsizetype(y) * stride, size_t(decoded.width()) * 4);

    // A photograph's colours are meant in its own profile (Display P3 on many phones).
    const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (profileSize > 0 && profileSize <= size_t(bytes.size())) {
        QByteArray profile(qsizetype(profileSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok) {
            const QColorSpace space = QColorSpace::fromIccProfile(profile);
            if (space.isValid())
                picture.setColorSpace(space);
        }
    }
    return picture;
}

}  // namespace HeifImage
