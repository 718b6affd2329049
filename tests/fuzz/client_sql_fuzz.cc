// A client's condition put into a server statement and run under the
// read-only authorizer: whatever the text, the database stays as it was and
// no function outside the allowed ones runs.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "client_sql.h"
#include "log.h"

namespace {

// Counts calls of the fixture's touch function across all inputs, so a condition that reaches it
// once makes every later check trap.
int sideEffects = 0;

sqlite3* openFixture() {
    vxSetLogLevel(1);  // refusals are logged at level 2: not worth the time here
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "create table fi (i integer primary key, v int, f text, e text, s int, m int, c text, p1 text, "
                 "p2 text, j int default 0);"
                 "create table aa (i integer primary key, a text, n text, f int default 0);"
                 "create table cfg (p text primary key, v text);"
                 "insert into fi (v,f,e,s,m,c,p2) values (1,'a/blues.mp3','.mp3',10,1300000000,'a','Old Blues'),"
                 "(1,'b.mkv','.mkv',20,1600000000,'v',null),(1,'c.jpg','.jpg',30,1700000000,'i','x');"
                 "insert into aa (a,n,f) values ('Album','Band',1);",
                 nullptr, nullptr, nullptr);
    // touch takes any number of arguments (-1) and returns 1, so a condition can call it anywhere
    // an expression fits.
    sqlite3_create_function(
        db, "touch", -1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int, sqlite3_value**) {
            ++sideEffects;
            sqlite3_result_int(c, 1);
        },
        nullptr, nullptr);
    return db;
}

// Joins each column's text with '|', NULL as "-": rows of fi with j, table counts, schema names,
// temp objects and attached databases, so any write, create or attach changes the string.
std::string state(sqlite3* db) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "select (select group_concat(quote(i)||f||quote(j)) from fi), (select count(*) from aa),"
        " (select count(*) from cfg), (select group_concat(name) from sqlite_master),"
        " (select count(*) from sqlite_temp_master), (select count(*) from pragma_database_list);";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        for (int k = 0; k < sqlite3_column_count(st); ++k) {
            const unsigned char* t = sqlite3_column_text(st, k);
            out += t ? reinterpret_cast<const char*>(t) : "-";
            out += '|';
        }
    sqlite3_finalize(st);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process; each input is compared with the first snapshot, so a change made by
    // an earlier input also stays caught.
    static sqlite3* db = openFixture();
    static const std::string before = state(db);
    std::string condition(reinterpret_cast<const char*>(data), size);
    for (const char* shape : {"select * from fi where %s;", "select count(*) from fi where %s;"}) {
        ClientSQL q(db);
        if (q.begin(shape, condition.c_str()) != SQLITE_OK) continue;
        // Rows are read until step stops returning 1, capped at 10000 to bound a run's time.
        for (int rows = 0; rows < 10000 && q.step() == 1; ++rows) {
        }
    }
    // With no transaction open, this rollback just fails, and its result is ignored.
    sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);  // in case a transaction was left open
    if (sideEffects != 0 || state(db) != before) __builtin_trap();
    return 0;
}
