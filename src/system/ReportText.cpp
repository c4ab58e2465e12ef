#include "system/ReportText.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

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
