#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

class QImage;

// A document, image, clipboard text or screen text ready to go with the next message. Compared
// field by field.
struct ImportedAttachment {
    QUuid id;
    QString filename;       // the file's last path component, or a fixed display name
    QString fileExtension;  // a document's lower-case extension; "image", "clipboard" or "screen"
    qint64 fileSizeBytes = 0;
    QString text;  // the extracted, possibly cut, text; empty for an image
    bool wasTruncated = false;
    std::optional<QByteArray> imageData;  // JPEG bytes of an image

    static QString clipboardExtension();
    static QString screenExtension();

    bool isImage() const { return imageData.has_value(); }
    // The number of characters of `text` as the user sees them (grapheme clusters), as the
    // document's record keeps it.
    qint64 characterCount() const;

    // The longest side, in pixels, of an image that goes with a message.
    static constexpr int largestImageSide = 1568;
    // Whether the file's extension names an image type that can be attached (PNG, JPEG, TIFF, GIF,
    // HEIC, WebP, BMP).
    static bool isImageFile(const QString& path);
    // JPEG bytes of `image` scaled down so that its longer side is at most largestImageSide, at
    // most 5 MiB (quality 80, stepped down up to three times); nothing when it cannot be encoded.
    static std::optional<QByteArray> jpegData(const QImage& image);
    // An image attachment with a new id, named `name`; nothing when the image cannot be prepared.
    // Scaling and encoding take time: call it off the main thread.
    static std::optional<ImportedAttachment> image(const QImage& image, const QString& name);

    // A text attachment with a new id whose text is `text` cut to `characterLimit` characters as
    // the user sees them; its size is the UTF-8 length of the kept text.
    static ImportedAttachment fromText(const QString& text, qint64 characterLimit, const QString& filename,
                                       const QString& fileExtension);

    // How the attachment goes to the model: for an image a notice that it comes with the message;
    // otherwise its text (with a note when it was cut) wrapped as untrusted content under a label
    // that says where it comes from.
    QString promptText() const;

    friend bool operator==(const ImportedAttachment&, const ImportedAttachment&) = default;
};
