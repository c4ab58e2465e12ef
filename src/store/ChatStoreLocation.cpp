/*
 * Works out where the conversation store and the files around it lie, and opens, protects or
 * deletes them. The path functions only build text, and deletion and permission changes both run
 * over the one list from storeFileURLs. A move is bracketed by a small text journal beside the
 * store: writeMoveJournal records it, readMoveJournal returns it only if it parses, and
 * removeMoveJournal settles it. Opening has two routes, one that insists on existing chat tables
 * and one that may create the file.
 */
#include "store/ChatStoreLocation.h"

#include "store/LocalDataVault.h"
#include "store/SqliteRecordStore.h"
#include "support/Constants.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

namespace ChatStoreLocation {

namespace {

// Written as the first line of a journal and compared on reading, so after a change here journals
// already on disk are discarded as invalid.
const QString journalFormat = u"1"_s;

std::unique_ptr<SqliteRecordStore> openExisting(const QString& storeFile, SqliteDatabase::Mode mode)
{
    SqliteDatabase db = SqliteDatabase::open(storeFile, mode);
    // Checked before the schema is brought up to date, so another application's database is
    // never given this application's tables.
    if (!SqliteRecordStore::holdsChatRecords(db))
        throw SqliteError(0, "the file does not hold a conversation store");
    return std::make_unique<SqliteRecordStore>(std::move(db));
}

}  // namespace

QString applicationSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString storeURL(const QString& applicationSupport)
{
    const QString product = QString::fromUtf16(Constants::productWord);
    // The word serves as both folder and file name: with "W" and "/d" the result is
    // "/d/W/W.store".
    return QDir(applicationSupport).filePath(product + u'/' + product + u".store"_s);
}

QString defaultStoreURL(const QString& applicationSupport)
{
    return QDir(applicationSupport).absoluteFilePath(u"default.store"_s);
}

QStringList storeFileURLs(const QString& storeFile)
{
    // A companion missing from this list would survive deleteStoreFiles and keep its old mode in
    // secureStoreFiles.
    return {storeFile, storeFile + u"-wal"_s, storeFile + u"-shm"_s, storeFile + u"-journal"_s};
}

void deleteStoreFiles(const QString& storeFile)
{
    for (const QString& file : storeFileURLs(storeFile)) {
        if (QFileInfo::exists(file))
            QFile::remove(file);
    }
}

void secureStoreFiles(const QString& storeFile)
{
    // The store's folder is the application's own; a folder that is not (a store placed elsewhere)
    // keeps its mode.
    OwnerOnlyFolder::make(QFileInfo(storeFile).absolutePath());
    for (const QString& file : storeFileURLs(storeFile)) {
        if (QFileInfo::exists(file))
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

QString lockFileURL(const QString& storeFile)
{
    return QFileInfo(storeFile).absoluteDir().filePath(u".chat-store-move.lock"_s);
}

QString moveJournalURL(const QString& storeFile) { return storeFile + u".moving"_s; }

QString toRaw(MoveKind kind)
{
    switch (kind) {
    case MoveKind::freshFile:
        return u"freshFile"_s;
    case MoveKind::liveStore:
        return u"liveStore"_s;
    }
    return {};
}

std::optional<MoveKind> moveKindFromRaw(const QString& raw)
{
    // Compares through toRaw, so each spelling exists once and writing and reading cannot drift
    // apart.
    for (const MoveKind kind : {MoveKind::freshFile, MoveKind::liveStore}) {
        if (raw == toRaw(kind))
            return kind;
    }
    return std::nullopt;
}

std::optional<MoveJournal> readMoveJournal(const QString& storeFile)
{
    const QString path = moveJournalURL(storeFile);
    if (!QFileInfo::exists(path))
        return std::nullopt;

    // A file that cannot be read, or is not UTF-8, counts as holding no lines.
    QStringList lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // Stateless makes a sequence cut off at the end of the bytes an error instead of input
        // held for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (file.error() == QFileDevice::NoError && !decoder.hasError())
            lines = text.split(u'\n');  // empty pieces are kept
    }

    // "1\nfreshFile\n/d/default.store\n" splits into four pieces, the last one empty. Requiring
    // three keeps the indexes below valid and also accepts a journal without its final newline.
    if (lines.size() >= 3 && lines[0] == journalFormat && !lines[2].isEmpty()) {
        if (const std::optional<MoveKind> kind = moveKindFromRaw(lines[1]))
            return MoveJournal{*kind, lines[2]};
    }
    // Reached by a bad format, kind or source as well as by a failed read, which left the list
    // empty.
    removeMoveJournal(storeFile);
    return std::nullopt;
}

void writeMoveJournal(MoveKind kind, const QString& source, const QString& storeFile)
{
    const QString text = journalFormat + u'\n' + toRaw(kind) + u'\n' + source + u'\n';
    writeProtectedFile(text.toUtf8(), moveJournalURL(storeFile));
}

void removeMoveJournal(const QString& storeFile) { QFile::remove(moveJournalURL(storeFile)); }

std::unique_ptr<SqliteRecordStore> openContainer(const QString& storeFile)
{
    try {
        // Any exception leads to the second try, so a file without chat tables is checked twice
        // and the second error reaches the caller.
        return openExisting(storeFile, SqliteDatabase::Mode::readOnly);
    } catch (const std::exception&) {
        // For example a store whose columns still carry former names, or one in WAL mode whose
        // shared-memory file is missing: both need saving allowed.
        return openExisting(storeFile, SqliteDatabase::Mode::readWrite);
    }
}

std::unique_ptr<SqliteRecordStore> openWritableContainer(const QString& storeFile, bool create)
{
    // No check for chat tables here, unlike openContainer: a file just created has none yet.
    return std::make_unique<SqliteRecordStore>(SqliteDatabase::open(
        storeFile, create ? SqliteDatabase::Mode::readWriteCreate : SqliteDatabase::Mode::readWrite));
}

}  // namespace ChatStoreLocation
