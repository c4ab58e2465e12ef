#include "platform/shortcuts/ShortcutsFolder.h"

#include "support/Constants.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
QString nameOf(const QString& fileName)
{
    for (const QString& extension : {u".sh"_s, u".bash"_s, u".py"_s, u".pl"_s, u".rb"_s}) {
        if (fileName.size() > extension.size() && fileName.endsWith(extension))
            return fileName.chopped(extension.size());
    }
    return fileName;
}

bool hasControlCharacters(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}
}  // namespace

ShortcutsFolder::ShortcutsFolder(QString path) : m_path(std::move(path)) {}

QString ShortcutsFolder::defaultPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QString::fromUtf16(Constants::bundleIdentifier) + u"/Shortcuts"_s);
}

std::vector<ShortcutsFolder::Entry> ShortcutsFolder::entries() const
{
    std::vector<Entry> found;
    const QDir folder(m_path);
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString name = nameOf(file.fileName());
        if (name.startsWith(u'.') || name.trimmed().isEmpty() || hasControlCharacters(name))
            continue;
        found.push_back(Entry{name, file.absoluteFilePath()});
    }
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return found;
}

std::optional<ShortcutsFolder::Entry> ShortcutsFolder::find(const QString& name) const
{
    for (Entry& entry : entries()) {
        if (entry.name == name)
            return std::move(entry);
    }
    return std::nullopt;
}
