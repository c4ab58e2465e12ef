/*
 * Shows one attachment's picture, decoded in a background task and painted through a rounded clip.
 * setImage() drops the old picture and starts makeThumbnail(); its outcome comes back with the id
 * it was started for, fills m_decoded if that id is still shown, and repaints. paintEvent() draws
 * whatever m_decoded holds at that moment.
 */
#include "ui/chat/AttachmentThumbnail.h"

#include "ui/style/DesignTokens.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace {
constexpr double cornerRadius = 6;
}

AttachmentThumbnail::AttachmentThumbnail(QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

AttachmentThumbnail::~AttachmentThumbnail() { m_decoding.cancel(); }

void AttachmentThumbnail::setImage(const QUuid& id, const QByteArray& bytes)
{
    // Only the id is compared: other bytes under the same id are not decoded.
    if (id == m_id && m_decoding.isValid())
        return;
    m_decoding.cancel();
    m_id = id;
    m_decoded.reset();
    update();
    // The task works on its own copy of the byte array and touches no member of the widget.
    m_decoding = Task::start(
        this, [bytes](std::stop_token) { return makeThumbnail(bytes); },
        [this, id](TaskOutcome<std::optional<QImage>> outcome) {
            if (id != m_id)
                return;  // another attachment is shown by now
            if (outcome.succeeded())
                m_decoded = std::move(outcome.value());
            update();
            Q_EMIT decodingFinished();
        });
}

std::optional<QImage> AttachmentThumbnail::makeThumbnail(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Decode no larger than needed: the shorter side just covers the square.
        const double scale = std::max(double(pictureSide) / full.width(), double(pictureSide) / full.height());
        // An image of 4000 x 3000 gives a scale of 0.024 and is read at 96 x 72. Smaller images
        // are not enlarged here, and rounding up keeps both sides at 72 or more.
        if (scale < 1)
            reader.setScaledSize(QSize(std::max(pictureSide, int(std::ceil(full.width() * scale))),
                                       std::max(pictureSide, int(std::ceil(full.height() * scale)))));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    const QImage covering = image.scaled(pictureSide, pictureSide, Qt::KeepAspectRatioByExpanding,
                                         Qt::SmoothTransformation);
    // Continuing the example, 96 x 72 is cut from x = 12, which drops 12 columns on each side.
    const QRect middle((covering.width() - pictureSide) / 2, (covering.height() - pictureSide) / 2, pictureSide,
                       pictureSide);
    return covering.copy(middle).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void AttachmentThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, side, side), cornerRadius, cornerRadius);
    if (!m_decoded) {
        painter.fillPath(shape, DesignTokens::withOpacity(DesignTokens::secondary(palette()), 0.15));
        return;
    }
    painter.setClipPath(shape);
    painter.drawImage(QRectF(0, 0, side, side), *m_decoded);
}
