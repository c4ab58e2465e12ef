#include "agent/DesktopActionService.h"

DesktopActionService::DesktopActionService(QObject* parent) : QObject(parent) {}
