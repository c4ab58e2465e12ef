#pragma once

#include "documents/TextExtracting.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <optional>

// Reads the text of plain-text and Markdown files (UTF-16 with a byte-order mark, else UTF-8, else
// ISO Latin-1, unchanged and untrimmed) and of RTF files (their visible text, through
// RTFTextReader). Keeps nothing.
class TextExtractionService final : public TextExtracting {
public:
    // The most bytes read from one file; a file that grew past it since its size was checked is
    // refused as too large rather than read whole.
    static constexpr qint64 largestReadBytes = 20 * 1024 * 1024;

    TextExtractionService();

    QString extract(const QString& path, std::stop_token stop) const override;

    // Plain-text bytes as text: UTF-16 when they begin with its byte-order mark, else UTF-8 (a
    // UTF-8 byte-order mark is dropped), else ISO Latin-1.
    static QString decodePlainText(const QByteArray& bytes);
};
