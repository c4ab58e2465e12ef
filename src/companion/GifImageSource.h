#pragma once

#include "companion/AnimatedImageSource.h"

#include <QtCore/QRect>

#include <cstdint>
#include <memory>
#include <vector>

// A GIF read with giflib. Opening reads every frame's colour indices, colour table and graphic
// control block; a frame cut short by a truncated or damaged file ends the frame list before it,
// so the frames that were read whole still show. Compositing honours each frame's disposal: kept,
// cleared to transparent, or restored to the canvas as it was before the frame.
class GifImageSource final : public AnimatedImageSource {
public:
    // How a frame leaves the canvas for the next one (the GIF disposal methods).
    enum class Disposal { keep, clearToBackground, restorePrevious };

    static std::unique_ptr<GifImageSource> fromBytes(const QByteArray& bytes);

    // Shares the frames read from the file; composites on a canvas of its own.
    std::unique_ptr<AnimatedImageSource> clone() const override;
    int frameCount() const override { return int(m_frames->size()); }
    QSize canvasSize() const override { return m_canvasSize; }
    std::optional<FrameProperties> frameProperties(int index) const override;
    QImage image(int index) override;

    Disposal disposal(int index) const { return m_frames->at(std::size_t(index)).disposal; }

private:
    struct Frame {
        QRect rect;
        std::vector<std::uint8_t> indices;  // rect.width() × rect.height(), rows top to bottom
        std::vector<QRgb> colours;          // the frame's colour table, premultiplied
        int transparentIndex = -1;
        Disposal disposal = Disposal::keep;
        bool hasControlBlock = false;
        int delayHundredths = 0;
    };

    GifImageSource() = default;
    void resetCanvas();
    void drawFrame(const Frame& frame);

    QSize m_canvasSize;
    // Read once from the file and never changed after, so clones on other threads share them.
    std::shared_ptr<const std::vector<Frame>> m_frames;
    // The compositing state: the canvas after frame m_next − 1 has been shown and disposed of.
    QImage m_canvas;
    int m_next = 0;
};
