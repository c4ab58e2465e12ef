#pragma once

#include <QtCore/QString>

#include <optional>

// Turns a web page's HTML into plain text a model can read, finds its title and recognises pages
// that only show a bot-protection wall. No HTML parser: a fixed number of passes, each a single
// forward scan, so the time stays linear in the page's size whatever its markup (unclosed tags,
// thousands of "<" without ">"). Pure functions; any thread.
class HtmlTextConverter {
public:
    // The first <title>...</title> on one line, its inner tags replaced by spaces, entities decoded
    // and trimmed; nothing when there is none or it is empty.
    static std::optional<QString> extractTitle(const QString& html);

    // The readable text: scripts, styles, navigation and similar elements and comments removed, the
    // main or article element alone when it is long enough, block ends and <br> as line breaks,
    // other tags as spaces, the common entities decoded, spaces collapsed and empty lines dropped.
    static QString plainText(const QString& html);

    // Replaces the fourteen common named entities (and "&#39;"), in any letter case. Nothing else.
    static QString decodeEntities(const QString& text);

    // Whether the title or the first 600 characters of the text carry a bot-protection phrase.
    static bool looksLikeBotWall(const QString& title, const QString& text);

    // Every "<...>" with at least one character between the brackets replaced by one space.
    static QString replaceTags(const QString& text);

    // The main or article element is used alone when it has at least this many characters.
    static constexpr qsizetype mainPartMinimumCharacters = 2001;
    // How much of the text the bot-wall check reads.
    static constexpr qsizetype botWallExaminedCharacters = 600;
};
