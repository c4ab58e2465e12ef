#include "app/ShortcutError.h"

using namespace Qt::StringLiterals;

QString ShortcutError::message() const
{
    switch (m_kind) {
    case Kind::registrationFailed:
        return u"The "_s + m_name + u" shortcut could not be registered. Another app may already use it."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> ShortcutError::suggestion() const
{
    switch (m_kind) {
    case Kind::registrationFailed:
        return u"Choose a different shortcut in Settings → General."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
