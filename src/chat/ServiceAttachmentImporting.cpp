#include "chat/ServiceAttachmentImporting.h"

#include "app/DocumentError.h"

#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

ImportedAttachment ServiceAttachmentImporting::importDocument(const QString& path, qint64)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    throw DocumentError::unsupportedType(extension.isEmpty() ? u"unknown"_s : extension);
}
