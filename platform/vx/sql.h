// SQL over SQLite.
//
// vxDB is the server database ("vx.db" in the working directory); every use
// holds vxDBMutex (recursive, so a helper may lock again). vxTMPDB is one
// private temporary database shared by all request threads; its connection
// is serialized by SQLite itself. Every connection waits up to
// kSqlBusyTimeoutMs for a lock held by another connection instead of failing.
//
// Format strings take the framework's conversions (vxpkt.h): text that comes
// from a request, a file name or a tag goes in with %Q (inside '...'), never %s.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <initializer_list>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

extern sqlite3* vxDB;
extern sqlite3* vxTMPDB;
extern std::recursive_mutex vxDBMutex;

constexpr int kSqlBusyTimeoutMs = 15000;

// Opens (creating) a database with the framework's settings; null on failure
// (logged as "e,sql,open,<code>,<path>").
sqlite3* vxOpenDB(const std::string& path);
void vxCloseDB(sqlite3* db);
// Opens vxDB at path and vxTMPDB; 0 on success.
int vxOpenServerDBs(const std::string& serverDbPath = "vx.db");
void vxCloseServerDBs();

// 0 on success, else the SQLite result code (logged).
int doSqlExec(sqlite3* db, const char* fmt, ...);
// The first column of the first row into *n (0 when no row); 0 on success.
int doSqlCount(sqlite3* db, int64_t* n, const char* fmt, ...);
int doSqlCount(sqlite3* db, uint32_t* n, const char* fmt, ...);
int doSqlCount(sqlite3* db, int* n, const char* fmt, ...);
// Reads the first row of `sql` into variables by type letters: "I" int64_t*,
// "i" int*, "u" uint32_t*, "s" std::string*, "c" char* (first character).
// Returns non-zero when a row was read.
int doSqlScanf(sqlite3* db, const char* sql, const char* types, ...);
// Inserts a row; a clash with a unique column is not an error. Returns 0
// when inserted, 1 on a clash, else the SQLite result code.
int doSqlInsertUniq(sqlite3* db, const char* fmt, ...);
// The first column of the first row, 0 when there is none.
int32_t doSqlReturnInt32(sqlite3* db, int flags, const char* sql);
// Non-zero when the stored create text of `table` differs from `create`
// (compared without blanks that carry no meaning) or the table is absent.
int vxdiffSQLSchema(sqlite3* db, const char* table, const char* create);
// The create text compared by vxdiffSQLSchema: runs of blanks fold to one,
// blanks next to punctuation go, a final ';' goes.
std::string vxNormalizeSchema(const std::string& create);
int64_t vxLastInsertRowId(sqlite3* db);

// One statement, stepped row by row; finalized by vxEndSQL or the destructor.
struct VXSQL {
    sqlite3_stmt* stmt = nullptr;
    sqlite3* db = nullptr;
    int rc = 0;  // the last SQLite result

    VXSQL() = default;
    VXSQL(const VXSQL&) = delete;
    VXSQL& operator=(const VXSQL&) = delete;
    ~VXSQL();

    int columns() const;
    const char* name(int col) const;
    bool isNull(int col) const;
    int64_t i64(int col) const;
    int32_t i32(int col) const;
    uint32_t u32(int col) const { return static_cast<uint32_t>(i64(col)); }
    double f64(int col) const;
    const char* text(int col) const;  // "" for NULL
    int bytes(int col) const;

    // A statement kept for many runs binds its values (1-based) instead of
    // formatting them in: no quoting, no new parse per run.
    int bindText(int idx, std::string_view value);
    int bindInt64(int idx, int64_t value);
    // Back to before the first step, bindings kept.
    void reset();
};

// 0 when the statement was prepared, else the SQLite result code (logged).
int vxBeginSQL(VXSQL* q, sqlite3* db, const char* fmt, ...);
// 1 for a row, 0 at the end, negative (minus the SQLite code) on error.
int vxStepSQL(VXSQL* q);
void vxEndSQL(VXSQL* q);

// Values bound to a statement's ?1, ?2, ... in order: text, or an integer.
// Text from a request goes in this way: it is never part of the statement.
using VXSqlArg = std::variant<std::string_view, int64_t>;
// Prepares `sql` as it stands (no conversions) and binds args. 0, or the
// SQLite result code (logged).
int vxBeginSQLArgs(VXSQL* q, sqlite3* db, const char* sql, std::initializer_list<VXSqlArg> args);
// Runs such a statement to its end. 0, or the SQLite result code (logged).
int doSqlExecArgs(sqlite3* db, const char* sql, std::initializer_list<VXSqlArg> args);
