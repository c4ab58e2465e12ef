#pragma once

#include "chat/AttachmentImporting.h"

class DocumentImporting;

// Documents through the application's document importer: its extracted text becomes an attachment
// with a new id. The importer must outlive this object.
class ServiceAttachmentImporting final : public AttachmentImporting {
public:
    explicit ServiceAttachmentImporting(const DocumentImporting& importer);

    ImportedAttachment importDocument(const QString& path, qint64 characterLimit, std::stop_token stop) override;

private:
    const DocumentImporting* m_importer;
};
