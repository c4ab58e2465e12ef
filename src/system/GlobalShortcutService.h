#pragma once

#include "app/ShortcutError.h"
#include "app/ShortcutPreset.h"
#include "platform/hotkeys/GlobalHotKeys.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

// The two global hot keys: "chat" brings up the chat, "push-to-talk" records while held. They are
// registered with the system's hot keys under the application's signature, identifier 1 for chat and
// 2 for push-to-talk; their presses and releases call the installed callbacks. Starts with no
// callbacks, no event handler, no hot keys and no error. Main thread only.
class GlobalShortcutService final : public QObject {
    Q_OBJECT

public:
    // The signature every hot key of the application is registered with: "ZRHK" read big-endian.
    static constexpr std::uint32_t signature = (std::uint32_t('Z') << 24) | (std::uint32_t('R') << 16) |
                                               (std::uint32_t('H') << 8) | std::uint32_t('K');
    static constexpr std::uint32_t chatIdentifier = 1;
    static constexpr std::uint32_t pushToTalkIdentifier = 2;

    // Registers through `hotKeys`, the system's hot keys (X11 in the application, a fake in tests).
    explicit GlobalShortcutService(std::unique_ptr<GlobalHotKeys> hotKeys, QObject* parent = nullptr);
    ~GlobalShortcutService() override;

    GlobalHotKeys& hotKeys() const { return *m_hotKeys; }

    const std::function<void()>& onChatToggle() const { return m_onChatToggle; }
    void setOnChatToggle(std::function<void()> callback) { m_onChatToggle = std::move(callback); }
    const std::function<void()>& onPushToTalkDown() const { return m_onPushToTalkDown; }
    void setOnPushToTalkDown(std::function<void()> callback) { m_onPushToTalkDown = std::move(callback); }
    const std::function<void()>& onPushToTalkUp() const { return m_onPushToTalkUp; }
    void setOnPushToTalkUp(std::function<void()> callback) { m_onPushToTalkUp = std::move(callback); }

    // Installs the hot-key event handler once; a refusal is logged and leaves it uninstalled.
    void installHandler();
    bool isHandlerInstalled() const { return m_handlerInstalled; }

    // Asked before each registration with the shortcut's name and preset; false refuses it as the
    // system would. For tests that script which shortcuts the system refuses; unset: the system's
    // hot keys alone decide.
    using Registrar = std::function<bool(const QString& name, ShortcutPreset preset)>;
    void setRegistrar(Registrar registrar) { m_registrar = std::move(registrar); }

    // Clears the errors, unregisters both hot keys, then registers `chat` under "chat" unless
    // disabled and `pushToTalk` under "push-to-talk" unless disabled or equal to `chat`. A refused
    // registration becomes the last error (a later one replaces an earlier one); the other key is
    // still attempted. In a session without hot keys the error says so. A push-to-talk key equal
    // to the chat key leaves the chat key registered and push-to-talk off, with an error that says so.
    void apply(ShortcutPreset chat, ShortcutPreset pushToTalk);
    // Unregisters both hot keys and removes the event handler.
    void stop();

    // The registered hot keys by name.
    QMap<QString, ShortcutPreset> registered() const;
    const std::optional<ShortcutError>& lastError() const { return m_lastError; }
    // Why the chat shortcut asked for by the last apply() is not registered: its own refusal, or the
    // session's lack of hot keys. Nothing when it is registered or disabled.
    const std::optional<ShortcutError>& chatError() const { return m_chatError; }
    // The same for the push-to-talk shortcut, including a key the chat shortcut already uses.
    const std::optional<ShortcutError>& pushToTalkError() const { return m_pushToTalkError; }

private:
    struct HotKey {
        GlobalHotKeys::Reference reference = 0;
        ShortcutPreset preset = ShortcutPreset::disabled;
    };

    std::optional<HotKey> registerHotKey(ShortcutPreset preset, std::uint32_t identifier, const QString& name);
    void unregisterHotKeys();
    void handle(GlobalHotKeys::Identity identity, GlobalHotKeys::EventKind kind);

    std::function<void()> m_onChatToggle;
    std::function<void()> m_onPushToTalkDown;
    std::function<void()> m_onPushToTalkUp;
    std::optional<ShortcutError> m_lastError;
    std::optional<ShortcutError> m_chatError;
    std::optional<ShortcutError> m_pushToTalkError;
    std::unique_ptr<GlobalHotKeys> m_hotKeys;
    bool m_handlerInstalled = false;
    std::optional<HotKey> m_chatHotKey;
    std::optional<HotKey> m_pttHotKey;
    Registrar m_registrar;
};
