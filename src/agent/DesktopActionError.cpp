/*
 * Turns the kind of a desktop action failure, with the values stored beside it, into the sentence
 * the assistant passes on and, for some kinds, advice on what the user can do. Both texts are
 * built on demand from the error's fields, and the helpers above them write the parts that vary:
 * the folder paths and the list of known names. Both switches name each kind and have no default,
 * so a compiler can warn when a new kind is left out.
 */
#include "agent/DesktopActionError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

namespace {
// At most this many names are listed; the rest are counted.
constexpr qsizetype listedNameLimit = 12;

// Where this desktop keeps what the abilities use: the user's scripts and the calendar file, in the
// application's data folder.
QString dataFolder() { return u"~/.local/share/"_s + QString::fromUtf16(Constants::bundleIdentifier); }
// The path is text for the user to read: the tilde is not expanded, so the string cannot be used
// to open files.
QString scriptsFolder() { return u"your scripts folder ("_s + dataFolder() + u"/Shortcuts)"_s; }

// The result starts with a space because it is appended to a finished sentence.
QString listSentence(const QStringList& available)
{
    // With nothing to list, the sentence before it stands alone.
    if (available.isEmpty())
        return QString();
    QString names = available.mid(0, listedNameLimit).join(u", "_s);
    // With 15 names the first 12 are listed, followed by ", and 3 more"; with exactly 12 there is
    // no such ending.
    if (available.size() > listedNameLimit)
        names += u", and "_s + QString::number(available.size() - listedNameLimit) + u" more"_s;
    return u" You have: "_s + names + u"."_s;
}
}  // namespace

QString DesktopActionError::message() const
{
    // m_text holds the scheme for disallowedScheme and the shortcut's name for shortcutNotFound
    // and shortcutTimedOut.
    switch (m_kind) {
    case Kind::disallowedScheme:
        return u"I only open web and email links, not “"_s + m_text + u"” ones."_s;
    case Kind::shortcutsUnavailable:
        return u"I couldn't reach your scripts folder."_s;
    case Kind::shortcutNotFound:
        return u"There's no shortcut called “"_s + m_text + u"” on this computer."_s + listSentence(m_available);
    case Kind::shortcutTimedOut:
        return u"The “"_s + m_text + u"” shortcut didn't finish, so I stopped waiting for it."_s;
    case Kind::invalidURL:
        return u"That isn't a web address I can open."_s;
    case Kind::openFailed:
        return u"Nothing on this computer would open that link."_s;
    case Kind::shortcutFailed:
        return u"That shortcut stopped with an error."_s;
    case Kind::calendarAccessDenied:
        return u"I don't have permission to add calendar events."_s;
    case Kind::calendarUnavailable:
        return u"There's no default calendar to add events to."_s;
    case Kind::calendarSaveFailed:
        return u"The event couldn't be saved."_s;
    case Kind::calendarEventInvalid:
        return u"An event needs a title and a start time."_s;
    case Kind::calendarEventInPast:
        return u"That start time has already passed."_s;
    }
    // Reaching this point is undefined behaviour, so a new kind needs its own case above.
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> DesktopActionError::suggestion() const
{
    switch (m_kind) {
    case Kind::shortcutsUnavailable:
        return u"Check that "_s + scriptsFolder() + u" can be read, then ask me again."_s;
    case Kind::shortcutNotFound:
        // This tests the same list as listSentence(): "one of those" makes sense only when
        // message() has just named some shortcuts.
        if (m_available.isEmpty())
            return u"Put an executable script by that name in "_s + scriptsFolder() + u" first, then ask me again."_s;
        return u"Ask me for one of those, or look in "_s + scriptsFolder() + u" for the exact name."_s;
    case Kind::shortcutTimedOut:
        return u"Run the script yourself to finish it, or take out the step that asks a question."_s;
    case Kind::calendarAccessDenied:
        return QString::fromUtf16(Constants::displayName) +
               u" keeps its calendar in its data folder (under ~/.local/share), and that folder could not be made. "
               u"Check that your account can write there and that the disk has room, then ask me again."_s;
    case Kind::calendarUnavailable:
        return QString::fromUtf16(Constants::displayName) + u" adds events to its calendar file ("_s + dataFolder()
               + u"/calendar.ics). Check that your account can read and write it, then ask me again."_s;
    // These kinds have no advice to give; they are listed one by one rather than under a default
    // so that a new kind has to be decided on.
    case Kind::disallowedScheme:
    case Kind::invalidURL:
    case Kind::openFailed:
    case Kind::shortcutFailed:
    case Kind::calendarSaveFailed:
    case Kind::calendarEventInvalid:
    case Kind::calendarEventInPast:
        return std::nullopt;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}
