#include "system/GlobalShortcutService.h"

using namespace Qt::StringLiterals;

GlobalShortcutService::GlobalShortcutService(QObject* parent) : QObject(parent) {}

void GlobalShortcutService::installHandler() { m_handlerInstalled = true; }

void GlobalShortcutService::apply(ShortcutPreset chat, ShortcutPreset pushToTalk)
{
    m_lastError.reset();
    m_registered.clear();
    if (chat != ShortcutPreset::disabled)
        m_registered.insert(u"chat"_s, chat);
    if (pushToTalk != ShortcutPreset::disabled && pushToTalk != chat)
        m_registered.insert(u"push-to-talk"_s, pushToTalk);
}

void GlobalShortcutService::stop()
{
    m_registered.clear();
    m_handlerInstalled = false;
}
