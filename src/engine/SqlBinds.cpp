/*
 * Binds a list of variant values to a prepared statement, picking the SQLite call by the type each
 * value holds.
 */
#include "engine/SqlBinds.h"

#include <QByteArray>

#include <sqlite3.h>

namespace {

int bindOne(sqlite3_stmt *statement, int index, const SqlValue &value)
{
    if (const auto *integer = std::get_if<qint64>(&value))
        return sqlite3_bind_int64(statement, index, *integer);
    if (const auto *real = std::get_if<double>(&value))
        return sqlite3_bind_double(statement, index, *real);
    const QByteArray utf8 = std::get<QString>(value).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; without the copy the statement
    // would point into utf8, which is destroyed on return.
    return sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
}

} // namespace

int bindValues(sqlite3_stmt *statement, std::initializer_list<SqlValue> values)
{
    int index = 1;
    for (const SqlValue &value : values) {
        if (const int rc = bindOne(statement, index++, value); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}
