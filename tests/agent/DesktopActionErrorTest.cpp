#include "DesktopPrinters.h"
#include "agent/DesktopActionError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QStringList names(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list.append(u"S"_s + QString::number(i));
    return list;
}

TEST(DesktopActionError, MessagesAndSuggestions)
{
    struct Row {
        DesktopActionError error;
        QString message;
        std::optional<QString> suggestion;
    };
    const Row rows[] = {
        {DesktopActionError::disallowedScheme(u"ftp"_s), u"I only open web and email links, not “ftp” ones."_s,
         std::nullopt},
        {DesktopActionError::shortcutsUnavailable(), u"I couldn't reach your scripts folder."_s,
         u"Check that your scripts folder (~/.local/share/app.zaravel.Lumaret/Shortcuts) can be read, then ask me again."_s},
        {DesktopActionError::shortcutsUnavailable(u"boom"_s), u"I couldn't reach your scripts folder."_s,
         u"Check that your scripts folder (~/.local/share/app.zaravel.Lumaret/Shortcuts) can be read, then ask me again."_s},
        {DesktopActionError::shortcutNotFound(u"Morning"_s, {u"Focus"_s, u"Timer"_s}),
         u"There's no shortcut called “Morning” on this computer. You have: Focus, Timer."_s,
         u"Ask me for one of those, or look in your scripts folder (~/.local/share/app.zaravel.Lumaret/Shortcuts) for "
         u"the exact name."_s},
        {DesktopActionError::shortcutNotFound(u"Morning"_s, {}), u"There's no shortcut called “Morning” on this computer."_s,
         u"Put an executable script by that name in your scripts folder (~/.local/share/app.zaravel.Lumaret/Shortcuts) "
         u"first, then ask me again."_s},
        {DesktopActionError::shortcutNotFound(u"X"_s, names(12)),
         u"There's no shortcut called “X” on this computer. You have: S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12."_s,
         u"Ask me for one of those, or look in your scripts folder (~/.local/share/app.zaravel.Lumaret/Shortcuts) for "
         u"the exact name."_s},
        {DesktopActionError::shortcutNotFound(u"X"_s, names(13)),
         u"There's no shortcut called “X” on this computer. You have: S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, "
         u"and 1 more."_s,
         u"Ask me for one of those, or look in your scripts folder (~/.local/share/app.zaravel.Lumaret/Shortcuts) for "
         u"the exact name."_s},
        {DesktopActionError::shortcutTimedOut(u"Ask Me"_s),
         u"The “Ask Me” shortcut didn't finish, so I stopped waiting for it."_s,
         u"Run the script yourself to finish it, or take out the step that asks a question."_s},
        {DesktopActionError::invalidURL(), u"That isn't a web address I can open."_s, std::nullopt},
        {DesktopActionError::openFailed(), u"Nothing on this computer would open that link."_s, std::nullopt},
        {DesktopActionError::shortcutFailed(), u"That shortcut stopped with an error."_s, std::nullopt},
        {DesktopActionError::calendarAccessDenied(), u"I don't have permission to add calendar events."_s,
         u"Lumaret keeps its calendar in its data folder (under ~/.local/share), and that folder could not be made. "
         u"Check that your account can write there and that the disk has room, then ask me again."_s},
        {DesktopActionError::calendarUnavailable(), u"There's no default calendar to add events to."_s,
         u"Lumaret adds events to its calendar file (~/.local/share/app.zaravel.Lumaret/calendar.ics). Check that your "
         u"account can read and write it, then ask me again."_s},
        {DesktopActionError::calendarSaveFailed(), u"The event couldn't be saved."_s, std::nullopt},
        {DesktopActionError::calendarEventInvalid(), u"An event needs a title and a start time."_s, std::nullopt},
        {DesktopActionError::calendarEventInPast(), u"That start time has already passed."_s, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        // The other desktop's apps do not exist here; the texts name this computer's folder and file.
        for (const QString& text : {row.message, row.suggestion.value_or(QString())}) {
            EXPECT_FALSE(text.contains(u"Shortcuts app"_s));
            EXPECT_FALSE(text.contains(u"Calendar app"_s));
        }
        EXPECT_EQ(row.error.message(), row.message);
        EXPECT_EQ(row.error.suggestion(), row.suggestion);
        EXPECT_FALSE(row.error.isRetryable());
        EXPECT_EQ(row.error.localizedDescription(), row.message);
        EXPECT_EQ(row.error.recoverySuggestion(), row.suggestion);
    }
}

TEST(DesktopActionError, EqualityComparesCaseAndEveryValue)
{
    using E = DesktopActionError;
    EXPECT_EQ(E::shortcutsUnavailable(u"a"_s), E::shortcutsUnavailable(u"a"_s));
    EXPECT_NE(E::shortcutsUnavailable(u"a"_s), E::shortcutsUnavailable(u"b"_s));
    EXPECT_NE(E::shortcutsUnavailable(u"a"_s), E::shortcutsUnavailable());
    EXPECT_EQ(E::shortcutNotFound(u"n"_s, {u"a"_s, u"b"_s}), E::shortcutNotFound(u"n"_s, {u"a"_s, u"b"_s}));
    EXPECT_NE(E::shortcutNotFound(u"n"_s, {u"a"_s, u"b"_s}), E::shortcutNotFound(u"n"_s, {u"b"_s, u"a"_s}));
    // The same text in different cases is not the same error.
    EXPECT_NE(E::shortcutTimedOut(u"ftp"_s), E::disallowedScheme(u"ftp"_s));
    EXPECT_NE(E::invalidURL(), E::openFailed());
}

}  // namespace
