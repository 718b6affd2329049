// The received-share store: the same cases on SQLite and, when built with
// -DBRENLA_PG=ON and BRENLA_PG_DSN names a server ("host=... dbname=..."), on
// PostgreSQL (each run in a schema of its own, dropped afterwards). Without
// them the PostgreSQL cases are skipped.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>

#ifdef BRENLA_PG
#include <libpq-fe.h>
#endif

#include "received_store.h"
#include "scratch_dir.h"
#include "sql.h"
#include "tables.h"

namespace {

ReceivedShare share(const std::string& to, const std::string& id = ".s1", const std::string& device = "devA") {
    return {to, device, id, "tok1", "Name", "Hi 'there'", "ann", "Ann;Lee", "&0x"};
}

std::vector<std::string> ids(const std::vector<SIRow>& rows) {
    std::vector<std::string> out;
    for (const SIRow& r : rows) out.push_back(r.d + r.s);
    return out;
}

class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            ASSERT_EQ(sqlite3_open((makeScratchDir() + "/si.db").c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, kCreateSi, nullptr, nullptr, nullptr), SQLITE_OK);
            store = newSqliteReceivedShareStore(db, &mutex);
            return;
        }
#ifdef BRENLA_PG
        const char* dsn = std::getenv("BRENLA_PG_DSN");
        if (!dsn || !*dsn) GTEST_SKIP() << "BRENLA_PG_DSN not set";
        schema = "brenla_store_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : schema)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        admin = PQconnectdb(dsn);
        ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
        adminExec("set client_min_messages=warning; drop schema if exists " + schema + " cascade; create schema " +
                  schema + ";");
        // Every connection of the store works in the schema.
        ::setenv("PGOPTIONS", ("-csearch_path=" + schema).c_str(), 1);
        std::string why;
        store = newPgReceivedShareStore(dsn, &why);
        ASSERT_TRUE(store) << why;
        pgDsn = dsn;
#else
        GTEST_SKIP() << "built without BRENLA_PG";
#endif
    }
    void TearDown() override {
        store.reset();
        if (db) sqlite3_close(db);
#ifdef BRENLA_PG
        if (admin) {
            adminExec("drop schema if exists " + schema + " cascade;");
            PQfinish(admin);
        }
        ::unsetenv("PGOPTIONS");
#endif
    }
    bool pg() const { return GetParam() == "pg"; }
    std::vector<SIRow> list(const std::string& to, const std::string& cond = "", int64_t limit = -1,
                            int64_t offset = 0, int64_t* total = nullptr, int* rc = nullptr) {
        std::vector<SIRow> rows;
        int r = store->list(to, cond, limit, offset, &rows, total);
        if (rc) *rc = r;
        else EXPECT_EQ(r, 0) << cond;
        return rows;
    }

    sqlite3* db = nullptr;
    std::recursive_mutex mutex;
    std::unique_ptr<ReceivedShareStore> store;
#ifdef BRENLA_PG
    void adminExec(const std::string& sql) {
        PGresult* r = PQexec(admin, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
        PQclear(r);
    }
    PGconn* admin = nullptr;
    std::string schema, pgDsn;
#endif
};

TEST_P(StoreTest, PutRepeatsAndWithdraws) {
    ASSERT_TRUE(store->put(share("bob"), 1000, 100));
    ASSERT_TRUE(store->put(share("carol"), 1000, 100));
    std::vector<SIRow> b = list("bob");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].s, ".s1");
    EXPECT_EQ(b[0].a, "tok1");
    EXPECT_EQ(b[0].m, "Hi 'there'");
    EXPECT_EQ(b[0].o, "Ann;Lee");
    EXPECT_EQ(b[0].p, "&0x");
    EXPECT_EQ(b[0].v, 1000);
    EXPECT_EQ(b[0].c, 100);
    EXPECT_EQ(b[0].u, 100);
    EXPECT_EQ(b[0].f, 0);

    // Again, later, with another token and name: one row, f 3, c kept.
    ReceivedShare again = share("bob");
    again.token = "tok2";
    again.name = "Renamed";
    ASSERT_TRUE(store->put(again, 1000, 150));
    b = list("bob");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].a + "|" + b[0].n, "tok2|Renamed");
    EXPECT_EQ(b[0].f, 3);
    EXPECT_EQ(b[0].c, 100);
    EXPECT_EQ(b[0].u, 150);

    // Withdrawn for one recipient, then for every one.
    ASSERT_TRUE(store->withdraw("bob", "devA", ".s1"));
    EXPECT_EQ(list("bob")[0].f, 4);
    EXPECT_EQ(list("carol")[0].f, 0);
    ASSERT_TRUE(store->withdraw("", "devA", ".s1"));
    EXPECT_EQ(list("carol")[0].f, 4);
    // Another device's share of the same id is not touched.
    ASSERT_TRUE(store->put(share("carol", ".s1", "devB"), 1000, 100));
    ASSERT_TRUE(store->withdraw("", "devA", ".s1"));
    EXPECT_EQ(list("carol")[1].f, 0);
}

