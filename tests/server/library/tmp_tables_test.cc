#include "tmp_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cfg.h"
#include "scratch_dir.h"
#include "sql.h"
#include "vxpkt.h"

namespace {

class TmpTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        vxResetCfgForTest();
        ASSERT_EQ(vxOpenServerDBs(makeScratchDir() + "/vx.db"), 0);
        tmpTableInit();
        setTmpTableClock([this] { return clock; });
    }
    void TearDown() override {
        setTmpTableClock(nullptr);
        tmpTableInit();
        vxCloseServerDBs();
        vxResetCfgForTest();
    }

    // Registers and creates a result table the way a view does.
    uint32_t makeTable(const char* prefix, uint32_t ttl) {
        uint32_t id = allocTmpTable(prefix, ttl);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(doSqlExec(vxTMPDB, "create table %s%u (v int, i int);", prefix, id), 0);
        return id;
    }
    bool tableExists(const std::string& name) {
        int64_t n = 0;
        doSqlCount(vxTMPDB, &n, "select count(*) from sqlite_master where name='%s';", name.c_str());
        return n > 0;
    }
    // The registered ids, without marking any of them used.
    std::set<uint32_t> registered(uint32_t upTo) {
        std::set<uint32_t> ids;
        for (uint32_t id = 1; id <= upTo; ++id)
            if (hasVXPH(id)) ids.insert(id);
        return ids;
    }

    uint32_t clock = 1000000;
};

TEST_F(TmpTablesTest, OverTheLimitTheLeastRecentlyUsedGoButReservedHandlesStay) {
    // Once with the key left undefined (20), once with it set.
    for (uint32_t limit : {0u, 22u}) {
        SCOPED_TRACE(limit);
        tmpTableInit();
        if (limit) pcfgDef("vxMaxTmpTables", PCFG_UINT32, limit);
        // The reserved handles are the oldest entries and must survive anyway.
        for (uint32_t h = 1; h <= 3; ++h) EXPECT_EQ(allocTmpTableForPH("a0t", h), 1);
        std::vector<uint32_t> ids;
        for (int i = 0; i < 22; ++i) ids.push_back(makeTable("t", 3600));
        EXPECT_EQ(ids.front(), 4u);
        // Using the two oldest moves them to the back of the line.
        EXPECT_EQ(hasVXCache(ids[0]), 1);
        EXPECT_EQ(hasVXCache(ids[1]), 1);

        gcTmpTables();
        size_t drop = 25 - (limit ? limit : 20);  // 25 entries in all
        std::set<uint32_t> want = {1, 2, 3};
        for (size_t i = 0; i < ids.size(); ++i) {
            bool dropped = i >= 2 && i < 2 + drop;
            if (!dropped) want.insert(ids[i]);
            EXPECT_EQ(tableExists("t" + std::to_string(ids[i])), !dropped) << ids[i];
        }
        EXPECT_EQ(registered(40), want);

        gcTmpTables();  // within the limit now, nothing expired
        EXPECT_EQ(registered(40), want);
        for (uint32_t id : ids) deallocTmpTable(id);
    }
}

TEST_F(TmpTablesTest, ExpiryFollowsTheInjectedClock) {
    uint32_t shortLived = makeTable("t", 10);  // raised to 60
    uint32_t longLived = makeTable("t", 3600);
    uint32_t behind = makeTable("t", 60);      // expires, but sits behind a live table
    uint32_t huge = makeTable("t", 0xFFFFFFF0u);  // must not wrap round into the past
    EXPECT_EQ(allocTmpTableForPH("p", 2), 1);

    clock += 60;
    gcTmpTables();
    EXPECT_TRUE(hasVXPH(shortLived));  // exactly at its end: not yet earlier than now

    clock += 1;
    gcTmpTables();
    EXPECT_FALSE(hasVXPH(shortLived));
    EXPECT_FALSE(tableExists("t" + std::to_string(shortLived)));
    EXPECT_TRUE(hasVXPH(longLived));
    EXPECT_TRUE(hasVXPH(behind));  // the walk stops at the first table still in use

    clock += 3600;
    gcTmpTables();
    EXPECT_EQ(registered(10), (std::set<uint32_t>{2, huge}));
    EXPECT_TRUE(tableExists("t" + std::to_string(huge)));

    // Use keeps a table alive.
    deallocTmpTable(huge);
    uint32_t used = makeTable("t", 60);
    clock += 50;
    EXPECT_EQ(hasVXCache(used), 1);
    clock += 50;
    gcTmpTables();
    EXPECT_TRUE(hasVXPH(used));
}

TEST_F(TmpTablesTest, DeallocFlushAndDump) {
    uint32_t a = makeTable("t", 60);
    uint32_t b = allocTmpTable("a0t", 60);  // registered, table not made yet
    ASSERT_EQ(doSqlExec(vxTMPDB, "insert into t%u (v, i) values (1, 10), (2, 20), (1, 30);", a), 0);

    flushTmpTables(1);
    int64_t n = -1;
    ASSERT_EQ(doSqlCount(vxTMPDB, &n, "select count(*) from t%u;", a), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(doSqlReturnInt32(vxTMPDB, 0, vx::format("select i from t%u;", a).c_str()), 20);

    clock = 0x100;
    EXPECT_EQ(allocTmpTableForPH("p", 1), 1);
    EXPECT_EQ(dumpTmpTables(),
              vx::format("tmpTables size = 3, now = 0x100\n"
                         "\tid=%u prefix=t atime=0xf4240 ttl=60\n"
                         "\tid=%u prefix=a0t atime=0xf4240 ttl=60\n"
                         "\tid=1 prefix=p atime=0x100 ttl=4294967295\n",
                         a, b));

    deallocTmpTable(a);
    EXPECT_FALSE(hasVXCache(a));
    EXPECT_FALSE(tableExists("t" + std::to_string(a)));
    deallocTmpTable(a);  // unknown id: nothing happens
    EXPECT_EQ(allocTmpTable("t", 60), b + 1);  // ids never come back
}

TEST_F(TmpTablesTest, RefusesWhatCouldNotBeATableName) {
    EXPECT_EQ(allocTmpTable("t; drop table fi; --", 60), 0u);
    EXPECT_EQ(allocTmpTable("", 60), 0u);
    EXPECT_EQ(allocTmpTableForPH("p", 0), 0);
    EXPECT_EQ(allocTmpTableForPH("p", 4), 0);  // ids from 4 belong to allocTmpTable
    EXPECT_EQ(allocTmpTableForPH("p x", 1), 0);
    EXPECT_FALSE(hasVXPH(1));
    EXPECT_EQ(allocTmpTable("t", 60), 4u);
}

}  // namespace
