/*
 * Checks how failures of the store and of the data folder's lock become a cause and then words for
 * the user. Most errors are made from chosen result codes and errno values, so a full disk or a
 * read-only mount needs no special machine; one test instead provokes its failures on real SQLite
 * files. The tests walk tables of cases with checks that do not end the test, so one wrong row
 * does not hide the rows after it.
 */
#include "store/StoreFailure.h"

#include "store/DataFolderLock.h"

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
    // For the I/O, cannot-open and read-only codes errno can decide: SQLITE_CANTOPEN is noAccess
    // with EACCES, diskFull with ENOSPC and readOnly with EROFS. With errno 0 the code has to
    // settle it alone, so SQLITE_READONLY gives noAccess and SQLITE_IOERR stays unknown.
    const struct {
        // This may be an extended result code, which keeps its primary code in the low byte.
        // SQLITE_IOERR_WRITE is 778, that is 3 * 256 + 10, and 10 is SQLITE_IOERR.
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
        {SQLITE_IOERR_WRITE, EROFS, Cause::readOnly},
        {SQLITE_IOERR_FSYNC, EIO, Cause::unknown},
        {SQLITE_IOERR, 0, Cause::unknown},
        {SQLITE_READONLY, 0, Cause::noAccess},
        {SQLITE_READONLY_DIRECTORY, 0, Cause::noAccess},
        {SQLITE_PERM, 0, Cause::noAccess},
        {SQLITE_CANTOPEN, EACCES, Cause::noAccess},
        {SQLITE_CANTOPEN, ENOSPC, Cause::diskFull},
        {SQLITE_CANTOPEN, EROFS, Cause::readOnly},
        {SQLITE_READONLY, EROFS, Cause::readOnly},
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
        // Both ways in must agree: the two bare numbers here, and below the exception that carries
        // them.
        EXPECT_EQ(StoreFailure::causeOf(c.code, c.systemErrno), c.cause) << c.code << " / errno " << c.systemErrno;
        EXPECT_EQ(StoreFailure::causeOf(SqliteError(c.code, "failed", c.systemErrno)), c.cause) << c.code;
    }
    // The text names a full disk, but the exception is no SqliteError, so the words must not be
    // taken for a cause.
    EXPECT_EQ(StoreFailure::causeOf(std::runtime_error("disk full")), Cause::unknown) << "only SQLite's word counts";
}

// The wrapper carries what SQLite and the system reported, as a real database fails.
TEST(StoreFailureTest, RealDatabaseFailuresAreReadAsTheirCause)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    {
        // The inner scope ends this connection before the cases run, so each case opens the file
        // anew in its own mode.
        SqliteDatabase db = SqliteDatabase::open(path);
        db.execute("CREATE TABLE t (v BLOB)");
    }
    const struct {
        const char* name;
        // Kept as a function so that the failure is thrown inside the loop's try block and not
        // while the table is built.
        std::function<void()> write;
        Cause cause;
    } cases[] = {
        {"no page left", [&] {
             SqliteDatabase db = SqliteDatabase::open(path);
             // The database may not grow: as a full disk, SQLite reports SQLITE_FULL.
             db.execute("PRAGMA max_page_count = 2");
             // With pages of 4096 bytes the two allowed pages are already taken by the schema and
             // the table, and 100000 bytes need more than twenty further ones. The limit belongs
             // to this connection and is not stored in the file.
             db.prepare("INSERT INTO t VALUES (zeroblob(100000))").run();
         }, Cause::diskFull},
        {"opened read-only", [&] {
             SqliteDatabase db = SqliteDatabase::open(path, SqliteDatabase::Mode::readOnly);
             // Opening succeeds and the insert is refused with SQLITE_READONLY. No file system
             // call has failed, so the cause is noAccess and not readOnly, which the first table
             // ties to EROFS.
             db.prepare("INSERT INTO t VALUES (x'00')").run();
         }, Cause::noAccess},
        {"a folder that is a file", [&] {
             // A file stands where the path needs a folder, so the open itself must throw. The
             // first table likewise gives unknown for SQLITE_CANTOPEN with ENOTDIR.
             folder.write(QStringLiteral("plain"), QByteArray("not a folder"));
             SqliteDatabase::open(folder.filePath(QStringLiteral("plain/store.sqlite")));
         }, Cause::unknown},
        {"not a database", [&] {
             folder.write(QStringLiteral("garbage.sqlite"), QByteArray(8192, 'x'));
             SqliteDatabase db = SqliteDatabase::open(folder.filePath(QStringLiteral("garbage.sqlite")));
             // SQLite reads a file's header only when a statement needs it, so opening garbage can
             // succeed. Changing the journal mode forces that read and brings out the error.
             db.execute("PRAGMA journal_mode = WAL");
         }, Cause::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.write();
            // ADD_FAILURE records the miss and lets the loop go on, where FAIL would leave the
            // test.
            ADD_FAILURE() << "the write must fail";
        } catch (const SqliteError& error) {
            EXPECT_EQ(StoreFailure::causeOf(error), c.cause) << error.what();
        }
    }
}

