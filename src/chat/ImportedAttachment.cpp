#include "chat/ImportedAttachment.h"

#include "agent/UntrustedContent.h"
#include "providers/TextLimits.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

qint64 ImportedAttachment::characterCount() const { return TextLimits::characterCount(text); }

QString ImportedAttachment::clipboardExtension() { return u"clipboard"_s; }
QString ImportedAttachment::screenExtension() { return u"screen"_s; }

ImportedAttachment ImportedAttachment::fromText(const QString& text, qint64 characterLimit, const QString& filename,
                                                const QString& fileExtension)
{
    // Cut at a grapheme boundary, so that no character the user sees is split.
    qsizetype end = text.size();
    bool cut = false;
    if (characterLimit <= 0) {
        end = 0;
        cut = !text.isEmpty();
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qint64 count = 0;
        while (finder.toNextBoundary() > 0) {
            if (++count == characterLimit) {
                end = finder.position();
                cut = end < text.size();
                break;
            }
        }
    }
    ImportedAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.filename = filename;
    attachment.fileExtension = fileExtension;
    attachment.text = text.left(end);
    attachment.fileSizeBytes = attachment.text.toUtf8().size();
    attachment.wasTruncated = cut;
    return attachment;
}

QString ImportedAttachment::promptText() const
{
    if (isImage()) {
        // The file's name is outside text: on one line, so that it cannot forge lines of the prompt.
        QString name;
        name.reserve(filename.size());
        for (const QChar c : filename) {
            if (c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line
                && c.category() != QChar::Separator_Paragraph)
                name.append(c);
        }
        return u"The user attached an image (\u201c"_s + name
            + u"\u201d). It is included with this message \u2014 look at it directly."_s;
    }
    QString content = text;
    if (wasTruncated)
        content += u"\n[truncated to fit size limits]"_s;
    QString label;
    if (fileExtension == screenExtension())
        label = u"the user's screen"_s;
    else if (fileExtension == clipboardExtension())
        label = u"the user's clipboard"_s;
    else
        label = u"the document \u201c"_s + filename + u"\u201d"_s;
    return wrapUntrustedContent(content, label);
}

bool ImportedAttachment::isImageFile(const QString& path)
{
    static const QSet<QString> extensions{u"png"_s,  u"jpg"_s,  u"jpeg"_s, u"jpe"_s,  u"tif"_s, u"tiff"_s,
                                          u"gif"_s,  u"heic"_s, u"heif"_s, u"webp"_s, u"bmp"_s};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

std::optional<QByteArray> ImportedAttachment::jpegData(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QImage scaled = image;
    const int longer = std::max(image.width(), image.height());
    if (longer > largestImageSide) {
        const double scale = double(largestImageSide) / double(longer);
        // A very long, thin image keeps at least one pixel across: a side scaled to 0 cannot be encoded.
        scaled = image.scaled(std::max(1, int(image.width() * scale)), std::max(1, int(image.height() * scale)),
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG has no alpha: transparent parts go on white rather than black.
    if (scaled.hasAlphaChannel()) {
        QImage flat(scaled.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, scaled);
        painter.end();
        scaled = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG", 80) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<ImportedAttachment> ImportedAttachment::image(const QImage& image, const QString& name)
{
    const std::optional<QByteArray> bytes = jpegData(image);
    if (!bytes)
        return std::nullopt;
    ImportedAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.filename = name;
    attachment.fileExtension = u"image"_s;
    attachment.fileSizeBytes = bytes->size();
    attachment.imageData = bytes;
    return attachment;
}
