/*
 * Adapts the document importer to the chat's attachment interface by moving its result, field by
 * field, into a new attachment.
 */
#include "chat/ServiceAttachmentImporting.h"

#include "documents/DocumentImporting.h"

#include <QtCore/QUuid>

ServiceAttachmentImporting::ServiceAttachmentImporting(const DocumentImporting& importer) : m_importer(&importer) {}

ImportedAttachment ServiceAttachmentImporting::importDocument(const QString& path, qint64 characterLimit,
                                                              std::stop_token stop)
{
    // An exception from the importer passes through to the caller before any attachment exists.
    ExtractedDocument document = m_importer->importDocument(path, characterLimit, std::move(stop));
    ImportedAttachment attachment;
    // The id belongs to the import, not the file: importing one path twice gives two ids.
    attachment.id = QUuid::createUuid();
    attachment.filename = std::move(document.filename);
    attachment.fileExtension = std::move(document.fileExtension);
    attachment.fileSizeBytes = document.fileSizeBytes;
    attachment.text = std::move(document.text);
    attachment.wasTruncated = document.wasTruncated;
    return attachment;
}
