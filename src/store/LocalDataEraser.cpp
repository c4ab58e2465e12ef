#include "store/LocalDataEraser.h"

#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace LocalDataEraser {

namespace {

QString displayName() { return QString::fromUtf16(Constants::displayName); }

// Every entry of `folder` (hidden ones too), by name; empty when it cannot be listed.
QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void removeInto(Result& result, const QString& path, const QString& name)
{
    if (removeItem(path))
        result.removed.append(name);
    else
        result.notRemoved.append(name);
}

}  // namespace

const QList<Entry>& entries()
{
    static const QList<Entry> table{
        Entry::prefixed(QString::fromUtf16(Constants::productWord) + u".store"_s),
        Entry::file(u"venice-measurements.json"_s),
        Entry::file(u"model-pins.json"_s),
        Entry::folder(u"CompanionArt"_s),
        // The copies of the user's own pictures added as backdrops.
        Entry::folder(u"Backdrops"_s),
        // The decoded frames of the companion's art, named after its files.
        Entry::folder(u"CompanionFrameCache"_s),
        // The store move's lock file. It is otherwise never removed (a process waiting on it must
        // lock the same file); this process holds the data folder's own lock, so none waits.
        Entry::file(u".chat-store-move.lock"_s),
        // The crash handler of this run writes its report into this folder if it crashes.
        Entry::contents(u"CrashReports"_s),
    };
    return table;
}

const QList<Entry>& bundleFolderEntries()
{
    static const QList<Entry> table{
        Entry::file(u"memory.md"_s),          Entry::file(u"memory-open.md"_s),
        Entry::file(u"memory-work.md"_s),     Entry::file(u"memory-personal.md"_s),
        Entry::file(u"instructions.txt"_s),   Entry::file(u"accepted-servers.sealed"_s),
        Entry::file(u"accepted-servers-dev.sealed"_s), Entry::file(u"voice-debug.log"_s),
        Entry::file(u"local-ai-setup.log"_s), Entry::file(u"local-ai-runtime.log"_s),
        // The file choosers' history (the folders the user chose files from), with the lock and
        // temporary files of its writer.
        Entry::prefixed(u"QtProject.conf"_s),
    };
    return table;
}

const QList<Entry>& keychainFolderEntries()
{
    // The record of which store kept each secret. The stored secrets themselves are removed through
    // the keychain service, which keeps its files for the fresh data key.
    static const QList<Entry> table{Entry::file(u"homes.json"_s)};
    return table;
}

Result eraseAll(const QList<Entry>& table, const QString& folder)
{
    Result result;
    const QDir dir(folder);
    const QStringList names = listing(folder);
    for (const Entry& entry : table) {
        switch (entry.kind) {
        case Entry::Kind::file:
            if (names.contains(entry.name))
                removeInto(result, dir.filePath(entry.name), entry.name);
            break;
        case Entry::Kind::prefixed:
            for (const QString& name : names) {
                if (name.startsWith(entry.name))
                    removeInto(result, dir.filePath(name), name);
            }
            break;
        case Entry::Kind::folder:
            if (!names.contains(entry.name))
                break;
            if (entry.keeping.isEmpty()) {
                removeInto(result, dir.filePath(entry.name), entry.name);
                break;
            }
            for (const QString& inner : listing(dir.filePath(entry.name))) {
                if (!entry.keeping.contains(inner))
                    removeInto(result, dir.filePath(entry.name + u'/' + inner), entry.name + u'/' + inner);
            }
            break;
        case Entry::Kind::contents: {
            if (!names.contains(entry.name))
                break;
            // A link or a file in place of the folder is removed itself; a link is never followed.
            const QFileInfo info(dir.filePath(entry.name));
            if (info.isSymLink() || !info.isDir()) {
                removeInto(result, dir.filePath(entry.name), entry.name);
                break;
            }
            for (const QString& inner : listing(dir.filePath(entry.name)))
                removeInto(result, dir.filePath(entry.name + u'/' + inner), entry.name + u'/' + inner);
            break;
        }
        }
    }
    return result;
}

bool removeItem(const QString& path)
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        Log::app().error(u"Delete All: could not remove %1", Log::pub(info.fileName()));
    return removed;
}

const QStringList& unreachableItems()
{
    static const QStringList items{
        u"Backups made before now. Backup snapshots and other copies of this computer still hold what was there, "
        u"and no app can reach inside them. "_s +
            displayName() +
            u" throws away the key its data was encrypted with, so an encrypted copy of a file is unreadable without "
            u"it. Two limits on that: restoring a whole backup from before today brings back the key along with the "
            u"files, and anything written before this version started encrypting was never protected by it."_s,
        u"Anything already sent. Messages a cloud model answered and searches that reached a search engine are not "
        u"on this computer to delete."_s,
        u"Your own files. Files you exported to your Documents folder or anywhere else stay where you put them."_s,
        u"Downloads. Anything downloaded, such as the local model runtime and its models, and files an older version "
        u"downloaded, stays, so you are not re-downloading gigabytes. They hold nothing about you."_s,
    };
    return items;
}

const QString& summary()
{
    static const QString text =
        u"It cannot reach backups already made, anything already sent to a server, or your own files outside "_s +
        displayName() + u". "_s + displayName() +
        u" destroys the key its stored data was encrypted with, so an encrypted leftover somewhere else is "
        u"unreadable without it."_s;
    return text;
}

}  // namespace LocalDataEraser
