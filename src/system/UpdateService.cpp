#include "system/UpdateService.h"

#include "support/Log.h"

UpdateService::UpdateService(SettingsRepository& defaults, bool startingUpdater, QObject* parent)
    : QObject(parent), m_defaults(&defaults)
{
    if (startingUpdater)
        Log::app().info(u"Updates are not configured in this build; the updater does not start");
}
