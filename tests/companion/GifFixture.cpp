/*
 * Builds GIF files in memory with giflib, so decoder tests can choose the rectangle, delay,
 * disposal, transparency and row order of a frame. The caller describes the frames, and write()
 * sends the screen description, then each frame's control block, image description and rows
 * through a callback that appends to a byte array. Errors that giflib reports there are thrown as
 * exceptions.
 */
#include "GifFixture.h"

#include <gif_lib.h>

#include <stdexcept>

namespace GifFixture {

namespace {

// giflib compares the returned count with the length it asked for; a smaller one would count as a
// failed write.
int writeToArray(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

void check(int result)
{
    if (result != GIF_OK)
        throw std::runtime_error("giflib could not write the fixture");
}

}  // namespace

Frame filled(QRect rect, std::uint8_t index, std::optional<int> delay, int disposal, int transparent)
{
    Frame frame;
    frame.rect = rect;
    // One index per pixel of the rectangle; write() cuts this list into rows by the same width.
    frame.indices.assign(std::size_t(rect.width() * rect.height()), index);
    frame.delayHundredths = delay;
    frame.disposal = disposal;
    frame.transparentIndex = transparent;
    return frame;
}

QByteArray write(int width, int height, const std::vector<Frame>& frames)
{
    QByteArray out;
    int error = 0;
    // giflib keeps the address of out and writes to it until the file is closed, so the array must
    // stay in place that long.
    GifFileType* gif = EGifOpen(&out, writeToArray, &error);
    if (!gif)
        throw std::runtime_error("giflib could not open the fixture");
    GifColorType colours[4];
    for (int i = 0; i < 4; ++i)
        colours[i] = GifColorType{GifByteType(qRed(palette[i])), GifByteType(qGreen(palette[i])),
                                  GifByteType(qBlue(palette[i]))};
    // giflib accepts colour maps only with a power of two as their size, which the four colours
    // meet.
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Must come before the screen description, which writes the version into the header. Graphic
    // control blocks belong to GIF89a.
    EGifSetGifVersion(gif, true);
    check(EGifPutScreenDesc(gif, width, height, 2, 0, map));
    for (const Frame& frame : frames) {
        if (frame.delayHundredths) {
            GraphicsControlBlock control{frame.disposal, false, *frame.delayHundredths, frame.transparentIndex};
            GifByteType block[4];
            EGifGCBToExtension(&control, block);
            // The control block applies to the image that follows it, so it is written ahead of
            // the image description.
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block));
        }
        const int w = frame.rect.width();
        const int h = frame.rect.height();
        check(EGifPutImageDesc(gif, frame.rect.left(), frame.rect.top(), w, h, frame.interlaced, nullptr));
        std::vector<int> rows;
        if (frame.interlaced) {
            // giflib stores rows in the order it receives them, so the four interlace passes are
            // laid out here. For 8 rows the order is 0, 4, 2, 6, 1, 3, 5, 7.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int row = start; row < h; row += step)
                    rows.push_back(row);
        } else {
            for (int row = 0; row < h; ++row)
                rows.push_back(row);
        }
        for (const int row : rows) {
            // EGifPutLine takes a writable line, so the row is copied out of the constant frame.
            std::vector<GifPixelType> line(frame.indices.begin() + row * w, frame.indices.begin() + (row + 1) * w);
            check(EGifPutLine(gif, line.data(), w));
        }
    }
    // The screen description made its own copy of the map, so this one is freed here.
    GifFreeMapObject(map);
    // Closing writes the end of the file; the bytes in out are complete only after it.
    check(EGifCloseFile(gif, &error));
    return out;
}

}  // namespace GifFixture
