/*
 * Wraps SQLite for the framework: it opens the server and temporary databases, runs formatted or
 * bound statements, and reads single values or rows. Each helper formats its SQL with vx::formatV,
 * then either runs it whole through execText (sqlite3_exec) or prepares it into a VXSQL. vxStepSQL
 * walks that statement row by row, and vxEndSQL or the destructor finalizes it. The counting,
 * scanf-style and Int32 readers look only at the first row. Result codes stay primary SQLite
 * codes, which the constraint checks below compare against.
 */
#include "sql.h"

#include <cctype>
#include <cstdarg>
#include <sqlite3.h>

#include "log.h"
#include "vxpkt.h"

sqlite3* vxDB = nullptr;
sqlite3* vxTMPDB = nullptr;
std::recursive_mutex vxDBMutex;

sqlite3* vxOpenDB(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite can hand back a handle even when opening fails, so it is closed here rather than
    // leaked; closing null does nothing.
    if (rc != SQLITE_OK) {
        plog(1, "e,sql,open,%d,%s", rc, path.c_str());
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kSqlBusyTimeoutMs);
    // Extended codes are turned off so that a unique clash comes back as plain SQLITE_CONSTRAINT,
    // the value execText, doSqlExec and doSqlInsertUniq test for.
    sqlite3_extended_result_codes(db, 0);
    return db;
}

void vxCloseDB(sqlite3* db) {
    if (db) sqlite3_close_v2(db);
}

int vxOpenServerDBs(const std::string& serverDbPath) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    vxDB = vxOpenDB(serverDbPath);
    // An empty name gives a private database on disk that SQLite removes at close.
    vxTMPDB = vxOpenDB("");
    if (!vxDB || !vxTMPDB) return -1;
    // The cfg table of key/value settings is made on every open; "if not exists" keeps an existing
    // table and its rows.
    doSqlExec(vxDB, "create table if not exists cfg (p text primary key, v text);");
    return 0;
}

void vxCloseServerDBs() {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    vxCloseDB(vxDB);
    vxCloseDB(vxTMPDB);
    // Nulling both handles makes later calls get SQLITE_MISUSE from execText or vxBeginSQL instead
    // of using a closed connection.
    vxDB = vxTMPDB = nullptr;
}

static int execText(sqlite3* db, const std::string& sql) {
    if (!db) return SQLITE_MISUSE;
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // A constraint clash is left to the caller to judge: doSqlExec logs it as a warning and
    // doSqlInsertUniq reports it as 1.
    if (rc != SQLITE_OK && rc != SQLITE_CONSTRAINT)
        plog(1, "e,sql,exec,%d,%s,%s", rc, err ? err : "", sql.c_str());
    sqlite3_free(err);
    return rc;
}

int doSqlExec(sqlite3* db, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string sql = vx::formatV(fmt, ap);
    va_end(ap);
    int rc = execText(db, sql);
    if (rc == SQLITE_CONSTRAINT) plog(2, "w,sql,constraint,%s", sql.c_str());
    return rc;
}

int doSqlInsertUniq(sqlite3* db, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string sql = vx::formatV(fmt, ap);
    va_end(ap);
    int rc = execText(db, sql);
    return rc == SQLITE_CONSTRAINT ? 1 : rc;
}

static int countV(sqlite3* db, int64_t* n, const char* fmt, va_list ap) {
    VXSQL q;
    *n = 0;
    std::string sql = vx::formatV(fmt, ap);
    int rc = vxBeginSQL(&q, db, "%s", sql.c_str());
    if (rc) return rc;
    int step = vxStepSQL(&q);
    // A step error comes back negated, so it is turned back into the positive SQLite code; a query
    // with no row leaves *n at 0 and still succeeds.
    if (step < 0) return -step;
    if (step == 1) *n = q.i64(0);
    return 0;
}

