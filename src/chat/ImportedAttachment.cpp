/*
 * Builds attachments from text or images and produces the wording that stands for them in the
 * prompt. Both factories assign a new id and take the size from the bytes actually kept. Whether
 * imageData is set, not the extension, decides which wording is used: text goes out wrapped as
 * untrusted content, while an image yields only a notice and its bytes stay in imageData.
 */
#include "chat/ImportedAttachment.h"

#include "agent/UntrustedContent.h"
#include "documents/AttachmentImage.h"
#include "documents/DocumentImportService.h"
#include "support/TextLimits.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QImage>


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
    // Handled apart because the loop below stops only when its count, starting at 1, equals the
    // limit; with zero or less it would never match and the whole text would be kept.
    if (characterLimit <= 0) {
        end = 0;
        cut = !text.isEmpty();
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qint64 count = 0;
        // The finder returns -1 past the end, which ends the loop with the text uncut. For "abcd"
        // and a limit of 3, the third boundary sets end to 3 and cut to true; with a limit of 4,
        // end is 4 and cut stays false.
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
            // Line feed, carriage return and tab are control characters, but U+2028 and U+2029
            // have categories of their own and need their own tests. A name "a\nb" becomes "ab".
            if (c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line
                && c.category() != QChar::Separator_Paragraph)
                name.append(c);
        }
        return u"The user attached an image (\u201c"_s + name
            + u"\u201d). It is included with this message \u2014 look at it directly."_s;
    }
    // A copy, so the note about the cut reaches the prompt inside the wrapped content without
    // changing the stored text.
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

bool ImportedAttachment::isImageFile(const QString& path) { return DocumentImportService::isImageFile(path); }

std::optional<QByteArray> ImportedAttachment::jpegData(const QImage& image)
{
    return AttachmentImage::jpegAttachmentData(image);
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
    // Setting this is what makes isImage() true; text stays empty.
    attachment.imageData = bytes;
    return attachment;
}
