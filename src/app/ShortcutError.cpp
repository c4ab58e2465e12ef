#include "app/ShortcutError.h"

using namespace Qt::StringLiterals;

QString ShortcutError::message() const
{
    switch (m_kind) {
    case Kind::registrationFailed:
        return u"The "_s + m_name + u" shortcut could not be registered. Another app may already use it."_s;
    case Kind::unavailable:
        return m_name;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> ShortcutError::suggestion() const
{
    switch (m_kind) {
    case Kind::registrationFailed:
        return u"Choose a different shortcut in Settings → General."_s;
    case Kind::unavailable:
        return u"Sign in to an X11 session, or one with XWayland, to use global shortcuts."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
