/*
 * Turns a file's path into an ExtractedDocument and cuts its text to a budget. Checks on the path
 * and the file's attributes run first, each throwing its own DocumentError; an extractor then
 * yields the text, which truncate shortens before the result is filled in. Budgets count grapheme
 * clusters while QString positions count UTF-16 units, so the helpers at the top convert between
 * the two.
 */
#include "documents/DocumentImportService.h"

#include "app/DocumentError.h"
#include "support/Cancellation.h"
#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The position in `text` after its first `count` characters as the user sees them, or nothing
// when it has fewer.
std::optional<qsizetype> positionAfterCharacters(const QString& text, qint64 count)
{
    if (count <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 seen = 0;
    // An "e" followed by a combining accent is one step here but two QChars, so a count of 1 gives
    // position 2. A cut at a returned position never splits such a pair.
    while (finder.toNextBoundary() > 0) {
        if (++seen == count)
            return finder.position();
    }
    return std::nullopt;
}

qint64 characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

}  // namespace

// Takes ownership of both extractors. Neither may be null, since importDocument calls them
// unchecked.
DocumentImportService::DocumentImportService(std::unique_ptr<PDFExtracting> pdfExtractor,
                                             std::unique_ptr<TextExtracting> textExtractor, qint64 maxFileSizeBytes)
    : m_pdfExtractor(std::move(pdfExtractor)),
      m_textExtractor(std::move(textExtractor)),
      m_maxFileSizeBytes(maxFileSizeBytes)
{
}

ExtractedDocument DocumentImportService::importDocument(const QString& path, qint64 characterBudget,
                                                        std::stop_token stop) const
{
    const QFileInfo info(path);
    // A folder has no type of file to name: it is told as what it is, whatever its name ends in.
    if (info.isDir())
        throw DocumentError::folder();
    // Lower case lets "Report.PDF" pass, and the choice of extractor below relies on it.
    const QString extension = info.suffix().toLower();
    if (!Constants::supportedDocumentExtensions().contains(extension)) {
        Log::documents().info(u"Rejected unsupported file type: %1", Log::pub(extension));
        throw DocumentError::unsupportedType(extension.isEmpty() ? u"unknown"_s : extension);
    }
    // The size comes from the file's attributes (64 bits), before the file is opened.
    if (!info.exists() || !info.isFile())
        throw DocumentError::unreadable();
    const qint64 size = info.size();
    if (size < 0)
        throw DocumentError::unreadable();
    // A file of exactly the limit is accepted.
    if (size > m_maxFileSizeBytes) {
        Log::documents().info(u"Rejected oversized file (%1 bytes)", Log::pub(QString::number(size)));
        throw DocumentError::fileTooLarge(size, m_maxFileSizeBytes);
    }
    throwIfStopRequested(stop);
    // Every supported extension other than "pdf" goes to the text extractor, so one added to the
    // constants ends up there too.
    const QString text = extension == u"pdf"_s ? m_pdfExtractor->extract(path, stop)
                                               : m_textExtractor->extract(path, stop);
    // A stop requested late in the extraction still ends in an exception, not in a document.
    throwIfStopRequested(stop);
    Truncation cut = truncate(text, characterBudget);
    // The count has to be taken before cut.text is moved from below.
    Log::documents().info(u"Imported document (%1 characters, truncated: %2)",
                          Log::pub(QString::number(characterCount(cut.text))), cut.wasTruncated);

    ExtractedDocument document;
    document.filename = info.fileName();
    document.fileExtension = extension;
    document.fileSizeBytes = size;
    document.text = std::move(cut.text);
    document.wasTruncated = cut.wasTruncated;
    return document;
}

DocumentImportService::Truncation DocumentImportService::truncate(const QString& text, qint64 characterBudget)
{
    const qint64 budget = std::max<qint64>(0, characterBudget);
    const QString trimmed = text.trimmed();
    const std::optional<qsizetype> end = positionAfterCharacters(trimmed, budget);
    // An end equal to the size means the text fits the budget exactly, so it is not marked as cut.
    if (!end || *end >= trimmed.size())
        return {trimmed, false};

    const QString prefix = trimmed.left(*end);
    // The final fifth of the budget is where a cut at a blank line or a sentence's end may happen.
    const auto tailCharacters = static_cast<qint64>(double(budget) * 0.8);
    // With a budget of 10 the tail starts after 8 characters. It is a position in the prefix,
    // comparable with the indexes found below; a search that finds nothing gives -1 and fails
    // either test.
    const qsizetype tailStart = positionAfterCharacters(prefix, tailCharacters).value_or(prefix.size());

    const qsizetype blankLine = prefix.lastIndexOf(u"\n\n"_s);
    if (blankLine >= tailStart)
        return {prefix.left(blankLine), true};
    const qsizetype sentenceEnd = prefix.lastIndexOf(u". "_s);
    // The full stop and its space are kept: at a budget of 10, "One. Two. Three" has its last ". "
    // at 8 and becomes "One. Two. ".
    if (sentenceEnd >= tailStart)
        return {prefix.left(sentenceEnd + 2), true};
    return {prefix, true};
}

bool DocumentImportService::isImageFile(const QString& path)
{
    static const QSet<QString> extensions{u"png"_s,  u"jpg"_s,  u"jpeg"_s, u"jpe"_s,  u"tif"_s, u"tiff"_s,
                                          u"gif"_s,  u"heic"_s, u"heif"_s, u"webp"_s, u"bmp"_s};
    // Goes by the name alone; the file need not exist.
    return extensions.contains(QFileInfo(path).suffix().toLower());
}
