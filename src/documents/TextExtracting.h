#pragma once

#include <QtCore/QString>

#include <stop_token>

// Reads the text of plain-text, Markdown and RTF documents for the document importer.
class TextExtracting {
public:
    virtual ~TextExtracting() = default;

    // The document's text. Throws DocumentError, or CancelledError when `stop` asks to end. Safe to
    // call on a worker thread.
    virtual QString extract(const QString& path, std::stop_token stop) const = 0;

protected:
    TextExtracting() = default;
    TextExtracting(const TextExtracting&) = default;
    TextExtracting& operator=(const TextExtracting&) = default;
};
