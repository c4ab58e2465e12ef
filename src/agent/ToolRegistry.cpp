#include "agent/ToolRegistry.h"

#include "agent/ScreenGlanceService.h"

ToolRegistry::ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web,
                           DesktopActionService& desktopActions, ScreenGlanceService* screenGlancer, QObject* parent)
    : QObject(parent),
      m_settings(&settings),
      m_memory(&memory),
      m_web(&web),
      m_desktopActions(&desktopActions),
      m_screenGlancer(screenGlancer)
{
}
