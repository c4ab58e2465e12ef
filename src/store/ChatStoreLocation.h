#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

class SqliteRecordStore;

// Where the application's own conversation store lives, the files around it, and opening store
// files for the one-time move out of the shared default store.
namespace ChatStoreLocation {

// The user's data folder (the XDG data home, usually ~/.local/share).
QString applicationSupportFolder();

// <data>/Zaravel/Zaravel.store. Nothing is created.
QString storeURL(const QString& applicationSupport = applicationSupportFolder());

// <data>/default.store: the shared default store older builds kept the conversations in. An
// absolute path.
QString defaultStoreURL(const QString& applicationSupport = applicationSupportFolder());

// The store file and its companions "-wal", "-shm" and "-journal", in that order.
QStringList storeFileURLs(const QString& storeFile);

// Removes each of the four files of a store that exists; a failed removal is ignored and the next
// file is tried. The store must not be open.
void deleteStoreFiles(const QString& storeFile);

// The store's folder mode 0700 when it is the application's own (as OwnerOnlyFolder::make narrows);
// the store file and each companion that exists, mode 0600. Failures are ignored.
void secureStoreFiles(const QString& storeFile);

// ".chat-store-move.lock" in the store's folder: the cross-process lock of the store move.
QString lockFileURL(const QString& storeFile);

// The store file's path followed by ".moving": the move journal.
QString moveJournalURL(const QString& storeFile);

// How a move copies: into a new own store file before it opens, or into the open own store after
// an unlock. Stored in the journal by its raw text.
enum class MoveKind { freshFile, liveStore };
QString toRaw(MoveKind kind);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<MoveKind> moveKindFromRaw(const QString& raw);

// What a journal records: that a copy of `source` into the store may have begun and is not settled.
struct MoveJournal {
    MoveKind kind;
    QString source;  // the absolute path of the shared default store copied from
    bool operator==(const MoveJournal&) const = default;
};

// The journal beside `storeFile`, or nothing when there is none. A journal that is not valid
// (format line other than "1", no move kind, an empty source, not UTF-8, unreadable) is removed and
// reads as nothing.
std::optional<MoveJournal> readMoveJournal(const QString& storeFile);
// Writes "1", the kind's raw text and the source's path, each ended by "\n", atomically with mode
// 0600. Throws FileWriteError.
void writeMoveJournal(MoveKind kind, const QString& source, const QString& storeFile);
// Removes the journal; a failure (also a missing file) is ignored.
void removeMoveJournal(const QString& storeFile);

// Opens an existing store file that may be another application's or an older build's, for
// reading: read-only when SQLite allows it, otherwise with saving allowed (so that an older store's
// columns can be renamed). A file that does not already hold the chat records' tables is not a
// store of this application: it does not open, and nothing is written to it. Throws SqliteError.
std::unique_ptr<SqliteRecordStore> openContainer(const QString& storeFile);

// Opens a store file with saving allowed, bringing its schema up to date; creates the file only
// when `create`. Throws SqliteError.
std::unique_ptr<SqliteRecordStore> openWritableContainer(const QString& storeFile, bool create = false);

}  // namespace ChatStoreLocation
