#pragma once

#include "documents/PDFExtracting.h"

// Reads the text of PDF documents with Poppler: the pages' texts in order, two line feeds between
// neighbours, trimmed. A document that cannot be opened, or that is locked with a password, is
// unreadable; one whose pages give no text (a scan) has no selectable text. Keeps nothing.
class PDFExtractionService final : public PDFExtracting {
public:
    PDFExtractionService();

    QString extract(const QString& path, std::stop_token stop) const override;
};
