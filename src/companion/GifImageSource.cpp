/*
 * Reads a whole GIF from memory into a list of indexed frames, then builds full-canvas images from
 * them on request. fromBytes() walks the file's records once, pairing each graphic control block
 * with the image after it, and closes the giflib handle before it returns. image() draws frames in
 * order onto one canvas, applying each frame's disposal before the next, so its result depends on
 * all the frames before. Clones share the immutable frames but each has its own canvas and
 * position; a single object changes in image(), so threads need a clone each.
 */
#include "companion/GifImageSource.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {

// giflib reads through this callback from the bytes held in memory.
struct MemoryReader {
    const QByteArray* bytes;
    qsizetype position = 0;
};

// Near the end of the data it returns fewer bytes than asked for, which giflib takes as a read
// error. The position never passes the end of the bytes.
int readFromMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const qsizetype available = reader->bytes->size() - reader->position;
    const int count = int(std::clamp<qsizetype>(available, 0, length));
    if (count > 0)
        std::memcpy(buffer, reader->bytes->constData() + reader->position, std::size_t(count));
    reader->position += count;
    return count;
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Copies the table, because the frames outlive the giflib handle that owns it. qRgb() gives full
// opacity, so the values are already valid premultiplied pixels. A missing or empty table gives an
// empty list.
std::vector<QRgb> coloursOf(const ColorMapObject* map)
{
    std::vector<QRgb> colours;
    if (!map || map->ColorCount <= 0 || !map->Colors)
        return colours;
    colours.reserve(std::size_t(map->ColorCount));
    for (int i = 0; i < map->ColorCount; ++i)
        colours.push_back(qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
    return colours;
}

// Rows of an interlaced image arrive in four passes; this gives the row each stored line belongs to.
std::vector<int> interlacedRowOrder(int height)
{
    std::vector<int> order;
    order.reserve(std::size_t(height));
    constexpr int starts[] = {0, 4, 2, 1};
    constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int row = starts[pass]; row < height; row += steps[pass])
            order.push_back(row);
    }
    return order;
}

}  // namespace

std::unique_ptr<GifImageSource> GifImageSource::fromBytes(const QByteArray& bytes)
{
    // Declared before `gif`, so it is destroyed after it: giflib keeps a pointer to this reader
    // for as long as the handle is open.
    MemoryReader reader{&bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif)
        return nullptr;
    if (gif->SWidth < 1 || gif->SHeight < 1 || gif->SWidth > maximumSide || gif->SHeight > maximumSide)
        return nullptr;

    std::unique_ptr<GifImageSource> source(new GifImageSource());
    source->m_canvasSize = QSize(gif->SWidth, gif->SHeight);
    const std::vector<QRgb> globalColours = coloursOf(gif->SColorMap);
    std::vector<Frame> frames;

    GraphicsControlBlock pendingControl{};
    bool hasPendingControl = false;
    qint64 rasterBytes = 0;
    // Every frame is shown composited on a canvas of its own, so the frame count is capped by the
    // canvas's size too; a file of tiny frames on a large canvas is cut like one of large frames.
    const qint64 canvasBytes = qint64(gif->SWidth) * qint64(gif->SHeight) * 4;
    bool reading = true;
    while (reading) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        // A failed read ends the loop but keeps the frames already gathered; the same holds for
        // the other failures below.
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK)
            break;
        switch (record) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK)
                reading = false;
            // The first byte of an extension block is its length and the data follows it, hence
            // the check for at least 4 bytes and the `block + 1`.
            if (reading && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                if (DGifExtensionToGCB(block[0], block + 1, &pendingControl) == GIF_OK)
                    hasPendingControl = true;
            }
            // The remaining sub-blocks have to be read up to the terminator, where `block` becomes
            // null; otherwise the next record would be looked for in the middle of this extension.
            while (reading && block) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK)
                    reading = false;
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) {
                reading = false;
                break;
            }
            const GifImageDesc& desc = gif->Image;
            const qint64 size = qint64(desc.Width) * qint64(desc.Height);
            // The sizes are checked before anything is allocated for the frame. Each frame counts
            // as a full canvas however small it is: on a 1000 × 1000 canvas each one adds
            // 4,000,000 bytes to the composited total.
            if (desc.Width < 1 || desc.Height < 1 || desc.Width > maximumSide || desc.Height > maximumSide
                || rasterBytes + size > maximumRasterBytes
                || qint64(frames.size() + 1) * canvasBytes > maximumCompositedBytes) {
                reading = false;
                break;
            }
            Frame frame;
            frame.rect = QRect(desc.Left, desc.Top, desc.Width, desc.Height);
            // A frame's own colour table replaces the global one completely; the two are not
            // merged.
            frame.colours = desc.ColorMap ? coloursOf(desc.ColorMap) : globalColours;
            std::vector<std::uint8_t> stored(std::size_t(size), 0);
            // The whole raster in one call: a short or damaged stream fails here, and the frame
            // is left out with every frame after it.
            if (DGifGetLine(gif.get(), stored.data(), int(size)) != GIF_OK) {
                reading = false;
                break;
            }
            if (desc.Interlace) {
                frame.indices.assign(std::size_t(size), 0);
                const std::vector<int> rows = interlacedRowOrder(desc.Height);
                for (std::size_t line = 0; line < rows.size(); ++line)
                    std::memcpy(frame.indices.data() + std::size_t(rows[line]) * std::size_t(desc.Width),
                                stored.data() + line * std::size_t(desc.Width), std::size_t(desc.Width));
            } else {
                frame.indices = std::move(stored);
            }
            if (hasPendingControl) {
                frame.hasControlBlock = true;
                frame.delayHundredths = pendingControl.DelayTime;
                // giflib reports −1 when no colour is transparent, which no 8-bit index can equal.
                frame.transparentIndex = pendingControl.TransparentColor;
                // Every other disposal mode, including an unspecified one, counts as keep.
                frame.disposal = pendingControl.DisposalMode == DISPOSE_BACKGROUND ? Disposal::clearToBackground
                                 : pendingControl.DisposalMode == DISPOSE_PREVIOUS ? Disposal::restorePrevious
                                                                                   : Disposal::keep;
            }
            // A control block applies only to the next image; without this, a later frame lacking
            // one would inherit its delay, transparency and disposal.
            hasPendingControl = false;
            rasterBytes += size;
            frames.push_back(std::move(frame));
            break;
        }
        case TERMINATE_RECORD_TYPE:
        default:
            reading = false;
            break;
        }
    }
    if (frames.empty())
        return nullptr;
    source->m_frames = std::make_shared<const std::vector<Frame>>(std::move(frames));
    source->resetCanvas();
    return source;
}

