#pragma once

#include "chat/ImportedAttachment.h"

#include <QtCore/QString>

// Turns a document the user attached into an attachment: its text, cut to a character limit.
// Called on the main thread; throws DocumentError when the file cannot be imported.
class AttachmentImporting {
public:
    virtual ~AttachmentImporting() = default;

    virtual ImportedAttachment importDocument(const QString& path, qint64 characterLimit) = 0;

protected:
    AttachmentImporting() = default;
    AttachmentImporting(const AttachmentImporting&) = default;
    AttachmentImporting& operator=(const AttachmentImporting&) = default;
};
