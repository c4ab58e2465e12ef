#pragma once

#include "app/PersistenceError.h"

#include <QtCore/QString>

#include <exception>

// Reads what went wrong from a failure of the store's database, so that the user is told the
// cause (a full disk, a folder that cannot be written, a read-only file system) instead of a bare
// "could not be saved".
namespace StoreFailure {

// The cause of an SQLite failure: its (extended) result code, and the system's error number of
// the file operation that failed, which is only read for the codes that come from one.
PersistenceError::Cause causeOf(int sqliteCode, int systemErrno);
// The cause of a thrown failure; unknown for anything but an SqliteError. With `folder`, a folder
// that cannot be written and lies on a file system mounted read-only is said to be that.
PersistenceError::Cause causeOf(const std::exception& error, const QString& folder = QString());
// The cause of a failed file operation by its system error number: no space (or a size limit or
// quota), a read-only file system, no permission, or unknown.
PersistenceError::Cause causeOfErrno(int systemErrno);
// The system's words for the error number a thrown SqliteError of a failed file operation
// (SQLITE_CANTOPEN, SQLITE_IOERR) carries; empty for any other failure.
QString systemTextOf(const std::exception& error);

// Whether `folder` (or, while it does not exist, the nearest folder above it that does) lies on a
// file system mounted read-only.
bool isOnReadOnlyFileSystem(const QString& folder);

// The store's open and save failures for a thrown error, with their cause, folder and the
// system's words.
PersistenceError storeUnavailable(const std::exception& error, const QString& folder);
PersistenceError saveFailed(const std::exception& error, const QString& folder);

}  // namespace StoreFailure
