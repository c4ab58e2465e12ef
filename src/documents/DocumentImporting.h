#pragma once

// Turns a file the user attached into text that goes with a message. The chat session controller
// holds the application's importer through this interface.
class DocumentImporting {
public:
    virtual ~DocumentImporting() = default;

protected:
    DocumentImporting() = default;
    DocumentImporting(const DocumentImporting&) = default;
    DocumentImporting& operator=(const DocumentImporting&) = default;
};
