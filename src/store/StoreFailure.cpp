#include "store/StoreFailure.h"

#include "support/SystemError.h"
#include "support/sqlite/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <sys/statvfs.h>

namespace StoreFailure {

namespace {

using Cause = PersistenceError::Cause;

// A file size limit (EFBIG) stops the store's files from growing just as a full disk does.
bool isOutOfSpace(int systemErrno) { return systemErrno == ENOSPC || systemErrno == EDQUOT || systemErrno == EFBIG; }

bool isRefused(int systemErrno) { return systemErrno == EACCES || systemErrno == EPERM; }

}  // namespace

Cause causeOfErrno(int systemErrno)
{
    if (isOutOfSpace(systemErrno))
        return Cause::diskFull;
    if (systemErrno == EROFS)
        return Cause::readOnly;
    if (isRefused(systemErrno))
        return Cause::noAccess;
    return Cause::unknown;
}

Cause causeOf(int sqliteCode, int systemErrno)
{
    switch (sqliteCode & 0xff) {
    case SQLITE_FULL:
        return Cause::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return systemErrno == EROFS ? Cause::readOnly : Cause::noAccess;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Cause::damaged;
    case SQLITE_CANTOPEN:
        // The file or its folder could not be opened or made: out of space, a read-only file
        // system, a path that is not what it should be (a folder where the file belongs, a file
        // where a folder does), or most often a folder the user may not read or write.
        if (systemErrno == EISDIR || systemErrno == ENOTDIR)
            return Cause::unknown;
        if (const Cause cause = causeOfErrno(systemErrno); cause != Cause::unknown)
            return cause;
        return Cause::noAccess;
    case SQLITE_IOERR:
        return causeOfErrno(systemErrno);
    default:
        return Cause::unknown;
    }
}

Cause causeOf(const std::exception& error, const QString& folder)
{
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (!sqlite)
        return Cause::unknown;
    const Cause cause = causeOf(sqlite->code(), sqlite->systemErrno());
    // SQLite opens a file it cannot write read-only and says only that, without the system's
    // reason: the folder's file system tells whether it is mounted so.
    if (cause == Cause::noAccess && !folder.isEmpty() && isOnReadOnlyFileSystem(folder))
        return Cause::readOnly;
    return cause;
}

QString systemTextOf(const std::exception& error)
{
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (!sqlite || sqlite->systemErrno() == 0)
        return QString();
    // Only a failed file operation leaves an error number that belongs to the failure; with any
    // other code it is one left over from earlier.
    const int code = sqlite->code() & 0xff;
    if (code != SQLITE_CANTOPEN && code != SQLITE_IOERR)
        return QString();
    return SystemError::text(sqlite->systemErrno());
}

bool isOnReadOnlyFileSystem(const QString& folder) { return SystemError::isOnReadOnlyFileSystem(folder); }

PersistenceError storeUnavailable(const std::exception& error, const QString& folder)
{
    return PersistenceError::storeUnavailable(causeOf(error, folder), folder, systemTextOf(error));
}

PersistenceError saveFailed(const std::exception& error, const QString& folder)
{
    return PersistenceError::saveFailed(causeOf(error, folder), folder, systemTextOf(error));
}

}  // namespace StoreFailure
