#include "support/OtherDesktopWords.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace TestSupport {

std::optional<QString> otherDesktopWord(const QString& text)
{
    static const QRegularExpression words(
        u"\\bMacs?\\b|macOS|\\bFinder\\b|System Settings|Command-|\u2318|\u2325|Touch ID|\\bKeychain\\b"_s);
    const QRegularExpressionMatch found = words.match(text);
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured();
}

}  // namespace TestSupport
