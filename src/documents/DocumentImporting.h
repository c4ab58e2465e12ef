#pragma once

#include "documents/ExtractedDocument.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <stop_token>

// Turns a file the user attached into text that goes with a message. The chat session controller
// holds the application's importer through this interface.
class DocumentImporting {
public:
    virtual ~DocumentImporting() = default;

    // Imports the document at `path`: its type and size are checked before it is read, its text is
    // extracted and cut to `characterBudget` characters. Throws DocumentError, or CancelledError
    // when `stop` asks a long extraction to end. Safe to call on a worker thread, several at once.
    virtual ExtractedDocument importDocument(const QString& path, qint64 characterBudget,
                                             std::stop_token stop) const = 0;

protected:
    DocumentImporting() = default;
    DocumentImporting(const DocumentImporting&) = default;
    DocumentImporting& operator=(const DocumentImporting&) = default;
};
