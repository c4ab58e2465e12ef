/*
 * Turns a shortcut failure into the sentence shown to the user and the advice that goes with it.
 * Both are picked by kind and built on each call from the strings the factory functions stored.
 */
#include "app/ShortcutError.h"

using namespace Qt::StringLiterals;

QString ShortcutError::message() const
{
    switch (m_kind) {
    case Kind::registrationFailed:
        if (m_key.isEmpty())
            return u"The "_s + m_name + u" shortcut could not be registered. Another app may already use it."_s;
        return u"The "_s + m_name + u" shortcut, "_s + m_key
               + u", could not be registered. Another app or your desktop may already use it."_s;
    case Kind::unavailable:
        return m_name;
    case Kind::sameAsChat:
        return u"The "_s + m_name + u" shortcut, "_s + m_key + u", is off: the chat shortcut already uses that key."_s;
    }
    // Each Kind returns above. A new Kind needs its own case in both switches, because reaching
    // this line is undefined behaviour in a release build.
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> ShortcutError::suggestion() const
{
    switch (m_kind) {
    case Kind::registrationFailed:
    case Kind::sameAsChat:
        return u"Choose a different shortcut in Settings → General."_s;
    case Kind::unavailable:
        return u"Sign in to an X11 session, or one with XWayland, to use global shortcuts."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
