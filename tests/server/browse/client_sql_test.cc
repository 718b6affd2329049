// Client-written conditions run under the read-only authorizer: what they
// may read and call, and that nothing they try changes the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>

#include "client_sql.h"
#include "sql_functions.h"
#include "tables.h"

namespace {

std::atomic<int> sideEffects{0};

class ClientSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(vxAddSqliteExt(db), SQLITE_OK);
        // A function with a side effect, as an extension could add one.
        sqlite3_create_function(db, "touch", 1, SQLITE_UTF8, nullptr,
                                [](sqlite3_context* c, int, sqlite3_value**) {
                                    ++sideEffects;
                                    sqlite3_result_int(c, 1);
                                },
                                nullptr, nullptr);
        exec(kCreateFi);
        exec(kCreateAa);
        exec("create table cfg (p text primary key, v text);");
        exec("insert into fi (v,f,e,c,m,p2) values (1,'a/blues.mp3','.mp3','a',1300000000,'Old Blues Band'),"
             "(1,'a/9.mp3','.mp3','a',1600000000,'Nine'),(1,'v.mkv','.mkv','v',1300000000,null);");
        exec("insert into aa (a,n,f) values ('Album','Band',1);");
        sideEffects = 0;
    }
    void TearDown() override { sqlite3_close(db); }
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    int64_t count(const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
    // The number of rows the condition selects, or -1 when it was refused.
    int rows(const char* condition, ClientSqlRules rules = {}) {
        ClientSQL q(db, std::move(rules));
        if (q.begin("select * from fi where %s;", condition) != SQLITE_OK) return -1;
        int n = 0, rc;
        while ((rc = q.step()) == 1) ++n;
        return rc == 0 ? n : -1;
    }
    sqlite3* db = nullptr;
};

TEST_F(ClientSqlTest, ConditionsThatOnlyReadAreAccepted) {
    struct Case {
        const char* condition;
        int rows;
    } cases[] = {
        {"c='a' and f1(f)='#'", 1},
        {"p2 like '%blues%'", 1},
        {"substr(date(m,'unixepoch'),1,4)='2011'", 2},
        {"lower(e)='.mp3' and sa(p2)=1 and ao(sn(p2))<>''", 2},
        {"c='a' and pi is null -- a comment swallows the server's ';'", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(c.condition), c.rows) << c.condition;
}

TEST_F(ClientSqlTest, EverythingElseIsRefusedAndNothingChanges) {
    int64_t tables = count("select count(*) from sqlite_master;");
    const char* refused[] = {
        "load_extension('/tmp/evil.so') is null",
        "c='a'; attach database '/tmp/other.db' as other",
        "c='a'; delete from fi",
        "c='a';",
        "i in (select touch(f) from fi)",  // a sub-select writing through a function
        "touch(f)=1",
        "(select count(*) from cfg) >= 0",  // a table that is not the selection's
        "(with recursive r(x) as (select 1 union all select x+1 from r) select count(*) from r) > 0",
        "p1 = printf('%.*c', 1000000000, 'x')",
        "randomblob(8) is not null",
        "sqlite_version() <> ''",
        "f in (select name from pragma_table_info('fi'))",
    };
    for (const char* c : refused) EXPECT_EQ(rows(c), -1) << c;
    // Statements a client cannot even write into a condition are refused too.
    for (const char* sql : {"attach database ':memory:' as other;", "pragma writable_schema=1;",
                            "delete from fi;", "create temp table t9 as select * from fi;"}) {
        ClientSQL q(db);
        EXPECT_NE(q.begin("%s", sql), SQLITE_OK) << sql;
    }
    EXPECT_EQ(sideEffects, 0);
    EXPECT_EQ(count("select count(*) from fi;"), 3);
    EXPECT_EQ(count("select count(*) from sqlite_master;"), tables);
    EXPECT_EQ(count("select count(*) from pragma_database_list;"), 1);
}

TEST_F(ClientSqlTest, TheServersOwnStatementsAreNotHeldBack) {
    ClientSQL q(db);
    ASSERT_EQ(q.begin("select * from fi where c='a';"), SQLITE_OK);
    ASSERT_EQ(q.step(), 1);
    // Between steps, and after, the connection serves the server as before:
    // other tables, writes, functions outside the client's list.
    exec("insert into cfg values ('k', printf('%d', 7)); update cfg set v='8' where p='k';");
    EXPECT_EQ(count("select v from cfg where p='k';"), 8);
    EXPECT_EQ(q.step(), 1);
    EXPECT_EQ(q.step(), 0);
    exec("delete from cfg;");
    EXPECT_EQ(count("select count(*) from cfg;"), 0);
}

TEST_F(ClientSqlTest, AnotherHookOnTheConnectionIsReplacedNotTrusted) {
    EXPECT_EQ(rows("c='a'"), 2);
    // Someone puts a hook that allows everything on the connection after the
    // first client statement installed ours.
    sqlite3_set_authorizer(
        db, [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_OK; }, nullptr);
    EXPECT_EQ(rows("touch(f)=1"), -1);
    EXPECT_EQ(rows("c='a' and (select count(*) from cfg)=0"), -1);
    EXPECT_EQ(sideEffects, 0);
    EXPECT_EQ(rows("p2 like '%blues%'"), 1);
}

TEST_F(ClientSqlTest, CountingEveryRowReadsOnlyTheReadableTable) {
    // count(*) reads no column: SQLite names the table but no database.
    ClientSQL q(db);
    ASSERT_EQ(q.begin("select count(*) from fi;"), SQLITE_OK);
    ASSERT_EQ(q.step(), 1);
    EXPECT_EQ(q.row().i64(0), 3);
    for (const char* sql : {"select count(*) from cfg;", "select count(*) from main.cfg;",
                            "select (select count(*) from cfg) from fi;"}) {
        ClientSQL other(db);
        EXPECT_NE(other.begin("%s", sql), SQLITE_OK) << sql;
    }
}

TEST_F(ClientSqlTest, ASelectionTableIsCreatedAndReadBackUnderItsOwnRules) {
    ClientSqlRules make;
    make.createdTable = "t5";
    ClientSQL create(db, make);
    ASSERT_EQ(create.begin("create temp table t5 as select * from fi where %s;", "c='a'"), SQLITE_OK);
    EXPECT_EQ(create.step(), 0);
    EXPECT_EQ(count("select count(*) from t5;"), 2);
    // The rules name the one table the server creates; a condition that
    // tries to make another is refused.
    ClientSQL other(db, make);
    EXPECT_NE(other.begin("create temp table t6 as select * from fi where %s;", "1"), SQLITE_OK);

    ClientSqlRules readT5;
    readT5.readable = {"t5"};
    EXPECT_EQ(rows("1", readT5), -1);  // fi is not readable under these rules
    ClientSQL page(db, readT5);
    ASSERT_EQ(page.begin("select * from t5 where %s;", "p2 like '%blues%'"), SQLITE_OK);
    EXPECT_EQ(page.step(), 1);
    EXPECT_EQ(page.step(), 0);
}

}  // namespace
