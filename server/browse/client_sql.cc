#include "client_sql.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "log.h"
#include "vxpkt.h"

namespace {

// The server's own functions (sql_functions.h) and SQLite's built-ins that
// only compute a value from their arguments. Left out on purpose: functions
// that touch files or the connection (load_extension, readfile, ...), and
// those whose result can grow far beyond their input (printf, replace, hex,
// zeroblob, ...).
const char* const kAllowedFunctions[] = {
    "dn", "fn", "f1", "a1", "s1", "sn", "ao", "iw", "ih", "sa",
    "abs", "avg", "coalesce", "count", "date", "datetime", "glob", "group_concat", "ifnull", "iif",
    "instr", "julianday", "length", "like", "lower", "ltrim", "max", "min", "nullif", "round", "rtrim",
    "strftime", "substr", "substring", "sum", "time", "total", "trim", "typeof", "unixepoch", "upper",
};

bool equalsNoCase(const char* a, const std::string& b) { return a && strcasecmp(a, b.c_str()) == 0; }

bool allowedFunction(const char* name) {
    if (!name) return false;
    return std::any_of(std::begin(kAllowedFunctions), std::end(kAllowedFunctions),
                       [name](const char* f) { return strcasecmp(f, name) == 0; });
}

int clientAuthorizer(void* db, int action, const char* a1, const char* a2, const char* dbName, const char*);

}  // namespace

// While a ClientSQL prepares or steps on this thread, the authorizer applies
// its rules; every other statement on the connection is let through.
struct ClientSqlScope {
    static thread_local const ClientSQL* active;
    // Set by the authorizer when it judged the active statement: a prepare
    // that leaves it unset ran without our hook on the connection.
    static thread_local bool consulted;
    const ClientSQL* previous;
    explicit ClientSqlScope(const ClientSQL* s) : previous(active) { active = s; }
    ~ClientSqlScope() { active = previous; }

    static int decide(const ClientSQL* s, int action, const char* a1, const char* a2, const char* dbName) {
        const ClientSqlRules& r = s->rules_;
        const bool creating = !r.createdTable.empty();
        switch (action) {
            case SQLITE_SELECT:
                return SQLITE_OK;
            case SQLITE_READ: {
                // A table read for no column ("select count(*) from t") names
                // the database only when the statement does.
                bool unnamed = !dbName && a2 && !*a2;
                if (!unnamed && (!dbName || (std::strcmp(dbName, "main") != 0 && std::strcmp(dbName, "temp") != 0)))
                    return SQLITE_DENY;
                for (const std::string& t : r.readable)
                    if (equalsNoCase(a1, t)) return SQLITE_OK;
                // A create reads back the schema row it wrote.
                return creating && equalsNoCase(a1, "sqlite_temp_master") ? SQLITE_OK : SQLITE_DENY;
            }
            case SQLITE_FUNCTION:
                return allowedFunction(a2) ? SQLITE_OK : SQLITE_DENY;
            case SQLITE_CREATE_TEMP_TABLE:
                return creating && equalsNoCase(a1, r.createdTable) ? SQLITE_OK : SQLITE_DENY;
            case SQLITE_INSERT:
            case SQLITE_UPDATE:
                return creating && equalsNoCase(a1, "sqlite_temp_master") ? SQLITE_OK : SQLITE_DENY;
            default:
                return SQLITE_DENY;
        }
    }
};
thread_local const ClientSQL* ClientSqlScope::active = nullptr;
thread_local bool ClientSqlScope::consulted = false;

namespace {

int clientAuthorizer(void* db, int action, const char* a1, const char* a2, const char* dbName, const char*) {
    const ClientSQL* s = ClientSqlScope::active;
    if (!s || s->row().db != db) return SQLITE_OK;
    ClientSqlScope::consulted = true;
    return ClientSqlScope::decide(s, action, a1, a2, dbName);
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

bool validSearchSpec(const char* text) {
    if (!text) return false;
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (contains(s, "from") && (contains(s, "select") || contains(s, "delete"))) return false;
    if (contains(s, "into") && (contains(s, "insert") || contains(s, "replace"))) return false;
    if (contains(s, "table") && (contains(s, "drop") || contains(s, "alter") || contains(s, "create")))
        return false;
    if (contains(s, "update") && contains(s, "set")) return false;
    return true;
}

ClientSQL::ClientSQL(sqlite3* db, ClientSqlRules rules) : db_(db), rules_(std::move(rules)) { q_.db = db; }

int ClientSQL::prepare(const std::string& sql) {
    ClientSqlScope scope(this);
    ClientSqlScope::consulted = false;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &q_.stmt, &tail);
    if (rc == SQLITE_OK && (!q_.stmt || (tail && std::strspn(tail, " \t\r\n") != std::strlen(tail))))
        rc = SQLITE_MISUSE;
    if (rc == SQLITE_OK && !ClientSqlScope::consulted) rc = SQLITE_AUTH;
    return rc;
}

int ClientSQL::begin(const char* fmt, ...) {
    vxEndSQL(&q_);
    q_.db = db_;
    if (!db_) return q_.rc = SQLITE_MISUSE;
    va_list ap;
    va_start(ap, fmt);
    std::string sql = vx::formatV(fmt, ap);
    va_end(ap);
    q_.rc = prepare(sql);
    if (q_.rc == SQLITE_AUTH && !ClientSqlScope::consulted) {
        // The hook is put on a connection once, at its first client
        // statement: installing it expires every statement prepared on the
        // connection. Another hook there (or a reopened connection at the
        // same address) is found the same way and replaced.
        vxEndSQL(&q_);
        q_.db = db_;
        sqlite3_set_authorizer(db_, clientAuthorizer, db_);
        q_.rc = prepare(sql);
    }
    if (q_.rc != SQLITE_OK) {
        plog(2, "w,sql,client,%d,%s", q_.rc, q_.rc == SQLITE_MISUSE ? "statements" : sqlite3_errmsg(db_));
        vxEndSQL(&q_);
    }
    return q_.rc;
}

int ClientSQL::step() {
    // A statement SQLite prepares again (after a schema change) is checked again.
    ClientSqlScope scope(this);
    return vxStepSQL(&q_);
}
