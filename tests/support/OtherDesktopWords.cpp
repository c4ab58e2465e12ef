#include "support/OtherDesktopWords.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace TestSupport {

std::optional<QString> otherDesktopWord(const QString& text)
{
    // Besides the other desktop's places and keys, the tools its users check connections with and
    // its menu bar and tray icon, which a user here has no use for; and a settings path written with
    // ">" between its steps, where every text of this application writes "→". Another computer of
    // the network may be a Mac: a line marked "If that computer is a Mac" is about that computer.
    static const QRegularExpression words(
        u"(?<!that computer is a )\\bMacs?\\b|macOS|\\bFinder\\b|System Settings|Command-|\u2318|\u2325|Touch ID|\\bKeychain\\b"
        u"|\\bLuLu\\b|Little Snitch|\\bnettop\\b|\\b[Tt]he Terminal\\b|--mode local|\\b[Mm]enu bar\\b"
        u"|\\bllama in the\\b|Settings >"_s);
    const QRegularExpressionMatch found = words.match(text);
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured();
}

}  // namespace TestSupport