// The three counting forms differ only in the type they store into.
#define VX_SQL_COUNT(T)                                  \
    int doSqlCount(sqlite3* db, T* n, const char* fmt, ...) { \
        va_list ap;                                      \
        va_start(ap, fmt);                               \
        int64_t v;                                       \
        int rc = countV(db, &v, fmt, ap);                \
        va_end(ap);                                      \
        *n = static_cast<T>(v);                          \
        return rc;                                       \
    }
// Each form reads the value as int64_t and narrows it with static_cast to the caller's type.
VX_SQL_COUNT(int64_t)
VX_SQL_COUNT(uint32_t)
VX_SQL_COUNT(int)
#undef VX_SQL_COUNT

int doSqlScanf(sqlite3* db, const char* sql, const char* types, ...) {
    VXSQL q;
    // Returns 0 when the statement fails to prepare or yields no row, leaving every output
    // untouched.
    if (vxBeginSQL(&q, db, "%s", sql) || vxStepSQL(&q) != 1) return 0;
    va_list ap;
    va_start(ap, types);
    for (int col = 0; types[col]; ++col) {
        switch (types[col]) {
            case 'I': *va_arg(ap, int64_t*) = q.i64(col); break;
            case 'i': *va_arg(ap, int*) = q.i32(col); break;
            case 'u': *va_arg(ap, uint32_t*) = q.u32(col); break;
            case 's': *va_arg(ap, std::string*) = q.text(col); break;
            // A NULL or empty column gives '\0', since text() returns "" for NULL.
            case 'c': *va_arg(ap, char*) = q.text(col)[0]; break;
            default: break;
        }
    }
    va_end(ap);
    return 1;
}

// The flags argument is not used.
int32_t doSqlReturnInt32(sqlite3* db, int, const char* sql) {
    VXSQL q;
    if (vxBeginSQL(&q, db, "%s", sql) || vxStepSQL(&q) != 1) return 0;
    return q.i32(0);
}

std::string vxNormalizeSchema(const std::string& create) {
    auto isPunct = [](char c) { return c == '(' || c == ')' || c == ',' || c == ';' || c == '='; };
    std::string out;
    bool pendingBlank = false;
    for (char c : create) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Blanks before the first kept character set nothing, so leading space is dropped;
            // later runs of blanks collapse into one pending blank.
            pendingBlank = !out.empty();
            continue;
        }
        // A blank survives only between two non-punctuation characters, e.g. "CREATE TABLE cfg ( p
        // text , v text );" becomes "create table cfg(p text,v text)".
        if (pendingBlank && !isPunct(c) && !isPunct(out.back())) out += ' ';
        pendingBlank = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == ';') out.pop_back();
    // SQLite stores "create temp table if not exists x" as "create table x".
    for (const char* noise : {"temp ", "temporary ", "if not exists "}) {
        std::string word = noise;
        size_t at = out.find(word);
        // Only matches within the first 24 characters are removed, so the words are stripped from
        // the statement's head and not from later column text; "create temp table if not exists x"
        // loses "temp " and then "if not exists ", leaving "create table x".
        if (at != std::string::npos && at < 24) out.erase(at, word.size());
    }
    return out;
}

int vxdiffSQLSchema(sqlite3* db, const char* table, const char* create) {
    VXSQL q;
    // The union also searches the temporary schema, so a temp table of that name is found too; no
    // row or a failed prepare both count as different.
    if (vxBeginSQL(&q, db,
                   "select sql from sqlite_master where name='%Q' union all "
                   "select sql from sqlite_temp_master where name='%Q';",
                   table, table) ||
        vxStepSQL(&q) != 1)
        return 1;
    return vxNormalizeSchema(q.text(0)) != vxNormalizeSchema(create) ? 1 : 0;
}

int64_t vxLastInsertRowId(sqlite3* db) { return db ? sqlite3_last_insert_rowid(db) : 0; }

