#include "privatecloud/VeniceMeasurementLists.h"

#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

using namespace Qt::StringLiterals;

QString VeniceMeasurementLists::legacyUnsignedListName() { return u"venice-measurements.json"_s; }

bool VeniceMeasurementLists::removeLegacyUnsignedList(const QString& folder)
{
    const QString path = QDir(folder).filePath(legacyUnsignedListName());
    if (!QFile::exists(path) || !QFile::remove(path))
        return false;
    Log::app().notice(u"Removed the unsigned server list an older build read; Zaravel's signed list replaced it");
    return true;
}
