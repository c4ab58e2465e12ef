#include "agent/ScreenGlanceService.h"

ScreenGlanceService::ScreenGlanceService(QObject* parent) : QObject(parent) {}