TEST_P(StoreTest, ListsTheRecipientsRowsInPages) {
    for (int k = 1; k <= 5; ++k) ASSERT_TRUE(store->put(share("bob", ".s" + std::to_string(k)), 1000, 100 + k));
    ASSERT_TRUE(store->put(share("carol", ".s9"), 1000, 100));
    ASSERT_TRUE(store->put(share("bob'--", ".s8"), 1000, 100));
    int64_t total = 0;
    EXPECT_EQ(ids(list("bob", "", 2, 0, &total)), (std::vector<std::string>{"devA.s1", "devA.s2"}));
    EXPECT_EQ(total, 5);
    EXPECT_EQ(ids(list("bob", "", 2, 4)), std::vector<std::string>{"devA.s5"});
    EXPECT_EQ(list("bob").size(), 5u);
    EXPECT_EQ(ids(list("bob'--")), std::vector<std::string>{"devA.s8"});
    EXPECT_TRUE(list("nobody").empty());

    // Client conditions: held to the recipient's rows on SQLite; refused
    // where there is no authorizer.
    int rc = 0;
    std::vector<SIRow> rows = list("bob", "c>103", -1, 0, &total, &rc);
    if (pg()) {
        EXPECT_EQ(rc, ReceivedShareStore::kBadCondition);
        return;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"devA.s4", "devA.s5"}));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(list("bob", "1) or (1").size(), 5u);
    list("bob", "load_extension('x')", -1, 0, nullptr, &rc);
    EXPECT_EQ(rc, ReceivedShareStore::kBadCondition);
}

TEST_P(StoreTest, RemovesMarksAndExpires) {
    ASSERT_TRUE(store->put(share("bob", ".s1", "devA"), 1000, 100));
    ASSERT_TRUE(store->put(share("bob", ".s1", "devB"), 1000, 100));
    ASSERT_TRUE(store->put(share("carol", ".s1", "devA"), 1000, 100));
    // Marks: only the recipient's row of that device.
    EXPECT_EQ(store->mark("bob", ".s1", "devB", 1), 1);
    EXPECT_EQ(store->mark("dan", ".s1", "devA", 1), 0);
    std::vector<SIRow> b = list("bob");
    EXPECT_EQ(b[0].f * 10 + b[1].f, 1);
    // Deleting: one device's, then every remaining one of that id; never
    // another recipient's.
    EXPECT_EQ(store->remove("bob", ".s1", "devB"), 1);
    EXPECT_EQ(store->remove("bob", ".s1", "devB"), 0);
    EXPECT_EQ(store->remove("bob", ".s1' or '1'='1", ""), 0);
    EXPECT_EQ(store->remove("bob", ".s1", ""), 1);
    EXPECT_EQ(list("carol").size(), 1u);
    // Expiry counts from the first message: c + v before now.
    ASSERT_TRUE(store->put(share("dan", ".s2"), 50, 1000));
    EXPECT_EQ(store->expire(1050), 0);
    EXPECT_EQ(store->expire(1051), 1);
    EXPECT_TRUE(list("dan").empty());
    EXPECT_EQ(list("carol").size(), 1u);
}

TEST_P(StoreTest, MailQueueHandsEachRowToOneClaimant) {
    for (const char* to : {"bob", "carol", "dan"}) ASSERT_TRUE(store->put(share(to), 1000, 100));
    EXPECT_EQ(store->unmailed(), 3);
    UnmailedShare a, b, c, none;
    ASSERT_TRUE(store->claimUnmailed(nullptr, &a));
    EXPECT_EQ(a.recipient, "bob");
    EXPECT_EQ(a.nick, "Ann;Lee");
    EXPECT_EQ(a.token, "tok1");
    // A claimed row is not handed out again; one the caller skips is passed over.
    bool first = true;
    ASSERT_TRUE(store->claimUnmailed([&](int64_t) { return std::exchange(first, false); }, &b));
    EXPECT_EQ(b.recipient, "dan");
    EXPECT_FALSE(store->claimUnmailed([](int64_t) { return true; }, &none));
    // Sent: gone from the queue. Released: handed out again.
    EXPECT_TRUE(store->mailed(a.id));
    store->released(b.id);
    EXPECT_EQ(store->unmailed(), 2);
    ASSERT_TRUE(store->claimUnmailed(nullptr, &c));
    EXPECT_EQ(c.recipient, "carol");
    ASSERT_TRUE(store->claimUnmailed(nullptr, &b));
    EXPECT_EQ(b.recipient, "dan");
    EXPECT_FALSE(store->claimUnmailed(nullptr, &none));
    EXPECT_TRUE(store->mailed(c.id));
    std::unique_ptr<ReceivedShareStore> other;
#ifdef BRENLA_PG
    // Another instance on the same table does not get a claimed row either,
    // and takes it once its claimant lets it go.
    std::string why;
    if (pg()) {
        other = newPgReceivedShareStore(pgDsn, &why);
        ASSERT_TRUE(other) << why;
    }
#endif
    if (other) {
        EXPECT_FALSE(other->claimUnmailed(nullptr, &none));
    }
    store->released(b.id);
    ReceivedShareStore* next = other ? other.get() : store.get();
    ASSERT_TRUE(next->claimUnmailed(nullptr, &none));
    EXPECT_EQ(none.recipient, "dan");
    EXPECT_TRUE(next->mailed(none.id));
    EXPECT_EQ(store->unmailed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "pg"),
                         [](const auto& info) { return info.param; });

}  // namespace
