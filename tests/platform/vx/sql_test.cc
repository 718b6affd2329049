/*
 * Tests the SQLite helpers: formatted exec, insert with a duplicate report, counting and scanning
 * into typed outputs, stepping a VXSQL query, schema comparison, and use from several threads.
 * SqlTest opens a fresh database file in a folder named after the running test and closes it in
 * TearDown. The last test opens the shared server databases instead and guards them with
 * vxDBMutex.
 */
#include "sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_dir.h"

namespace {

class SqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        db = vxOpenDB(dir + "/t.db");
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override { vxCloseDB(db); }
    std::string dir;
    sqlite3* db = nullptr;
};

TEST_F(SqlTest, HelpersReadAndWrite) {
    ASSERT_EQ(doSqlExec(db, "create table tx (s integer primary key autoincrement, t text unique, j int, d int);"), 0);
    // Text full of quotes and SQL syntax; passed through %Q it must come back exactly as written,
    // which the scan below checks.
    const char* odd = "it's \"odd\"; drop table tx; --";
    EXPECT_EQ(doSqlInsertUniq(db, "insert into tx (t,j,d) values ('%Q',%u,%u);", odd, 3u, 120u), 0);
    EXPECT_EQ(vxLastInsertRowId(db), 1);
    // The same t breaks the unique constraint, and doSqlInsertUniq reports that as 1 rather than
    // 0.
    EXPECT_EQ(doSqlInsertUniq(db, "insert into tx (t,j,d) values ('%Q',%u,%u);", odd, 4u, 1u), 1);
    EXPECT_EQ(doSqlInsertUniq(db, "insert into tx (t,j,d) values ('%s',%u,%u);", ".f1x2", 5u, 60u), 0);

    int64_t n = -1;
    EXPECT_EQ(doSqlCount(db, &n, "select count(*) from tx;"), 0);
    EXPECT_EQ(n, 2);
    uint32_t sum = 0;
    // Both rows have j above 2, so the sum is 120 + 60 = 180.
    EXPECT_EQ(doSqlCount(db, &sum, "select sum(d) from tx where j>%d;", 2), 0);
    EXPECT_EQ(sum, 180u);
    EXPECT_EQ(doSqlReturnInt32(db, 0, "select j from tx where t='.f1x2';"), 5);
    // With no row, the second argument, here 0, is returned.
    EXPECT_EQ(doSqlReturnInt32(db, 0, "select j from tx where t='none';"), 0);

    int64_t s = 0;
    std::string t;
    int j = 0;
    char c = 0;
    EXPECT_NE(doSqlScanf(db, "select s,t,j,t from tx order by s limit 1;", "Isic", &s, &t, &j, &c), 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(t, odd);
    EXPECT_EQ(j, 3);
    EXPECT_EQ(c, 'i');
    EXPECT_EQ(doSqlScanf(db, "select s from tx where 0;", "I", &s), 0);

    VXSQL q;
    ASSERT_EQ(vxBeginSQL(&q, db, "select t,d from tx order by s;"), 0);
    std::vector<std::string> rows;
    while (vxStepSQL(&q) == 1) rows.push_back(std::string(q.text(0)) + "/" + std::to_string(q.u32(1)));
    vxEndSQL(&q);
    EXPECT_EQ(rows, (std::vector<std::string>{std::string(odd) + "/120", ".f1x2/60"}));

    EXPECT_NE(doSqlExec(db, "select * from no_such_table;"), 0);
    EXPECT_NE(vxBeginSQL(&q, db, "not sql"), 0);
    // After a failed vxBeginSQL, stepping returns a negative value rather than a row.
    EXPECT_LT(vxStepSQL(&q), 0);
}

TEST_F(SqlTest, SchemaComparisonIgnoresLayoutOnly) {
    const char* def = "create table if not exists fi (i integer primary key, f text, s int);";
    ASSERT_EQ(doSqlExec(db, "%s", def), 0);
    EXPECT_EQ(vxdiffSQLSchema(db, "fi", def), 0);
    // Case, spacing and the trailing semicolon differ and still compare equal; an added column or
    // a changed name such as "ft ext" does not.
    EXPECT_EQ(vxdiffSQLSchema(db, "fi", "CREATE TABLE fi(i integer primary key,f text,  s int)"), 0);
    EXPECT_NE(vxdiffSQLSchema(db, "fi", "create table fi (i integer primary key, f text, s int, j int);"), 0);
    EXPECT_NE(vxdiffSQLSchema(db, "fi", "create table fi (i integer primary key, ft ext, s int);"), 0);
    // A table that does not exist counts as different.
    EXPECT_NE(vxdiffSQLSchema(db, "absent", def), 0);
    ASSERT_EQ(doSqlExec(db, "create temp table if not exists iosn (i integer primary key autoincrement, t text);"), 0);
    EXPECT_EQ(vxdiffSQLSchema(db, "iosn", "create temp table if not exists iosn (i integer primary key autoincrement, t text);"), 0);
}

TEST_F(SqlTest, ConcurrentWritersThroughSeparateConnectionsAllLand) {
    ASSERT_EQ(doSqlExec(db, "create table c (k int, v text);"), 0);
    const int kThreads = 4, kRows = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A connection each: the busy handler must wait, not fail.
            sqlite3* own = vxOpenDB(dir + "/t.db");
            for (int i = 0; i < kRows; ++i)
                if (doSqlExec(own, "insert into c values (%d,'%Q');", t * 1000 + i, "x'y") != 0) ++failures;
            vxCloseDB(own);
        });
    }
    // And readers on the shared handle meanwhile.
    std::thread reader([&] {
        for (int i = 0; i < 50; ++i) {
            int64_t n;
            if (doSqlCount(db, &n, "select count(*) from c;") != 0) ++failures;
        }
    });
    for (auto& th : threads) th.join();
    reader.join();
    EXPECT_EQ(failures, 0);
    int64_t n = 0;
    // %Q doubled the quote, so the stored value x'y matches the literal 'x''y'. Keys are t*1000 +
    // 0..99 for four threads, giving 400 distinct values.
    doSqlCount(db, &n, "select count(distinct k) from c where v='x''y';");
    EXPECT_EQ(n, kThreads * kRows);
}

TEST_F(SqlTest, SharedTemporaryDatabaseAcrossThreads) {
    ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
    ASSERT_EQ(doSqlExec(vxTMPDB, "create temp table fi (i int, v int, f text);"), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                // vxTMPDB and vxDB are shared handles, so each pair of inserts runs under
                // vxDBMutex.
                std::lock_guard<std::recursive_mutex> l(vxDBMutex);
                doSqlExec(vxTMPDB, "insert into fi values (%d,%d,'%Q');", i, t, "a'b");
                // Keys k0 to k3 are each replaced 100 times, so each ends at 99, and the sum
                // checked below is 4*99.
                doSqlExec(vxDB, "insert or replace into cfg (p,v) values ('k%d','%d');", t, i);
            }
        });
    }
    for (auto& th : threads) th.join();
    int64_t n = 0;
    doSqlCount(vxTMPDB, &n, "select count(*) from fi;");
    EXPECT_EQ(n, 400);
    // %% in the format gives one %, so the LIKE pattern is 'k%'.
    doSqlCount(vxDB, &n, "select sum(v) from cfg where p like 'k%%';");
    EXPECT_EQ(n, 4 * 99);
    vxCloseServerDBs();
}

}  // namespace
