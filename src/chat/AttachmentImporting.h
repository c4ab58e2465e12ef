#pragma once

#include "chat/ImportedAttachment.h"

#include <QtCore/QString>

#include <stop_token>

// Turns a document the user attached into an attachment: its text, cut to a character limit.
// Called on a worker thread; throws DocumentError when the file cannot be imported, and
// CancelledError when `stop` asks a long import to end.
class AttachmentImporting {
public:
    virtual ~AttachmentImporting() = default;

    virtual ImportedAttachment importDocument(const QString& path, qint64 characterLimit, std::stop_token stop) = 0;

protected:
    AttachmentImporting() = default;
    AttachmentImporting(const AttachmentImporting&) = default;
    AttachmentImporting& operator=(const AttachmentImporting&) = default;
};
