#pragma once

#include "app/PersistenceError.h"

#include <exception>

// Reads what went wrong from a failure of the store's database, so that the user is told the
// cause (a full disk, a folder that cannot be written) instead of a bare "could not be saved".
namespace StoreFailure {

// The cause of an SQLite failure: its (extended) result code, and the system's error number of
// the file operation that failed, which is only read for the codes that come from one.
PersistenceError::Cause causeOf(int sqliteCode, int systemErrno);
// The cause of a thrown failure; unknown for anything but an SqliteError.
PersistenceError::Cause causeOf(const std::exception& error);

}  // namespace StoreFailure
