#pragma once

#include "app/UserPresentableError.h"

#include <utility>

// A failure of the global hot keys. Not retryable, and deliberately not equality comparable.
class ShortcutError final : public UserPresentableError {
public:
    enum class Kind { registrationFailed, unavailable, sameAsChat };

    // `name` is the shortcut's name as the user knows it (for example "push-to-talk"); `key` is the
    // key it asked for as this desktop writes it ("Alt+Space"), named in the message when given.
    static ShortcutError registrationFailed(QString name, QString key = {})
    {
        return ShortcutError(Kind::registrationFailed, std::move(name), std::move(key));
    }

    // This session offers no global hot keys at all (a Wayland session without an X server);
    // `reason` is the sentence that says so.
    static ShortcutError unavailable(QString reason) { return ShortcutError(Kind::unavailable, std::move(reason), {}); }

    // The shortcut `name` asked for `key`, which the chat shortcut already uses, so it is off.
    static ShortcutError sameAsChat(QString name, QString key)
    {
        return ShortcutError(Kind::sameAsChat, std::move(name), std::move(key));
    }

    Kind kind() const { return m_kind; }
    // The shortcut's name; the reason for `unavailable`.
    const QString& name() const { return m_name; }
    // The key the shortcut asked for; empty when not known.
    const QString& key() const { return m_key; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

private:
    ShortcutError(Kind kind, QString name, QString key) : m_kind(kind), m_name(std::move(name)), m_key(std::move(key)) {}

    Kind m_kind;
    QString m_name;
    QString m_key;
};
