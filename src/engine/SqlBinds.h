#pragma once

#include <QString>

#include <initializer_list>
#include <variant>

struct sqlite3_stmt;

// A value for one parameter of a prepared statement: an integer, a real or a text
// (written as UTF-8).
using SqlValue = std::variant<qint64, double, QString>;

// Binds `values` to the statement's parameters 1, 2, … in order and stops at the first
// that SQLite refuses (a text over the connection's length limit, a parameter the
// statement does not have, no memory). SQLite's result code of that bind, or SQLITE_OK
// when every value took: a statement whose binds failed must not be run.
int bindValues(sqlite3_stmt *statement, std::initializer_list<SqlValue> values);
