#include "store/StoreFailure.h"

#include "support/sqlite/Sqlite.h"

#include <sqlite3.h>

#include <cerrno>

namespace StoreFailure {

namespace {

using Cause = PersistenceError::Cause;

// A file size limit (EFBIG) stops the store's files from growing just as a full disk does.
bool isOutOfSpace(int systemErrno) { return systemErrno == ENOSPC || systemErrno == EDQUOT || systemErrno == EFBIG; }

bool isRefused(int systemErrno) { return systemErrno == EACCES || systemErrno == EPERM || systemErrno == EROFS; }

}  // namespace

Cause causeOf(int sqliteCode, int systemErrno)
{
    switch (sqliteCode & 0xff) {
    case SQLITE_FULL:
        return Cause::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Cause::noAccess;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Cause::damaged;
    case SQLITE_CANTOPEN:
        // The file or its folder could not be opened or made: out of space, a path that is not
        // what it should be (a folder where the file belongs, a file where a folder does), or
        // most often a folder the user may not read or write.
        if (isOutOfSpace(systemErrno))
            return Cause::diskFull;
        if (systemErrno == EISDIR || systemErrno == ENOTDIR)
            return Cause::unknown;
        return Cause::noAccess;
    case SQLITE_IOERR:
        if (isOutOfSpace(systemErrno))
            return Cause::diskFull;
        if (isRefused(systemErrno))
            return Cause::noAccess;
        return Cause::unknown;
    default:
        return Cause::unknown;
    }
}

Cause causeOf(const std::exception& error)
{
    if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error))
        return causeOf(sqlite->code(), sqlite->systemErrno());
    return Cause::unknown;
}

}  // namespace StoreFailure
