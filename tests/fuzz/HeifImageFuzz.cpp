// The HEIF reader of attached pictures (HEIC photographs): any bytes give nothing or a picture of
// the size that was accepted, without a crash, a hang or unbounded memory. The size from the header
// and every other size the file states (grid and overlay canvases, tiles) are asked, each once,
// before the decoded one, and any refusal stops the decode.

#include "FuzzSupport.h"

#include "documents/HeifImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    // The first byte chooses whether the header's size is refused.
    const bool refuse = input.takeBool();
    const QByteArray bytes = input.rest();

    (void)HeifImage::hasHeifSignature(bytes);
    QList<QSize> asked;
    // A small cap keeps each run quick; the reader must keep to whatever cap it is given.
    const std::optional<QImage> image = HeifImage::decode(bytes, [&](QSize size) {
        asked.append(size);
        return !refuse && qint64(size.width()) * size.height() <= 1024 * 1024;
    });
    if (refuse)
        FUZZ_CHECK(asked.size() <= 1 && !image);
    if (image)
        FUZZ_CHECK(asked.size() >= 2);
    // Before decoding, each size is asked once.
    const QList<QSize> beforeDecoding = image ? asked.first(asked.size() - 1) : asked;
    for (qsizetype i = 0; i < beforeDecoding.size(); ++i)
        FUZZ_CHECK(!beforeDecoding.first(i).contains(beforeDecoding.at(i)));
    if (image) {
        FUZZ_CHECK(image->size() == asked.last());
        FUZZ_CHECK(image->format() == QImage::Format_RGBA8888);
        FUZZ_CHECK(!image->isNull() && image->width() > 0 && image->height() > 0);
    }
    return 0;
}
