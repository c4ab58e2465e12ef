#pragma once

#include "app/UserPresentableError.h"

#include <utility>

// A failure of the global hot keys. Not retryable, and deliberately not equality comparable.
class ShortcutError final : public UserPresentableError {
public:
    enum class Kind { registrationFailed, unavailable };

    // `name` is the shortcut's name as the user knows it (for example "push-to-talk").
    static ShortcutError registrationFailed(QString name)
    {
        return ShortcutError(Kind::registrationFailed, std::move(name));
    }

    // This session offers no global hot keys at all (a Wayland session without an X server);
    // `reason` is the sentence that says so.
    static ShortcutError unavailable(QString reason) { return ShortcutError(Kind::unavailable, std::move(reason)); }

    Kind kind() const { return m_kind; }
    // The shortcut's name; the reason for `unavailable`.
    const QString& name() const { return m_name; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

private:
    ShortcutError(Kind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}

    Kind m_kind;
    QString m_name;
};
