#pragma once

#include <QtCore/QString>

// The lists of accepted private-cloud servers.
class VeniceMeasurementLists {
public:
    // The unsigned server list older builds kept.
    static QString legacyUnsignedListName();

    // Removes the unsigned list from `folder` without reading it; true when a file was removed.
    // An absent file or a failed removal gives false and logs nothing.
    static bool removeLegacyUnsignedList(const QString& folder);
};
