#pragma once

#include "documents/DocumentImporting.h"
#include "documents/PDFExtractionService.h"
#include "documents/TextExtractionService.h"

#include <QtCore/QtGlobal>

#include <memory>

// The application's document importer: PDF text through its PDF extractor, plain text, Markdown and
// RTF through its text extractor, and files up to a largest size.
class DocumentImportService final : public DocumentImporting {
public:
    // The largest file the application imports: 20 MiB.
    static constexpr qint64 defaultMaxFileSizeBytes = 20 * 1024 * 1024;

    DocumentImportService(std::unique_ptr<PDFExtractionService> pdfExtractor,
                          std::unique_ptr<TextExtractionService> textExtractor, qint64 maxFileSizeBytes);

    qint64 maxFileSizeBytes() const { return m_maxFileSizeBytes; }

private:
    std::unique_ptr<PDFExtractionService> m_pdfExtractor;
    std::unique_ptr<TextExtractionService> m_textExtractor;
    qint64 m_maxFileSizeBytes;
};
