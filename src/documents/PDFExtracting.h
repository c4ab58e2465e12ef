#pragma once

#include <QtCore/QString>

#include <stop_token>

// Reads the text of a PDF document for the document importer.
class PDFExtracting {
public:
    virtual ~PDFExtracting() = default;

    // The document's text. Throws DocumentError, or CancelledError when `stop` asks to end. Safe to
    // call on a worker thread.
    virtual QString extract(const QString& path, std::stop_token stop) const = 0;

protected:
    PDFExtracting() = default;
    PDFExtracting(const PDFExtracting&) = default;
    PDFExtracting& operator=(const PDFExtracting&) = default;
};
