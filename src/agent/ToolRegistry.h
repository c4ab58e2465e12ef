#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class DesktopActionService;
class MemoryStore;
class ScreenGlanceService;
class SettingsStore;
class WebAccessService;

// The abilities offered to the model. Starts without approval handlers.
class ToolRegistry final : public QObject {
    Q_OBJECT

public:
    // `screenGlancer` is held weakly.
    ToolRegistry(SettingsStore& settings, MemoryStore& memory, WebAccessService& web,
                 DesktopActionService& desktopActions, ScreenGlanceService* screenGlancer, QObject* parent = nullptr);

private:
    SettingsStore* m_settings;
    MemoryStore* m_memory;
    WebAccessService* m_web;
    DesktopActionService* m_desktopActions;
    QPointer<ScreenGlanceService> m_screenGlancer;
};
