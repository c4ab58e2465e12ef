#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QRect>
#include <QtGui/QRgb>

#include <cstdint>
#include <optional>
#include <vector>

// Small GIF files written with giflib's encoder, frame by frame, for the decoder's tests.
namespace GifFixture {

// The palette of every fixture: 0 black, 1 red, 2 green, 3 blue.
inline constexpr QRgb palette[] = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};

struct Frame {
    QRect rect;
    std::vector<std::uint8_t> indices;  // rect.width() × rect.height(), rows top to bottom
    std::optional<int> delayHundredths;  // no graphic control block when absent
    int disposal = 0;                    // 0 unspecified, 1 keep, 2 background, 3 previous
    int transparentIndex = -1;
    bool interlaced = false;
};

// A frame of one colour index.
Frame filled(QRect rect, std::uint8_t index, std::optional<int> delay = 10, int disposal = 1, int transparent = -1);

QByteArray write(int width, int height, const std::vector<Frame>& frames);

}  // namespace GifFixture
