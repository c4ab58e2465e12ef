#include "store/InterruptedSaves.h"

#include "support/Constants.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace InterruptedSaves {

namespace {

// The six random letters QSaveFile puts in place of "XXXXXX".
QString randomPart() { return u"[A-Za-z]{6}"_s; }

bool isTemporaryOfAny(const QString& name, const QStringList& savedNames)
{
    return std::any_of(savedNames.begin(), savedNames.end(),
                       [&](const QString& saved) { return isTemporaryOf(name, saved); });
}

// The module folder: the model pins, the record of the runtime Lumaret started, and the journal of a
// move of the conversation store.
bool moduleTemporary(const QString& name)
{
    const QString product = QString::fromUtf16(Constants::productWord);
    static const QStringList saved{u"model-pins.json"_s, u"runtime-process.json"_s, product + u".store.moving"_s};
    return isTemporaryOfAny(name, saved);
}

// The bundle folder: the notes (and the note files of older builds), the instructions, the accepted
// servers' lists, the calendar and the file choosers' history.
bool bundleTemporary(const QString& name)
{
    static const QStringList saved{u"memory.md"_s,        u"memory-open.md"_s,
                                   u"memory-work.md"_s,   u"memory-personal.md"_s,
                                   u"instructions.txt"_s, u"accepted-servers.sealed"_s,
                                   u"accepted-servers-dev.sealed"_s, u"calendar.ics"_s,
                                   u"QtProject.conf"_s};
    return isTemporaryOfAny(name, saved);
}

// The key file store: its items and the record of which store kept each secret.
bool keychainTemporary(const QString& name)
{
    static const QStringList saved{u"items.json"_s, u"homes.json"_s};
    return isTemporaryOfAny(name, saved);
}

// The copies of the user's pictures added as backdrops, named by a random identifier.
bool backdropTemporary(const QString& name)
{
    static const QRegularExpression temporary(
        u"\\Acustom-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg\\."_s + randomPart() + u"\\z"_s);
    return temporary.match(name).hasMatch();
}

// The companion's decoded frames: "<frames>.tmp" is saved, then renamed to "<frames>".
bool frameCacheTemporary(const QString& name)
{
    static const QRegularExpression temporary(u"\\A.+\\.frames\\.tmp(?:\\."_s + randomPart() + u")?\\z"_s);
    return temporary.match(name).hasMatch();
}

}  // namespace

bool isTemporaryOf(const QString& name, const QString& savedName)
{
    static const QRegularExpression random(u"\\A"_s + randomPart() + u"\\z"_s);
    return name.size() == savedName.size() + 7 && name.startsWith(savedName) && name[savedName.size()] == u'.'
        && random.match(QStringView(name).sliced(savedName.size() + 1)).hasMatch();
}

const QList<Folder>& folders()
{
    static const QList<Folder> table = [] {
        const QString module = QString::fromUtf16(Constants::productWord);
        const QString bundle = QString::fromUtf16(Constants::bundleIdentifier);
        return QList<Folder>{
            {module, &moduleTemporary},
            {module + u"/Backdrops"_s, &backdropTemporary},
            {module + u"/CompanionFrameCache"_s, &frameCacheTemporary},
            {bundle, &bundleTemporary},
            {bundle + u"/keychain"_s, &keychainTemporary},
        };
    }();
    return table;
}

LocalDataEraser::Result removeAll(const QString& dataFolder)
{
    LocalDataEraser::Result result;
    const QDir data(dataFolder);
    for (const Folder& folder : folders()) {
        const QDir dir(data.filePath(folder.path));
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            if (!folder.isTemporary(name))
                continue;
            const QString relative = folder.path + u'/' + name;
            if (LocalDataEraser::removeItem(dir.filePath(name)))
                result.removed.append(relative);
            else
                result.notRemoved.append(relative);
        }
    }
    return result;
}

}  // namespace InterruptedSaves
