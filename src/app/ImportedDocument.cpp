/*
 * Keeps the record of an attachment, holding its file name only in sealed form: the name is sealed
 * on the way in and opened again at each read. A rename emits the changed field, so that whoever
 * tracks the record can tell it needs writing. The sealer is kept as a plain pointer and not
 * owned, so it must outlive the record.
 */
#include "app/ImportedDocument.h"

#include "app/TextSealer.h"

using namespace Qt::StringLiterals;

QString ImportedDocument::imageExtension() { return u"image"_s; }

ImportedDocument::ImportedDocument(const TextSealer& sealer, QUuid id, const QString& filename, QString fileExtension,
                                   qint64 fileSizeBytes, qint64 extractedCharacterCount, bool wasTruncated,
                                   QDateTime importedAt, QObject* parent)
    : QObject(parent), m_sealer(&sealer)
{
    m_stored.id = id;
    m_stored.sealedFilename = sealer.seal(filename).value_or(QString());
    m_stored.fileExtension = std::move(fileExtension);
    m_stored.fileSizeBytes = fileSizeBytes;
    m_stored.extractedCharacterCount = extractedCharacterCount;
    m_stored.wasTruncated = wasTruncated;
    m_stored.importedAt = std::move(importedAt);
}

// Takes a row as it was stored: its name is already sealed and must not be sealed again.
ImportedDocument::ImportedDocument(const TextSealer& sealer, Stored stored, QObject* parent)
    : QObject(parent), m_sealer(&sealer), m_stored(std::move(stored))
{
}

QString ImportedDocument::filename() const { return m_sealer->open(m_stored.sealedFilename); }

void ImportedDocument::setFilename(const QString& filename)
{
    const std::optional<QString> sealed = m_sealer->seal(filename);
    // When sealing fails the old name stays and no change is signalled.
    if (!sealed)
        return;
    m_stored.sealedFilename = *sealed;
    Q_EMIT changed(Field::sealedFilename);
}
