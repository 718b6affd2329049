// SQL conditions written by clients (search expressions, filters, group
// expressions): the word check they pass first, and the statement that runs
// them under a read-only authorizer.
#pragma once
#include <string>
#include <vector>

#include "sql.h"

// False when text is null, or when a lower-case copy holds "from" with
// "select" or "delete", "into" with "insert" or "replace", "table" with
// "drop", "alter" or "create", or "update" with "set", anywhere (a quoted
// name that holds such words is refused too). A first filter only: a
// condition that passes still runs through ClientSQL.
bool validSearchSpec(const char* text);

// What a statement carrying client text may do.
struct ClientSqlRules {
    // Tables it may read (in the main or temp database).
    std::vector<std::string> readable = {"fi", "aa"};
    // A temp table the server's own statement creates from the selection
    // ("create temp table t5 as select ..."); empty for plain reads.
    std::string createdTable;
};

// One statement with client text in it, prepared and stepped under an
// authorizer that allows reading the readable tables, the server's SQL
// functions and SQLite's plain scalar, date and aggregate functions, and
// nothing else: no write (but the created table), attach, pragma,
// transaction, recursive query or other function. Text after the first
// statement is refused. Use it from one thread.
class ClientSQL {
public:
    ClientSQL(sqlite3* db, ClientSqlRules rules = {});
    ClientSQL(const ClientSQL&) = delete;
    ClientSQL& operator=(const ClientSQL&) = delete;

    // 0 when prepared; SQLITE_AUTH when the authorizer refused something,
    // SQLITE_MISUSE when more than one statement was given, else the SQLite
    // code of the failure.
    int begin(const char* fmt, ...);
    // Binds a value of the server's own (after begin): client text that is
    // a value, never part of the statement.
    int bindText(int idx, std::string_view value) { return q_.bindText(idx, value); }
    // As vxStepSQL: 1 a row, 0 the end, negative on error.
    int step();
    // The row the statement stands on.
    const VXSQL& row() const { return q_; }

private:
    friend struct ClientSqlScope;
    int prepare(const std::string& sql);
    sqlite3* db_;
    ClientSqlRules rules_;
    VXSQL q_;
};
