#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <memory>
#include <optional>

// An open animated image: its frame count, each frame's delay properties and each frame composited
// onto the full canvas as premultiplied ARGB32. GIF files are read with giflib, which gives every
// frame's exact delay and disposal; other formats go through Qt's image readers where a plugin is
// present. One source is used by one thread at a time; parallel decoders take a clone each, which
// shares what the source read from the file instead of reading it again.
class AnimatedImageSource {
public:
    // The container whose metadata carries a frame's delay.
    enum class Container { gif, webp, png, none };

    // A frame's delay metadata, in seconds, as its container states it: `unclampedDelay` is the
    // exact stored value, `plainDelay` the value clamped the customary way (GIF delays under 0.02
    // seconds read as 0.1).
    struct FrameProperties {
        Container container = Container::none;
        std::optional<double> unclampedDelay;
        std::optional<double> plainDelay;
    };

    // The largest canvas accepted in either direction, the most decoded index bytes held for one
    // file, and the most bytes its frames take once composited (every frame is a full canvas of
    // 4-byte pixels, however small its own raster): larger files are cut at the frame that would pass
    // a limit.
    static constexpr int maximumSide = 4096;
    static constexpr qint64 maximumRasterBytes = qint64(256) << 20;
    static constexpr qint64 maximumCompositedBytes = qint64(256) << 20;

    virtual ~AnimatedImageSource() = default;

    // Opens the file at `path`; nothing when it cannot be read or holds no frame.
    static std::unique_ptr<AnimatedImageSource> open(const QString& path);
    // Opens an image held in memory; nothing when it holds no frame.
    static std::unique_ptr<AnimatedImageSource> fromBytes(const QByteArray& bytes);

    // Another source over what this one read, with reading state of its own, for another thread:
    // the file is not read or decoded again.
    virtual std::unique_ptr<AnimatedImageSource> clone() const = 0;

    virtual int frameCount() const = 0;
    virtual QSize canvasSize() const = 0;
    // The delay metadata of frame `index`; nothing when the frame has none.
    virtual std::optional<FrameProperties> frameProperties(int index) const = 0;
    // Frame `index` composited as it shows; a null image when it cannot be made. Asking in
    // ascending order is cheapest: a GIF frame is composited from the frames before it.
    virtual QImage image(int index) = 0;
};
