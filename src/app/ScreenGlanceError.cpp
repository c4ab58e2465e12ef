/*
 * Words the failures of reading the screen in the assistant's first-person voice and says which of
 * them may be retried. The kind is the sole input: each method switches over it without a default
 * and returns fixed text, with the app's name put in where needed, or a flag. Every kind has a
 * suggestion, so the optional is never empty here.
 */
#include "app/ScreenGlanceError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

namespace {
QString appName()
{
    return QString::fromUtf16(Constants::displayName);
}
}  // namespace

QString ScreenGlanceError::message() const
{
    switch (m_kind) {
    case Kind::permissionNeeded:
        return u"I need permission to glance at your screen."_s;
    case Kind::needsRelaunch:
        return u"I can't see your screen from this copy of Lumaret."_s;
    case Kind::captureFailed:
        return u"I couldn't take a look at your screen just now."_s;
    case Kind::noTextFound:
        return u"I looked, but couldn't find readable text on your screen."_s;
    case Kind::hiddenByFullScreen:
        return appName() + u" is full screen, so there's nothing else on this screen for me to read."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> ScreenGlanceError::suggestion() const
{
    switch (m_kind) {
    case Kind::permissionNeeded:
        return u"Reading the screen needs an X11 session. Log out, choose an X11 session (often named \u201con "
               u"Xorg\u201d) on the login screen and open "_s +
               appName() + u" there. I only look when you ask."_s;
    case Kind::needsRelaunch:
        return u"The display gave no picture. Quit "_s +
               appName() + u" and open it again, then ask me once more."_s;
    case Kind::captureFailed:
        return u"Try again in a moment."_s;
    case Kind::noTextFound:
        return u"Bring the article or document to the front and try again."_s;
    case Kind::hiddenByFullScreen:
        return u"Leave full screen, bring up what you want me to read, and try again."_s;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

// Has to match the advice above: a kind whose suggestion starts with a new session or a restart of
// the app is not retryable.
bool ScreenGlanceError::isRetryable() const
{
    switch (m_kind) {
    case Kind::permissionNeeded:
    case Kind::needsRelaunch:
        return false;
    case Kind::captureFailed:
    case Kind::noTextFound:
    // Retryable although the user must leave full screen first, because the running app can then
    // read the screen without a restart.
    case Kind::hiddenByFullScreen:
        return true;
    }
    Q_UNREACHABLE();
    return false;
}
