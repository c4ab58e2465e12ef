#pragma once

#include "support/Task.h"

#include <QtCore/QByteArray>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <optional>

// The picture of an image attachment in the composer's chip: 36 points square with rounded
// corners. The image is decoded once per attachment, off the main thread, into a small square
// picture; until that is ready, or when the data does not decode, a faint grey square stands in.
class AttachmentThumbnail final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 36;
    // The decoded picture's side in pixels: twice the shown size, sharp on a high-density screen.
    static constexpr int pictureSide = 72;

    explicit AttachmentThumbnail(QWidget* parent = nullptr);
    ~AttachmentThumbnail() override;

    // Shows the attachment `id` with image `bytes`; a new id starts a new decoding, the same id keeps
    // what was decoded.
    void setImage(const QUuid& id, const QByteArray& bytes);
    const QUuid& imageID() const { return m_id; }
    // The picture made from the data, once ready.
    const std::optional<QImage>& decoded() const { return m_decoded; }

    // `bytes` decoded and cut to a pictureSide square that the whole image's middle fills (the
    // proportions kept); nothing when it does not decode. Takes time: call it off the main thread.
    static std::optional<QImage> makeThumbnail(const QByteArray& bytes);

    QSize sizeHint() const override { return {side, side}; }

Q_SIGNALS:
    // The decoding for the shown id ended (with a picture or without).
    void decodingFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUuid m_id;
    std::optional<QImage> m_decoded;
    Task m_decoding;
};