// What the user reads for a failed open or save, by the system's reason: the cause in words, the
// system's own words where no cause is known, and never a bare error number.
TEST(StoreFailureTest, OpenAndSaveFailuresSayTheSystemsReason)
{
    const QString folder = QStringLiteral("/home/sam/.local/share/Zaravel");
    const struct {
        int systemErrno;
        Cause cause;
        QString openSays;
        QString saveSays;
    } cases[] = {
        {EROFS, Cause::readOnly, QStringLiteral("The folder is on a file system that is mounted read-only"),
         QStringLiteral("because /home/sam/.local/share/Zaravel is on a file system that is mounted read-only")},
        {ENOSPC, Cause::diskFull, QStringLiteral("The disk is full."), QStringLiteral("because the disk is full")},
        {EDQUOT, Cause::diskFull, QStringLiteral("The disk is full."), QStringLiteral("because the disk is full")},
        {EACCES, Cause::noAccess, QStringLiteral("Check that it belongs to you"),
         QStringLiteral("cannot write to /home/sam/.local/share/Zaravel")},
        {EIO, Cause::unknown, QStringLiteral("The system said: Input/output error."),
         QStringLiteral("The system said: Input/output error.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemErrno);
        // The same errno goes into both errors, but under the SQLite code typical of each moment:
        // cannot open for the open, a failed write for the save.
        const PersistenceError opened =
            StoreFailure::storeUnavailable(SqliteError(SQLITE_CANTOPEN, "unable to open", c.systemErrno), folder);
        const PersistenceError saved =
            StoreFailure::saveFailed(SqliteError(SQLITE_IOERR_WRITE, "disk I/O error", c.systemErrno), folder);
        // EIO has no cause of its own. A save keeps it as unknown, while an open that failed with
        // SQLITE_CANTOPEN falls back to noAccess.
        EXPECT_EQ(opened.cause(), c.systemErrno == EIO ? Cause::noAccess : c.cause)
            << "a store that cannot be opened is most often a folder that cannot be read";
        EXPECT_EQ(saved.cause(), c.cause);
        // The expected phrase may stand in the message or in the suggestion, so both are joined
        // before the search. A missing suggestion counts as empty.
        const QString openText = opened.message() + u' ' + opened.suggestion().value_or(QString());
        const QString saveText = saved.message() + u' ' + saved.suggestion().value_or(QString());
        // With EIO this open is read as noAccess and need not quote the system. The check after
        // the loop covers the quoted words with SQLITE_IOERR_READ instead.
        if (c.systemErrno != EIO) {
            EXPECT_TRUE(openText.contains(c.openSays)) << openText.toStdString();
        }
        EXPECT_TRUE(saveText.contains(c.saveSays)) << saveText.toStdString();
        for (const QString& text : {openText, saveText}) {
            EXPECT_FALSE(text.contains(QStringLiteral("Delete All Local Data"))) << text.toStdString();
            // EROFS is 30 on Linux, so the text must not contain "30" anywhere. The folder's path
            // is part of some texts and must therefore stay free of digits.
            EXPECT_FALSE(text.contains(QString::number(c.systemErrno))) << text.toStdString();
        }
    }
    // The unknown cause of an open says the system's words too.
    const PersistenceError unknown =
        StoreFailure::storeUnavailable(SqliteError(SQLITE_IOERR_READ, "disk I/O error", EIO), folder);
    // The blank at the end of the expected start means that further advice has to follow the
    // system's words.
    EXPECT_TRUE(unknown.suggestion()->startsWith(QStringLiteral("The system said: Input/output error. ")));
}

// The data folder's lock says what its error means and the system's reason, never a bare number.
TEST(StoreFailureTest, LockFileFailuresSayWhatTheyMean)
{
    TemporaryFolder folder;
    const struct {
        QLockFile::LockError error;
        int systemErrno;
        QString says;
    } cases[] = {
        {QLockFile::PermissionError, EROFS,
         QStringLiteral("the folder is on a file system that is mounted read-only (Read-only file system)")},
        {QLockFile::PermissionError, EACCES, QStringLiteral("the folder may not be written: Permission denied")},
        {QLockFile::UnknownError, ENOSPC,
         QStringLiteral("the file could not be made or written: No space left on device")},
        {QLockFile::UnknownError, 0, QStringLiteral("the file could not be made or written")},
        {QLockFile::LockFailedError, 0, QStringLiteral("another process holds it")},
        {QLockFile::NoError, 0, QString()},
    };
    // Whole texts are compared here. The lock's error picks the phrase and errno adds the reason:
    // UnknownError with ENOSPC ends in ": No space left on device", with 0 it stops after
    // "written", and NoError gives an empty text.
    for (const auto& c : cases)
        EXPECT_EQ(DataFolderLock::failureText(c.error, c.systemErrno, folder.path()), c.says) << int(c.error);
}

}  // namespace
