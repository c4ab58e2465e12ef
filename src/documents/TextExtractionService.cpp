/*
 * Turns a document file into text: the suffix picks the road, the bytes are read whole under a
 * size limit, and then either the RTF reader or a chain of decoders makes the text. A stop request
 * is looked at once, between reading and decoding. An empty plain-text file gives empty text,
 * while an empty RTF file fails for want of a header.
 */
#include "documents/TextExtractionService.h"

#include "app/DocumentError.h"
#include "documents/RTFTextReader.h"
#include "support/Cancellation.h"
#include "support/Log.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// The file's bytes, at most TextExtractionService::largestReadBytes of them; nothing when the file
// cannot be opened or read.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size > TextExtractionService::largestReadBytes)
        throw DocumentError::fileTooLarge(size, TextExtractionService::largestReadBytes);
    // One byte past the limit is asked for, so that a file that grew after the size check shows
    // itself below instead of being cut off silently.
    QByteArray bytes = file.read(TextExtractionService::largestReadBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (bytes.size() > TextExtractionService::largestReadBytes)
        throw DocumentError::fileTooLarge(bytes.size(), TextExtractionService::largestReadBytes);
    return bytes;
}

std::optional<QString> decodeStrictly(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of being held
    // back for a next call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

TextExtractionService::TextExtractionService() = default;

QString TextExtractionService::decodePlainText(const QByteArray& bytes)
{
    const QByteArrayView view(bytes);
    if (view.startsWith("\xFF\xFE") || view.startsWith("\xFE\xFF")) {
        const auto encoding = view.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        // UTF-16 comes in pairs of bytes; an odd count is not UTF-16 whatever its first bytes.
        if (view.size() % 2 == 0) {
            if (std::optional<QString> text = decodeStrictly(view.sliced(2), encoding))
                return *text;
        }
    }
    // Failed UTF-16 also lands here: FF FE 41 has an odd count, FF is never valid UTF-8, so
    // Latin-1 gives three characters.
    if (std::optional<QString> text = decodeStrictly(view, QStringConverter::Utf8))
        return *text;
    // Every byte is a character of ISO Latin-1, so this never fails.
    return QString::fromLatin1(bytes);
}

QString TextExtractionService::extract(const QString& path, std::stop_token stop) const
{
    const bool rtf = QFileInfo(path).suffix().toLower() == u"rtf"_s;
    const std::optional<QByteArray> bytes = readFile(path);
    // Asked before the result is looked at, so a cancel wins over a failed open or read.
    throwIfStopRequested(stop);
    if (rtf) {
        if (!bytes)
            throw DocumentError::extractionFailed();
        std::optional<QString> text = RTFTextReader::plainText(*bytes);
        if (!text) {
            Log::documents().info(u"File is not readable as RTF");
            throw DocumentError::extractionFailed();
        }
        return *text;
    }
    if (!bytes)
        throw DocumentError::unreadable();
    return decodePlainText(*bytes);
}