VXSQL::~VXSQL() { vxEndSQL(this); }
int VXSQL::columns() const { return stmt ? sqlite3_column_count(stmt) : 0; }
const char* VXSQL::name(int col) const { return sqlite3_column_name(stmt, col); }
bool VXSQL::isNull(int col) const { return sqlite3_column_type(stmt, col) == SQLITE_NULL; }
int64_t VXSQL::i64(int col) const { return sqlite3_column_int64(stmt, col); }
int32_t VXSQL::i32(int col) const { return sqlite3_column_int(stmt, col); }
double VXSQL::f64(int col) const { return sqlite3_column_double(stmt, col); }
const char* VXSQL::text(int col) const {
    auto t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    // A NULL column gives "" instead of a null pointer; the text stays valid only until the next
    // step, reset or finalize of this statement.
    return t ? t : "";
}
int VXSQL::bytes(int col) const { return sqlite3_column_bytes(stmt, col); }
int VXSQL::bindText(int idx, std::string_view value) {
    if (!stmt) return SQLITE_MISUSE;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive the call.
    return sqlite3_bind_text(stmt, idx, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}
int VXSQL::bindInt64(int idx, int64_t value) {
    return stmt ? sqlite3_bind_int64(stmt, idx, value) : SQLITE_MISUSE;
}
void VXSQL::reset() {
    if (stmt) sqlite3_reset(stmt);
}

int vxBeginSQL(VXSQL* q, sqlite3* db, const char* fmt, ...) {
    // Any statement still held by q is finalized first, so one VXSQL can be reused for query after
    // query.
    vxEndSQL(q);
    va_list ap;
    va_start(ap, fmt);
    std::string sql = vx::formatV(fmt, ap);
    va_end(ap);
    q->db = db;
    if (!db) return q->rc = SQLITE_MISUSE;
    q->rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q->stmt, nullptr);
    if (q->rc != SQLITE_OK) {
        plog(1, "e,sql,prepare,%d,%s,%s", q->rc, sqlite3_errmsg(db), sql.c_str());
        sqlite3_finalize(q->stmt);
        q->stmt = nullptr;
    }
    return q->rc;
}

int vxStepSQL(VXSQL* q) {
    if (!q->stmt) return -SQLITE_MISUSE;
    q->rc = sqlite3_step(q->stmt);
    if (q->rc == SQLITE_ROW) return 1;
    if (q->rc == SQLITE_DONE) return 0;
    plog(1, "e,sql,step,%d,%s", q->rc, sqlite3_errmsg(q->db));
    return -q->rc;
}

void vxEndSQL(VXSQL* q) {
    if (q->stmt) sqlite3_finalize(q->stmt);
    q->stmt = nullptr;
}

int vxBeginSQLArgs(VXSQL* q, sqlite3* db, const char* sql, std::initializer_list<VXSqlArg> args) {
    // The statement is passed through "%s", so its text gets no conversions and any ? placeholders
    // reach SQLite unchanged.
    int rc = vxBeginSQL(q, db, "%s", sql);
    if (rc) return rc;
    int idx = 1;
    for (const VXSqlArg& a : args) {
        rc = std::holds_alternative<int64_t>(a) ? q->bindInt64(idx, std::get<int64_t>(a))
                                                : q->bindText(idx, std::get<std::string_view>(a));
        if (rc != SQLITE_OK) {
            plog(1, "e,sql,bind,%d,%d,%s", rc, idx, sql);
            // On a failed bind the statement is finalized, so the caller never steps a half-bound
            // statement.
            vxEndSQL(q);
            return rc;
        }
        ++idx;
    }
    return 0;
}

int doSqlExecArgs(sqlite3* db, const char* sql, std::initializer_list<VXSqlArg> args) {
    VXSQL q;
    int rc = vxBeginSQLArgs(&q, db, sql, args);
    if (rc) return rc;
    int step;
    // Result rows are discarded; stepping continues until SQLITE_DONE or an error.
    while ((step = vxStepSQL(&q)) == 1) {
    }
    return step < 0 ? -step : 0;
}
