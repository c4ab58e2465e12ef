#include "system/ReportText.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

// What ends a folder name inside free text: the next slash, white space, quotes, and the separators
// that put paths in lists or around them ("PATH=/home/a:/usr/bin", "(/home/a)").
const QString nameEnd = uR"([/\s"'`:;,()<>\[\]])"_s;
const QString nameCharacter = uR"([^/\s"'`:;,()<>\[\]])"_s;
// A path starts where no name character precedes it, so "/srv/home/a" is not "/home/a".
const QString pathStart = uR"((?<![\w.\-~]))"_s;

}  // namespace

namespace ReportText {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leftCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    // Every character is at least one code unit: a text this short has no more characters.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

QString redactHomeFolders(const QString& text, const QString& homeFolder)
{
    QString result = text;
    const QString home = homeFolder.isEmpty() ? QString() : QDir::cleanPath(homeFolder);
    if (home.size() > 1) {
        const QRegularExpression ownHome(pathStart + QRegularExpression::escape(home) + u"(?="_s + nameEnd + u"|$)"_s);
        result.replace(ownHome, u"~"_s);
    }
    static const QRegularExpression otherUser(u"(/Users|/home)/"_s + nameCharacter + u"+"_s);
    result.replace(otherUser, u"\\1/<redacted>"_s);
    static const QRegularExpression rootHome(pathStart + u"/root(?="_s + nameEnd + u"|$)"_s);
    result.replace(rootHome, u"/<redacted>"_s);
    return result;
}

}  // namespace ReportText
