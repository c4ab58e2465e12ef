#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QUuid>

class TextSealer;

// The record of a file or image sent with a message. Its id is the message's attachment id; no
// stored relationship links the two, so deleting a message leaves the record in place.
class ImportedDocument final : public QObject {
    Q_OBJECT

public:
    enum class Field { id, sealedFilename, fileExtension, fileSizeBytes, extractedCharacterCount, wasTruncated, importedAt };
    Q_ENUM(Field)

    struct Stored {
        QUuid id;
        QString sealedFilename;
        QString fileExtension;
        qint64 fileSizeBytes = 0;
        qint64 extractedCharacterCount = 0;
        bool wasTruncated = false;
        QDateTime importedAt;
        bool operator==(const Stored&) const = default;
    };

    // The extension recorded for an image attachment.
    static QString imageExtension();

    // A new record; the file name is sealed, or the empty text when sealing yields nothing.
    ImportedDocument(const TextSealer& sealer, QUuid id, const QString& filename, QString fileExtension,
                     qint64 fileSizeBytes, qint64 extractedCharacterCount, bool wasTruncated, QDateTime importedAt,
                     QObject* parent = nullptr);
    ImportedDocument(const TextSealer& sealer, Stored stored, QObject* parent = nullptr);

    const Stored& stored() const { return m_stored; }
    QUuid id() const { return m_stored.id; }
    const QString& sealedFilename() const { return m_stored.sealedFilename; }
    const QString& fileExtension() const { return m_stored.fileExtension; }
    qint64 fileSizeBytes() const { return m_stored.fileSizeBytes; }
    qint64 extractedCharacterCount() const { return m_stored.extractedCharacterCount; }
    bool wasTruncated() const { return m_stored.wasTruncated; }
    const QDateTime& importedAt() const { return m_stored.importedAt; }

    QString filename() const;
    void setFilename(const QString& filename);

Q_SIGNALS:
    void changed(ImportedDocument::Field field);

private:
    const TextSealer* m_sealer;
    Stored m_stored;
};
