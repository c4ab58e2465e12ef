/*
 * Wraps SQLite's C interface in owning objects whose failures arrive as SqliteError. A connection
 * prepares statements; a statement is bound, stepped, read column by column and reset before its
 * next use; a transaction brackets the work done on the connection it refers to. Opening,
 * executing, preparing and stepping clear errno first, and their error paths read it before other
 * work can overwrite it. A statement keeps the raw connection pointer for its error texts, so it
 * should be gone before the connection closes.
 */
#include "support/sqlite/Sqlite.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace {

// The system's error number of the file operation behind a failure: the thread's errno, cleared
// just before the call (clearSystemError), so that it can only come from this call; else what
// SQLite recorded, which it does for some failures only (a failed write inside a commit leaves it
// unset) and keeps until the next one. Only read for codes that come from a file operation.
int systemErrorOf(sqlite3* db)
{
    if (errno)
        return errno;
    return db ? sqlite3_system_errno(db) : 0;
}

void clearSystemError() { errno = 0; }

// SQLite keeps the text and extended code of the latest failed call on the connection, so this
// must run before another call on `db`. `code` serves only when there is no connection.
[[noreturn]] void fail(sqlite3* db, int code, const char* action)
{
    // Read before the message is built, because allocating the string may change errno.
    const int systemErrno = systemErrorOf(db);
    std::string message = action;
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(db ? sqlite3_extended_errcode(db) : code, message, systemErrno);
}

}  // namespace

SqliteDatabase SqliteDatabase::open(const QString& path, Mode mode)
{
    // NOMUTEX leaves out the connection's own locking: two threads must not use one connection at
    // the same time. EXRESCODE makes the open call itself report extended codes.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case Mode::readWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::readWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::readOnly:
    case Mode::immutable:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    sqlite3* db = nullptr;
    QByteArray name = path.toUtf8();
    if (mode == Mode::immutable) {
        // A URI with the path percent-encoded, so no character of the path is read as a parameter.
        flags |= SQLITE_OPEN_URI;
        name = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
    }
    clearSystemError();
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The error details are read
        // from it first, then it is closed, or it would leak.
        const int systemErrno = systemErrorOf(db);
        const std::string message = std::string("open: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw SqliteError(code, message, systemErrno);
    }
    sqlite3_extended_result_codes(db, 1);
    SqliteDatabase database(db);
    // SQLite keeps this setting per connection, so it is repeated at each open.
    database.execute("PRAGMA foreign_keys = ON");
    return database;
}

SqliteDatabase SqliteDatabase::openInMemory()
{
    return open(QStringLiteral(":memory:"));
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() { close(); }

void SqliteDatabase::close()
{
    if (m_db) {
        // With statements still alive, close_v2 defers the real closing until the last one is
        // finalized, where sqlite3_close would refuse.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteDatabase::execute(const char* sql)
{
    char* error = nullptr;
    clearSystemError();
    // The text may hold several statements. Execution stops at the first that fails, and outside a
    // transaction the earlier ones stay applied.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const int systemErrno = systemErrorOf(m_db);
        const std::string message = std::string("execute: ") + (error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(m_db), message, systemErrno);
    }
}

SqliteStatement SqliteDatabase::prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    clearSystemError();
    // -1 means the text runs to its terminating zero. Only its first statement is compiled; what
    // follows is ignored.
    const int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(m_db, rc, "prepare");
    return SqliteStatement(m_db, statement);
}

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int SqliteDatabase::changes() const { return sqlite3_changes(m_db); }

int SqliteDatabase::userVersion()
{
    SqliteStatement statement = prepare("PRAGMA user_version");
    return statement.step() ? int(statement.int64(0)) : 0;
}

void SqliteDatabase::setUserVersion(int version)
{
    // PRAGMA takes no parameters; the value is a number formatted here, never outside text.
    const std::string sql = "PRAGMA user_version = " + std::to_string(version);
    execute(sql.c_str());
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(other.m_db), m_statement(std::exchange(other.m_statement, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_statement); }

// Binding is allowed before the first step or after reset(); on a statement in mid-run SQLite
// refuses it and this throws.
SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    if (const int rc = sqlite3_bind_int64(m_statement, index, value); rc != SQLITE_OK)
        fail(m_db, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    if (const int rc = sqlite3_bind_double(m_statement, index, value); rc != SQLITE_OK)
        fail(m_db, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, since `utf8` dies when this function
    // returns.
    if (const int rc = sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                           SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(m_db, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& blob)
{
    // A null pointer would bind SQL NULL. Pointing at this byte with length 0 stores an empty blob
    // instead.
    static const char empty = 0;
    if (const int rc = sqlite3_bind_blob64(m_statement, index, blob.isEmpty() ? &empty : blob.constData(),
                                           sqlite3_uint64(blob.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        fail(m_db, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (const int rc = sqlite3_bind_null(m_statement, index); rc != SQLITE_OK)
        fail(m_db, rc, "bind");
    return *this;
}

bool SqliteStatement::step()
{
    clearSystemError();
    const int rc = sqlite3_step(m_statement);
    // After false, another step() without reset() would run the statement again from the start.
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, rc, "step");
}

void SqliteStatement::run()
{
    // Any rows are discarded. If step() throws, the reset below is skipped, and the caller must
    // reset before binding again.
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    // sqlite3_reset keeps the bound values; without this, a parameter left out next time would
    // silently reuse its old one.
    sqlite3_clear_bindings(m_statement);
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

// NULL reads as 0 here, so ask isNull() where the difference matters.
std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(m_statement, column); }

double SqliteStatement::real(int column) const { return sqlite3_column_double(m_statement, column); }

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its size because fetching may convert the value, and the size
    // must be that of the converted bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? QString::fromUtf8(data, size) : QString();
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

QByteArray SqliteStatement::blob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob too, so NULL and an empty blob both
    // come out as an empty array.
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

// IMMEDIATE takes the write lock now, so a competing writer makes this constructor throw rather
// than a later statement.
SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : m_db(db) { m_db.execute("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction()
{
    if (!m_done) {
        try {
            m_db.execute("ROLLBACK");
        } catch (...) {
            // The transaction may already have been rolled back by SQLite after an error.
        }
    }
}

void SqliteTransaction::commit()
{
    // If COMMIT throws, m_done stays false and the destructor rolls back.
    m_db.execute("COMMIT");
    m_done = true;
}