std::unique_ptr<AnimatedImageSource> GifImageSource::clone() const
{
    std::unique_ptr<GifImageSource> copy(new GifImageSource());
    copy->m_canvasSize = m_canvasSize;
    copy->m_frames = m_frames;
    // The copy starts on a blank canvas before frame 0, whatever frame this object has reached;
    // image() then draws up to the frame asked for.
    copy->resetCanvas();
    return copy;
}

std::optional<AnimatedImageSource::FrameProperties> GifImageSource::frameProperties(int index) const
{
    if (index < 0 || index >= frameCount())
        return std::nullopt;
    const Frame& frame = (*m_frames)[std::size_t(index)];
    FrameProperties properties;
    properties.container = Container::gif;
    // Without a control block both delays stay unset. With one, a delay of 1 hundredth gives 0.01
    // unclamped and 0.1 plain, while 5 hundredths give 0.05 for both.
    if (frame.hasControlBlock) {
        const double exact = frame.delayHundredths / 100.0;
        properties.unclampedDelay = exact;
        properties.plainDelay = frame.delayHundredths < 2 ? 0.1 : exact;
    }
    return properties;
}

void GifImageSource::resetCanvas()
{
    m_canvas = QImage(m_canvasSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it has to be cleared before frames with gaps are
    // drawn on it.
    m_canvas.fill(Qt::transparent);
    m_next = 0;
}

void GifImageSource::drawFrame(const Frame& frame)
{
    // A frame may reach past the canvas, so only the overlap is drawn.
    const QRect visible = frame.rect.intersected(QRect(QPoint(0, 0), m_canvasSize));
    if (visible.isEmpty())
        return;
    const std::size_t colourCount = frame.colours.size();
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_canvas.scanLine(y));
        // The offset counts in the frame's own coordinates. For a frame at (2, 1) that is 4 wide,
        // canvas row 3 is its third row and starts at index 8.
        const std::uint8_t* indices = frame.indices.data()
                                      + std::size_t(y - frame.rect.top()) * std::size_t(frame.rect.width())
                                      + std::size_t(visible.left() - frame.rect.left());
        for (int x = visible.left(); x <= visible.right(); ++x, ++indices) {
            const int index = *indices;
            // Skipping the pixel keeps what earlier frames left there, unlike the zero written for
            // an index without a colour.
            if (index == frame.transparentIndex)
                continue;
            // An index past the colour table (or a frame without one) leaves the pixel see-through.
            line[x] = std::size_t(index) < colourCount ? frame.colours[std::size_t(index)] : 0u;
        }
    }
}

QImage GifImageSource::image(int index)
{
    if (index < 0 || index >= frameCount())
        return {};
    // The canvas only moves forward. After image(3), image(5) draws just frames 4 and 5, but
    // asking for 3 again starts over from frame 0.
    if (index < m_next)
        resetCanvas();
    QImage shown;
    while (m_next <= index) {
        const Frame& frame = (*m_frames)[std::size_t(m_next)];
        // The copy has to be made before drawing, as drawFrame() overwrites the pixels it is meant
        // to bring back.
        const QImage before = frame.disposal == Disposal::restorePrevious ? m_canvas.copy() : QImage();
        drawFrame(frame);
        shown = m_canvas;  // shares the pixels; the next write into the canvas detaches it
        switch (frame.disposal) {
        case Disposal::keep:
            break;
        case Disposal::clearToBackground: {
            const QRect area = frame.rect.intersected(QRect(QPoint(0, 0), m_canvasSize));
            // Gives the canvas its own pixels before clearing, so the image held in `shown` keeps
            // the frame.
            m_canvas = m_canvas.copy();
            // Clears only the frame's own area, to transparent and not to the file's background
            // colour.
            for (int y = area.top(); y <= area.bottom() && !area.isEmpty(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(m_canvas.scanLine(y)) + area.left(), area.width(), 0u);
            break;
        }
        case Disposal::restorePrevious:
            m_canvas = before;
            break;
        }
        ++m_next;
    }
    return shown;
}
