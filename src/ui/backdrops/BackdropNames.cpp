#include "ui/backdrops/BackdropNames.h"

#include "support/SavedFile.h"
#include "support/TextLimits.h"
#include "ui/backdrops/BackdropLibrary.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// The marks that turn the direction of the text after them (embeddings, overrides, isolates and
// the bare marks): a name could otherwise read backwards ("gpj.exe" shown as "exe.jpg").
bool turnsDirection(char32_t point)
{
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

namespace BackdropNames {

QString fileName() { return u"names.json"_s; }

QString cleaned(const QString& name)
{
    QString plain;
    plain.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar unit = name.at(i);
        if (unit.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            plain.append(unit);
            plain.append(name.at(++i));
            continue;
        }
        if (unit.isSurrogate())
            continue;  // half of a pair: no character
        if (turnsDirection(unit.unicode()))
            continue;
        const QChar::Category category = unit.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            plain.append(u' ');
        else
            plain.append(unit);
    }
    return TextLimits::firstCharacters(plain.simplified(), maximumNameCharacters).trimmed();
}

QMap<QString, QString> parse(const QByteArray& bytes)
{
    QMap<QString, QString> names;
    if (bytes.size() > maximumFileBytes)
        return names;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return names;
    const QJsonObject entries = document.object();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (!BackdropLibrary::isCustomIdentifier(entry.key()) || !entry.value().isString())
            continue;
        const QString name = cleaned(entry.value().toString());
        if (!name.isEmpty())
            names.insert(entry.key(), name);
    }
    return names;
}

QByteArray serialize(const QMap<QString, QString>& names)
{
    QJsonObject entries;
    for (auto entry = names.begin(); entry != names.end(); ++entry)
        entries.insert(entry.key(), entry.value());
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

QMap<QString, QString> load(const QString& folder)
{
    const QString path = QDir(folder).filePath(fileName());
    const QFileInfo info(path);
    // The size is checked before anything is read, and the read itself is bounded, so a file that
    // grows meanwhile is still refused.
    if (!info.isFile() || info.size() > maximumFileBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {};
    return parse(bytes);
}

std::optional<QString> save(const QString& folder, const QMap<QString, QString>& names)
{
    const QString path = QDir(folder).filePath(fileName());
    if (names.isEmpty()) {
        QFile file(path);
        if (!file.exists() || file.remove())
            return std::nullopt;
        return file.errorString();
    }
    const QByteArray bytes = serialize(names);
    // What could not be read back is not written: the file there stays as it is.
    if (bytes.size() > maximumFileBytes)
        return u"too many names"_s;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return file.errorString();
    return SavedFile::commit(file);
}

}  // namespace BackdropNames
