#pragma once

#include "app/ShortcutError.h"
#include "app/ShortcutPreset.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

// The two global hot keys: "chat" brings up the chat, "push-to-talk" records while held. Starts
// with no callbacks, no event handler, no hot keys and no error.
class GlobalShortcutService final : public QObject {
    Q_OBJECT

public:
    explicit GlobalShortcutService(QObject* parent = nullptr);

    const std::function<void()>& onChatToggle() const { return m_onChatToggle; }
    void setOnChatToggle(std::function<void()> callback) { m_onChatToggle = std::move(callback); }
    const std::function<void()>& onPushToTalkDown() const { return m_onPushToTalkDown; }
    void setOnPushToTalkDown(std::function<void()> callback) { m_onPushToTalkDown = std::move(callback); }
    const std::function<void()>& onPushToTalkUp() const { return m_onPushToTalkUp; }
    void setOnPushToTalkUp(std::function<void()> callback) { m_onPushToTalkUp = std::move(callback); }

    // Installs the hot-key event handler.
    void installHandler();
    bool isHandlerInstalled() const { return m_handlerInstalled; }

    // Registers one hot key with the system under its name; false when the system refuses it.
    using Registrar = std::function<bool(const QString& name, ShortcutPreset preset)>;
    // The system's hot-key registration. Unset: every registration is accepted.
    void setRegistrar(Registrar registrar) { m_registrar = std::move(registrar); }

    // Clears the last error, unregisters both hot keys, then registers `chat` under "chat" unless
    // disabled and `pushToTalk` under "push-to-talk" unless disabled or equal to `chat`. A refused
    // registration becomes the last error; the other key is still attempted.
    void apply(ShortcutPreset chat, ShortcutPreset pushToTalk);
    // Unregisters both hot keys and removes the event handler.
    void stop();

    // The registered hot keys by name.
    const QMap<QString, ShortcutPreset>& registered() const { return m_registered; }
    const std::optional<ShortcutError>& lastError() const { return m_lastError; }

private:
    std::function<void()> m_onChatToggle;
    std::function<void()> m_onPushToTalkDown;
    std::function<void()> m_onPushToTalkUp;
    Registrar m_registrar;
    bool m_handlerInstalled = false;
    QMap<QString, ShortcutPreset> m_registered;
    std::optional<ShortcutError> m_lastError;
};
