#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

// What the document importer made of one file: its name and type, its size on disk and its text,
// cut to the character budget. Compared field by field.
struct ExtractedDocument {
    QString filename;       // the file's last path component
    QString fileExtension;  // the lower-case extension
    qint64 fileSizeBytes = 0;
    QString text;
    bool wasTruncated = false;

    friend bool operator==(const ExtractedDocument&, const ExtractedDocument&) = default;
};
