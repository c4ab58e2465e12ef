/*
 * Exercises the SQLite wrapper against real databases: in memory where only SQL matters, in a
 * temporary folder where opening and reopening a file matters. The tests cover binding and reading
 * values, transactions, error codes and the user version. Failures are expected as SqliteError
 * exceptions.
 */
#include "support/sqlite/Sqlite.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(SqliteTest, BoundValuesRoundTripAndNeverBecomeSql)
{
    SqliteDatabase db = SqliteDatabase::openInMemory();
    db.execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB)");
    // The quote and bracket would end the VALUES list if the text were pasted into the SQL; the
    // accented letter and the control character check the text encoding as well.
    const QString hostile = QStringLiteral("x'); DROP TABLE t; -- é\u0001");
    db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)")
        .bind(1, std::int64_t(1) << 40)
        .bind(2, 0.5)
        .bind(3, hostile)
        .bind(4, QByteArray("\x00\xff", 2))
        .run();
    // The second row holds the empty cases: an empty optional has to become NULL, while an empty
    // byte array has to stay a blob of length zero.
    db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)").bind(1, std::optional<QString>()).bindNull(2).bindNull(3).bind(4, QByteArray()).run();

    SqliteStatement select = db.prepare("SELECT i, r, s, b FROM t ORDER BY rowid");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.int64(0), std::int64_t(1) << 40);
    EXPECT_EQ(select.real(1), 0.5);
    EXPECT_EQ(select.text(2), hostile);
    EXPECT_EQ(select.blob(3), QByteArray("\x00\xff", 2));
    ASSERT_TRUE(select.step());
    EXPECT_TRUE(select.isNull(0));
    EXPECT_EQ(select.optionalText(2), std::nullopt);
    EXPECT_FALSE(select.isNull(3)) << "an empty blob is not NULL";
    EXPECT_FALSE(select.step());
}

TEST(SqliteTest, ATransactionRollsBackUnlessCommitted)
{
    SqliteDatabase db = SqliteDatabase::openInMemory();
    db.execute("CREATE TABLE t (id TEXT PRIMARY KEY)");
    {
        // This scope ends without commit(), so the destructor has to undo the insert of 'a'.
        SqliteTransaction transaction(db);
        db.prepare("INSERT INTO t VALUES ('a')").run();
    }
    {
        SqliteTransaction transaction(db);
        db.prepare("INSERT INTO t VALUES ('b')").run();
        transaction.commit();
    }
    // group_concat joins all remaining ids into one row, so "b" proves both that 'b' was kept and
    // that 'a' is gone.
    SqliteStatement count = db.prepare("SELECT group_concat(id) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.text(0), QStringLiteral("b"));
}

TEST(SqliteTest, ErrorsCarryTheExtendedCode)
{
    SqliteDatabase db = SqliteDatabase::openInMemory();
    db.execute("CREATE TABLE t (id TEXT PRIMARY KEY)");
    SqliteStatement insert = db.prepare("INSERT INTO t VALUES (?1)");
    insert.bind(1, QStringLiteral("x")).run();
    try {
        insert.bind(1, QStringLiteral("x")).run();
        FAIL() << "a duplicate key must fail";
    } catch (const SqliteError& error) {
        // The extended code holds the primary code in its low byte: 19 + 6 * 256 = 1555. The plain
        // code would be 19.
        EXPECT_EQ(error.code(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
    }
    EXPECT_THROW(db.prepare("SELEC nonsense"), SqliteError);
}

TEST(SqliteTest, OpenFailuresAndUserVersion)
{
    TestSupport::TemporaryFolder folder;
    EXPECT_THROW(SqliteDatabase::open(folder.filePath(QStringLiteral("missing/x.db")), SqliteDatabase::Mode::readWrite),
                 SqliteError);
    const QString garbage = folder.write(QStringLiteral("garbage.db"), QByteArray(4096, 'g'));
    // SQLite may not read the file's header until the first query, so the block also asks for the
    // version; either step may throw.
    EXPECT_THROW(
        {
            SqliteDatabase db = SqliteDatabase::open(garbage);
            db.userVersion();
        },
        SqliteError);

    const QString path = folder.filePath(QStringLiteral("v.db"));
    {
        SqliteDatabase db = SqliteDatabase::open(path);
        EXPECT_EQ(db.userVersion(), 0);
        db.setUserVersion(3);
    }
    SqliteDatabase reopened = SqliteDatabase::open(path, SqliteDatabase::Mode::readOnly);
    EXPECT_EQ(reopened.userVersion(), 3);
}

}  // namespace
