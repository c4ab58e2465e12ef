#pragma once

// Reads the text of PDF documents for the document importer.
class PDFExtractionService {
public:
    PDFExtractionService();
};
