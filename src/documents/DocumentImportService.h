#pragma once

#include "documents/DocumentImporting.h"
#include "documents/PDFExtracting.h"
#include "documents/TextExtracting.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <memory>

// The application's document importer: the file's type is checked against the supported
// extensions and its size against the largest size before anything is read; PDF text comes from
// its PDF extractor, plain text, Markdown and RTF from its text extractor; the text is then cut to
// the character budget. Holds nothing but its extractors and the size limit, so any thread may use
// it, several at once.
class DocumentImportService final : public DocumentImporting {
public:
    // The largest file the application imports: 20 MiB.
    static constexpr qint64 defaultMaxFileSizeBytes = 20 * 1024 * 1024;

    DocumentImportService(std::unique_ptr<PDFExtracting> pdfExtractor, std::unique_ptr<TextExtracting> textExtractor,
                          qint64 maxFileSizeBytes);

    qint64 maxFileSizeBytes() const { return m_maxFileSizeBytes; }

    ExtractedDocument importDocument(const QString& path, qint64 characterBudget,
                                     std::stop_token stop) const override;

    // A text cut to a character budget, and whether it was cut.
    struct Truncation {
        QString text;
        bool wasTruncated = false;
        friend bool operator==(const Truncation&, const Truncation&) = default;
    };
    // The text trimmed of white space and line breaks at both ends; when it has more than
    // `characterBudget` characters (as the user sees them; a negative budget counts as 0), its
    // first `characterBudget` characters, shortened to the last blank line or, failing that, the
    // last ". " in their final fifth.
    static Truncation truncate(const QString& text, qint64 characterBudget);

    // Whether the file's extension names an image type that can be attached: PNG, JPEG, TIFF, GIF,
    // HEIC, WebP or BMP. Image files never go through importDocument.
    static bool isImageFile(const QString& path);

private:
    std::unique_ptr<PDFExtracting> m_pdfExtractor;
    std::unique_ptr<TextExtracting> m_textExtractor;
    qint64 m_maxFileSizeBytes;
};
