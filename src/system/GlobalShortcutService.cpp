#include "system/GlobalShortcutService.h"

using namespace Qt::StringLiterals;

GlobalShortcutService::GlobalShortcutService(QObject* parent) : QObject(parent) {}

void GlobalShortcutService::installHandler() { m_handlerInstalled = true; }

void GlobalShortcutService::apply(ShortcutPreset chat, ShortcutPreset pushToTalk)
{
    m_lastError.reset();
    m_registered.clear();
    const auto registerKey = [this](const QString& name, ShortcutPreset preset) {
        if (!m_registrar || m_registrar(name, preset))
            m_registered.insert(name, preset);
        else
            m_lastError = ShortcutError::registrationFailed(name);
    };
    if (chat != ShortcutPreset::disabled)
        registerKey(u"chat"_s, chat);
    if (pushToTalk != ShortcutPreset::disabled && pushToTalk != chat)
        registerKey(u"push-to-talk"_s, pushToTalk);
}

void GlobalShortcutService::stop()
{
    m_registered.clear();
    m_handlerInstalled = false;
}
