// Values reach a statement's parameters in order, and a value SQLite refuses is reported,
// never run as NULL.
#include "engine/SqlBinds.h"

#include <sqlite3.h>

#include <memory>

#include <gtest/gtest.h>

namespace {

// A private in-memory database for each object. Declare it before its statements: they are then
// finalized first, and sqlite3_close() refuses to close a connection that still has open ones.
struct Connection
{
    sqlite3 *db = nullptr;
    Connection()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        // Columns without a declared type convert nothing, so typeof() later shows the type that
        // was bound.
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t (a, b, c)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Connection() { sqlite3_close(db); }

    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // The deleter finalizes the statement when the pointer goes out of scope.
        return {statement, sqlite3_finalize};
    }
};

TEST(SqlBinds, EachValueReachesItsParameterWithItsType)
{
    Connection connection;
    auto insert = connection.prepare("INSERT INTO t VALUES (?, ?, ?)");
    // 1 << 40 does not fit into 32 bits, so a bind that narrows it would be noticed. The text
    // holds quotes and multi-byte characters.
    ASSERT_EQ(bindValues(insert.get(), {qint64(1) << 40, 2.5, QStringLiteral("é 'x' ✓")}), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);

    auto select = connection.prepare("SELECT typeof(a), a, typeof(b), b, typeof(c), c FROM t");
    ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW);
    auto text = [&](int column) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select.get(), column)));
    };
    EXPECT_EQ(text(0), QStringLiteral("integer"));
    EXPECT_EQ(sqlite3_column_int64(select.get(), 1), qint64(1) << 40);
    EXPECT_EQ(text(2), QStringLiteral("real"));
    EXPECT_DOUBLE_EQ(sqlite3_column_double(select.get(), 3), 2.5);
    EXPECT_EQ(text(4), QStringLiteral("text"));
    EXPECT_EQ(text(5), QStringLiteral("é 'x' ✓"));
}

TEST(SqlBinds, AnEmptyTextIsTextNotNull)
{
    Connection connection;
    auto select = connection.prepare("SELECT typeof(?)");
    // A default QString is null as well as empty, the case most easily bound as NULL.
    ASSERT_EQ(bindValues(select.get(), {QString()}), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(select.get(), 0)), "text");
}

TEST(SqlBinds, TheFirstRefusedValueIsReported)
{
    // SQLite's answer to binding `values` to `sql` on a connection whose texts may be
    // `lengthLimit` bytes long at most (0: SQLite's own limit).
    auto bind = [](const char *sql, int lengthLimit, std::initializer_list<SqlValue> values) {
        // A new connection for each call, so a length limit does not carry over to the next.
        Connection connection;
        if (lengthLimit > 0)
            sqlite3_limit(connection.db, SQLITE_LIMIT_LENGTH, lengthLimit);
        auto statement = connection.prepare(sql);
        return bindValues(statement.get(), values);
    };
    const QString longText(64, QLatin1Char('x'));
    // The refused text is the second of three values: the 3.0 after it would bind, and must not
    // hide the error.
    EXPECT_EQ(bind("INSERT INTO t VALUES (?, ?, ?)", 32, {qint64(1), longText, 3.0}), SQLITE_TOOBIG)
        << "a text over the connection's length limit";
    EXPECT_EQ(bind("INSERT INTO t (a) VALUES (?)", 0, {qint64(1), qint64(2)}), SQLITE_RANGE)
        << "more values than parameters";
    // The 64 ASCII characters take 64 bytes, exactly the limit.
    EXPECT_EQ(bind("INSERT INTO t (a) VALUES (?)", 64, {longText}), SQLITE_OK) << "a text just within the limit";
}

} // namespace
