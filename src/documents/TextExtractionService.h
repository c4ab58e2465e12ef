#pragma once

// Reads the text of plain-text, Markdown and RTF documents for the document importer.
class TextExtractionService {
public:
    TextExtractionService();
};
