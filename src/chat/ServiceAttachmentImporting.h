#pragma once

#include "chat/AttachmentImporting.h"

// Documents through the application's document importer, which extracts no text yet: every
// document is refused as a type it cannot read.
class ServiceAttachmentImporting final : public AttachmentImporting {
public:
    ImportedAttachment importDocument(const QString& path, qint64 characterLimit) override;
};
