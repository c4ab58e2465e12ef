/*
 * Turns image bytes into an AnimatedImageSource, choosing the reader by the first six bytes: a GIF
 * signature goes to GifImageSource, anything else to Qt's image plugins. Opening by path reads the
 * whole file and then takes the same route as bytes in memory. The plugin reader decodes its
 * frames up front, so later calls are list lookups and clones are cheap copies.
 */
#include "companion/AnimatedImageSource.h"

#include "companion/GifImageSource.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>

namespace {

// Formats other than GIF, through Qt's image plugins: the frames are read once, in order, with the
// delay the plugin reports for each.
class ReaderImageSource final : public AnimatedImageSource {
public:
    static std::unique_ptr<ReaderImageSource> fromBytes(const QByteArray& bytes)
    {
        // QBuffer wants a non-const array. The buffer and reader end with this function, which
        // works because the frames are decoded before it returns.
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QByteArray format = reader.format().toLower();
        auto source = std::unique_ptr<ReaderImageSource>(new ReaderImageSource());
        source->m_container = format == "webp" ? Container::webp : format == "png" ? Container::png : Container::none;
        // A stated size is checked before any pixels are decoded. Some formats cannot state one,
        // so each frame is measured again below.
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > maximumSide || size.height() > maximumSide))
            return nullptr;
        while (source->m_frames.size() < 4096) {
            QImage frame = reader.read();
            // A damaged frame ends the reading but keeps the frames before it.
            if (frame.isNull() || frame.width() > maximumSide || frame.height() > maximumSide)
                break;
            source->m_frames.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            // Appended together with the frame, so one index serves both lists.
            source->m_delays.push_back(reader.nextImageDelay());
            if (!reader.supportsAnimation() || !reader.canRead())
                break;
        }
        if (source->m_frames.isEmpty())
            return nullptr;
        return source;
    }

    // The frames are decoded already; a clone shares their pixels.
    std::unique_ptr<AnimatedImageSource> clone() const override
    {
        return std::unique_ptr<ReaderImageSource>(new ReaderImageSource(*this));
    }
    int frameCount() const override { return int(m_frames.size()); }
    // Relies on fromBytes refusing a source without frames.
    QSize canvasSize() const override { return m_frames.first().size(); }
    std::optional<FrameProperties> frameProperties(int index) const override
    {
        if (index < 0 || index >= frameCount() || m_container == Container::none)
            return std::nullopt;
        FrameProperties properties;
        properties.container = m_container;
        // The plugin reports milliseconds, so 40 becomes 0.04. Zero or less leaves the delay
        // unset.
        if (m_delays[index] > 0)
            properties.unclampedDelay = m_delays[index] / 1000.0;
        return properties;
    }
    QImage image(int index) override { return index >= 0 && index < frameCount() ? m_frames[index] : QImage(); }

private:
    ReaderImageSource() = default;
    ReaderImageSource(const ReaderImageSource&) = default;
    Container m_container = Container::none;
    QList<QImage> m_frames;
    QList<int> m_delays;
};

}  // namespace

std::unique_ptr<AnimatedImageSource> AnimatedImageSource::open(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return fromBytes(file.readAll());
}

std::unique_ptr<AnimatedImageSource> AnimatedImageSource::fromBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return GifImageSource::fromBytes(bytes);
    return ReaderImageSource::fromBytes(bytes);
}
