/*
 * Records the permission bits of shared folders once, at construction, and compares them with a
 * fresh reading each time changes() is called. The object therefore has to be made before the code
 * it watches runs. failOnChangedModes() turns a difference into a failing exit status.
 */
#include "support/SharedFolderModes.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

std::optional<unsigned> modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // The mask drops the file type and keeps the set-id and sticky bits beside the usual nine, so
    // a sticky /tmp reads as 1777.
    return unsigned(info.st_mode & 07777);
}

QString octal(unsigned mode) { return u"%1"_s.arg(mode, 4, 8, QChar(u'0')); }

QStringList sharedFolders()
{
    const QString home = QDir::homePath();
    QStringList folders{u"/tmp"_s, u"/var/tmp"_s, QDir::tempPath(), home,
                        home + u"/.config"_s, home + u"/.local"_s, home + u"/.local/share"_s,
                        home + u"/.local/state"_s, home + u"/.cache"_s};
    for (const char* variable : {"TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            folders.append(value);
    }
    QStringList cleaned;
    for (const QString& folder : std::as_const(folders)) {
        // Variables often name a folder that is already listed: TMPDIR=/tmp/ cleans to /tmp and is
        // skipped, so one change gives one line.
        const QString path = QDir::cleanPath(QDir(folder).absolutePath());
        if (!cleaned.contains(path))
            cleaned.append(path);
    }
    return cleaned;
}

}  // namespace

SharedFolderModes::SharedFolderModes()
{
    for (const QString& path : sharedFolders()) {
        // A folder that cannot be read now is left out, so creating it later does not count as a
        // change.
        if (const std::optional<unsigned> mode = modeOf(path))
            m_folders.append({path, *mode});
    }
}

QStringList SharedFolderModes::changes() const
{
    QStringList lines;
    for (const Folder& folder : m_folders) {
        const std::optional<unsigned> now = modeOf(folder.path);
        if (!now)
            lines.append(folder.path + u": "_s + octal(folder.mode) + u" is gone"_s);
        else if (*now != folder.mode)
            lines.append(folder.path + u": "_s + octal(folder.mode) + u" became "_s + octal(*now));
    }
    return lines;
}

int failOnChangedModes(const SharedFolderModes& modes, int status)
{
    const QStringList changes = modes.changes();
    if (changes.isEmpty())
        return status;
    std::fprintf(stderr, "A test changed the mode of a folder it shares with other programs:\n");
    for (const QString& line : changes)
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    // A status that already reports a failure is passed on unchanged.
    return status == 0 ? 1 : status;
}

}  // namespace TestSupport
