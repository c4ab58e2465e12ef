#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by SQLite, with its extended result code and, for a failed file operation,
// the operating system's error number (0 when there is none).
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what, int systemErrno = 0)
        : std::runtime_error(what), m_code(code), m_systemErrno(systemErrno)
    {
    }
    int code() const { return m_code; }
    int systemErrno() const { return m_systemErrno; }

private:
    int m_code;
    int m_systemErrno;
};

class SqliteStatement;

// One connection to an SQLite database. Values always reach SQL through bound parameters of
// prepared statements; SQL text is only ever a constant of the program.
class SqliteDatabase {
public:
    // immutable: reads a file that nothing changes while it is open (no WAL or journal beside it),
    // without locks and without creating any companion file.
    enum class Mode { readWriteCreate, readWrite, readOnly, immutable };

    // Opens (or creates) the database file; throws SqliteError.
    static SqliteDatabase open(const QString& path, Mode mode = Mode::readWriteCreate);
    // A private database that lives in memory and vanishes with the connection.
    static SqliteDatabase openInMemory();

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    bool isOpen() const { return m_db != nullptr; }
    // Closes the connection; statements must be gone. Safe to call twice.
    void close();

    // Runs constant SQL that takes no parameters (schema, pragmas). Throws SqliteError.
    void execute(const char* sql);
    SqliteStatement prepare(const char* sql);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    int userVersion();
    void setUserVersion(int version);

    sqlite3* handle() const { return m_db; }

private:
    explicit SqliteDatabase(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, std::int64_t(value ? 1 : 0)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bind(int index, const QByteArray& blob);
    SqliteStatement& bindNull(int index);
    template <typename T>
    SqliteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // Advances to the next row; false when done. Throws SqliteError.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    QByteArray blob(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void commit();

private:
    SqliteDatabase& m_db;
    bool m_done = false;
};
