#include "documents/DocumentImportService.h"

DocumentImportService::DocumentImportService(std::unique_ptr<PDFExtractionService> pdfExtractor,
                                             std::unique_ptr<TextExtractionService> textExtractor,
                                             qint64 maxFileSizeBytes)
    : m_pdfExtractor(std::move(pdfExtractor)),
      m_textExtractor(std::move(textExtractor)),
      m_maxFileSizeBytes(maxFileSizeBytes)
{
}
