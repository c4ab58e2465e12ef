#include "system/LaunchAtLoginService.h"

LaunchAtLoginService::LaunchAtLoginService(QObject* parent) : QObject(parent) {}

void LaunchAtLoginService::refresh() {}
