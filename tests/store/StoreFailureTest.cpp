#include "store/StoreFailure.h"

#include "support/TemporaryFolder.h"
#include "support/sqlite/Sqlite.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <functional>

namespace {

using Cause = PersistenceError::Cause;
using TestSupport::TemporaryFolder;

TEST(StoreFailureTest, TheCauseComesFromTheResultCodeAndForFileFailuresTheSystemError)
{
    const struct {
        int code;
        int systemErrno;
        Cause cause;
    } cases[] = {
        {SQLITE_FULL, 0, Cause::diskFull},
        {SQLITE_IOERR_WRITE, ENOSPC, Cause::diskFull},
        {SQLITE_IOERR_WRITE, EDQUOT, Cause::diskFull},
        {SQLITE_IOERR_WRITE, EFBIG, Cause::diskFull},
        {SQLITE_IOERR_TRUNCATE, ENOSPC, Cause::diskFull},
        {SQLITE_IOERR_WRITE, EACCES, Cause::noAccess},
        {SQLITE_IOERR_WRITE, EROFS, Cause::noAccess},
        {SQLITE_IOERR_FSYNC, EIO, Cause::unknown},
        {SQLITE_IOERR, 0, Cause::unknown},
        {SQLITE_READONLY, 0, Cause::noAccess},
        {SQLITE_READONLY_DIRECTORY, 0, Cause::noAccess},
        {SQLITE_PERM, 0, Cause::noAccess},
        {SQLITE_CANTOPEN, EACCES, Cause::noAccess},
        {SQLITE_CANTOPEN, ENOSPC, Cause::diskFull},
        {SQLITE_CANTOPEN, ENOTDIR, Cause::unknown},
        {SQLITE_CANTOPEN, EISDIR, Cause::unknown},
        {SQLITE_CORRUPT, 0, Cause::damaged},
        {SQLITE_NOTADB, 0, Cause::damaged},
        // An errno left over from an earlier file failure does not change what another code means.
        {SQLITE_CORRUPT, ENOSPC, Cause::damaged},
        {SQLITE_BUSY, ENOSPC, Cause::unknown},
        {SQLITE_CONSTRAINT_PRIMARYKEY, 0, Cause::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoreFailure::causeOf(c.code, c.systemErrno), c.cause) << c.code << " / errno " << c.systemErrno;
        EXPECT_EQ(StoreFailure::causeOf(SqliteError(c.code, "failed", c.systemErrno)), c.cause) << c.code;
    }
    EXPECT_EQ(StoreFailure::causeOf(std::runtime_error("disk full")), Cause::unknown) << "only SQLite's word counts";
}

// The wrapper carries what SQLite and the system reported, as a real database fails.
TEST(StoreFailureTest, RealDatabaseFailuresAreReadAsTheirCause)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    {
        SqliteDatabase db = SqliteDatabase::open(path);
        db.execute("CREATE TABLE t (v BLOB)");
    }
    const struct {
        const char* name;
        std::function<void()> write;
        Cause cause;
    } cases[] = {
        {"no page left", [&] {
             SqliteDatabase db = SqliteDatabase::open(path);
             // The database may not grow: as a full disk, SQLite reports SQLITE_FULL.
             db.execute("PRAGMA max_page_count = 2");
             db.prepare("INSERT INTO t VALUES (zeroblob(100000))").run();
         }, Cause::diskFull},
        {"opened read-only", [&] {
             SqliteDatabase db = SqliteDatabase::open(path, SqliteDatabase::Mode::readOnly);
             db.prepare("INSERT INTO t VALUES (x'00')").run();
         }, Cause::noAccess},
        {"a folder that is a file", [&] {
             folder.write(QStringLiteral("plain"), QByteArray("not a folder"));
             SqliteDatabase::open(folder.filePath(QStringLiteral("plain/store.sqlite")));
         }, Cause::unknown},
        {"not a database", [&] {
             folder.write(QStringLiteral("garbage.sqlite"), QByteArray(8192, 'x'));
             SqliteDatabase db = SqliteDatabase::open(folder.filePath(QStringLiteral("garbage.sqlite")));
             db.execute("PRAGMA journal_mode = WAL");
         }, Cause::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.write();
            ADD_FAILURE() << "the write must fail";
        } catch (const SqliteError& error) {
            EXPECT_EQ(StoreFailure::causeOf(error), c.cause) << error.what();
        }
    }
}

}  // namespace
