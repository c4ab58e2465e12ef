/*
 * Maps two shortcut presets to system hot keys and turns their events into callbacks.
 * `installHandler` connects the event source, `apply` replaces the registrations, and `handle`
 * picks the callback by signature and identifier. The two steps are separate: `apply` does not
 * install the handler, and events reach the callbacks only while it is installed. Registration
 * failures pass through `m_lastError`, from which `apply` copies them to the key concerned.
 */
#include "system/GlobalShortcutService.h"

#include "support/Log.h"

#include <QtCore/QThread>

using namespace Qt::StringLiterals;

GlobalShortcutService::GlobalShortcutService(std::unique_ptr<GlobalHotKeys> hotKeys, QObject* parent)
    : QObject(parent), m_hotKeys(std::move(hotKeys))
{
    Q_ASSERT(m_hotKeys);
}

// The installed handler captures `this`, so it has to be removed before the object goes away.
GlobalShortcutService::~GlobalShortcutService() { stop(); }

void GlobalShortcutService::installHandler()
{
    if (m_handlerInstalled)
        return;
    const GlobalHotKeys::Status status = m_hotKeys->installHandler(
        [this](GlobalHotKeys::Identity identity, GlobalHotKeys::EventKind kind) { handle(identity, kind); });
    // On failure the flag stays false, so a later call tries again; after a success further calls
    // do nothing.
    if (status != GlobalHotKeys::Status::ok) {
        Log::shortcuts().error(u"Failed to install hotkey event handler (status %1)", Log::pub(toRaw(status)));
        return;
    }
    m_handlerInstalled = true;
}

void GlobalShortcutService::apply(ShortcutPreset chat, ShortcutPreset pushToTalk)
{
    m_lastError.reset();
    m_chatError.reset();
    m_pushToTalkError.reset();
    // The old keys are released first, so that a preset moving from one action to the other does
    // not meet this object's own earlier registration.
    unregisterHotKeys();
    if (chat != ShortcutPreset::disabled) {
        m_chatHotKey = registerHotKey(chat, chatIdentifier, u"chat"_s);
        // The error is copied at once because a failing push-to-talk registration below overwrites
        // `m_lastError`.
        if (!m_chatHotKey)
            m_chatError = m_lastError;
    }
    // Checked before the comparison with the chat key: with both disabled the presets are equal,
    // yet that is no conflict.
    if (pushToTalk == ShortcutPreset::disabled)
        return;
    // One key cannot do both: the chat keeps it, and push-to-talk says why it is off.
    if (pushToTalk == chat) {
        Log::shortcuts().error(u"The push-to-talk hotkey is the chat hotkey; it is not registered");
        m_lastError = ShortcutError::sameAsChat(u"push-to-talk"_s, label(pushToTalk));
        m_pushToTalkError = m_lastError;
        return;
    }
    m_pttHotKey = registerHotKey(pushToTalk, pushToTalkIdentifier, u"push-to-talk"_s);
    if (!m_pttHotKey)
        m_pushToTalkError = m_lastError;
}

void GlobalShortcutService::stop()
{
    unregisterHotKeys();
    if (m_handlerInstalled) {
        m_hotKeys->removeHandler();
        m_handlerInstalled = false;
    }
}

QMap<QString, ShortcutPreset> GlobalShortcutService::registered() const
{
    QMap<QString, ShortcutPreset> keys;
    if (m_chatHotKey)
        keys.insert(u"chat"_s, m_chatHotKey->preset);
    if (m_pttHotKey)
        keys.insert(u"push-to-talk"_s, m_pttHotKey->preset);
    return keys;
}

std::optional<GlobalShortcutService::HotKey> GlobalShortcutService::registerHotKey(ShortcutPreset preset,
                                                                                    std::uint32_t identifier,
                                                                                    const QString& name)
{
    GlobalHotKeys::Registration registration;
    // A registrar, when set, can veto a key. Its refusal is treated as a conflict and `m_hotKeys`
    // is not asked; its consent still leads to the real registration.
    if (m_registrar && !m_registrar(name, preset))
        registration.status = GlobalHotKeys::Status::conflict;
    else
        registration = m_hotKeys->registerHotKey(keyCode(preset).value_or(0), modifiers(preset).value_or(0),
                                                 {signature, identifier});
    // A reference of 0 counts as a failure even with status ok, as a `HotKey` is kept only with a
    // reference that can be unregistered later.
    if (registration.status == GlobalHotKeys::Status::ok && registration.reference != 0) {
        Log::shortcuts().info(u"Registered %1 hotkey", Log::pub(name));
        return HotKey{registration.reference, preset};
    }
    Log::shortcuts().error(u"Failed to register %1 hotkey (status %2)", Log::pub(name),
                           Log::pub(toRaw(registration.status)));
    const std::optional<QString> unavailable = m_hotKeys->unavailableReason();
    // The general reason is used only when the status says unavailable and a reason is given;
    // otherwise the error names the action and the key.
    if (registration.status == GlobalHotKeys::Status::unavailable && unavailable)
        m_lastError = ShortcutError::unavailable(*unavailable);
    else
        m_lastError = ShortcutError::registrationFailed(name, label(preset));
    return std::nullopt;
}

void GlobalShortcutService::unregisterHotKeys()
{
    for (std::optional<HotKey>* hotKey : {&m_chatHotKey, &m_pttHotKey}) {
        if (*hotKey) {
            m_hotKeys->unregisterHotKey((*hotKey)->reference);
            // Emptying the entry makes a repeated call harmless, for example `stop` followed by
            // the destructor.
            hotKey->reset();
        }
    }
}

void GlobalShortcutService::handle(GlobalHotKeys::Identity identity, GlobalHotKeys::EventKind kind)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (identity.signature != signature)
        return;
    const bool pressed = kind == GlobalHotKeys::EventKind::pressed;
    const std::function<void()>* callback = nullptr;
    // The chat key acts on press alone, and its release finds no callback. Push-to-talk needs
    // both: the press runs the down callback, the release the up callback.
    if (identity.identifier == chatIdentifier && pressed)
        callback = &m_onChatToggle;
    else if (identity.identifier == pushToTalkIdentifier)
        callback = pressed ? &m_onPushToTalkDown : &m_onPushToTalkUp;
    if (callback && *callback) {
        const std::function<void()> run = *callback;  // the callback may replace itself
        run();
    }
}
