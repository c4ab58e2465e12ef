/*
 * Reads the Shortcuts folder into pairs of name and script path and looks names up among them.
 * Each call of entries() reads the folder again, and find() searches that fresh list, so nothing
 * is cached between a listing and a lookup. Both put their text through shortcutName().
 */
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
    // At most one extension comes off: "a.sh.py" becomes "a.sh". The size check keeps a file
    // called just ".sh" whole.
    for (const QString& extension : {u".sh"_s, u".bash"_s, u".py"_s, u".pl"_s, u".rb"_s}) {
        if (fileName.size() > extension.size() && fileName.endsWith(extension))
            return fileName.chopped(extension.size());
    }
    return fileName;
}

// The tab and the Unicode space separators; line breaks are not blanks.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

bool breaksALine(QChar c)
{
    // Other_Control includes the tab, so a tab inside a name rejects it, while one at an end was
    // trimmed before this check.
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}
}  // namespace

std::optional<QString> ShortcutsFolder::shortcutName(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    if (start == end)
        return std::nullopt;
    const QString name = text.mid(start, end - start);
    if (std::any_of(name.begin(), name.end(), breaksALine))
        return std::nullopt;
    return name;
}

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
        const QString base = nameOf(file.fileName());
        if (base.startsWith(u'.'))
            continue;
        const std::optional<QString> name = shortcutName(base);
        if (!name)
            continue;
        found.push_back(Entry{*name, file.absoluteFilePath()});
    }
    // The stable sort keeps the file name order from QDir for names that compare equal: of
    // "Backup.py" and "Backup.sh", the first stays first and is the one find() returns.
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return found;
}

std::optional<ShortcutsFolder::Entry> ShortcutsFolder::find(const QString& name) const
{
    const std::optional<QString> wanted = shortcutName(name);
    if (!wanted)
        return std::nullopt;
    for (Entry& entry : entries()) {
        // The case must match here, although the sorting ignores it.
        if (entry.name == *wanted)
            return std::move(entry);
    }
    return std::nullopt;
}
