/*
 * Exercises the periodic housekeeping pass on a fresh per-process database, with hooks in place of
 * the cache-size query, the cache trim and the share expiry, so each test can see whether and how
 * they were called. housekeepingPass(now) returns the seconds to wait before the next pass. The
 * time of the last run is stored under the config key "vc", so a pass inside the interval only
 * waits out the rest.
 */
#include "housekeeping.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_config.h"
#include "cfg.h"
#include "sql.h"

namespace {

class Housekeeping : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = std::string(BRENLA_TEST_TMP) + "/housekeeping_" + std::to_string(getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        vxResetCfgForTest();
        appCfgInit();
        ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
        // The size hook reports whatever the test put in total. The trim hook records the limit it
        // was given and reports half of it as trimmed. TearDown clears the hooks again.
        setHousekeepingHooks({
            [this] { return total; },
            [this](uint64_t limit, uint64_t* t) {
                trimmedAgainst = limit;
                *t = limit / 2;
                ++trims;
            },
            [this](uint32_t now) { expiredAt = now; },
        });
    }
    void TearDown() override {
        setHousekeepingHooks({});
        vxCloseServerDBs();
    }
    uint64_t total = 0, trimmedAgainst = 0;
    int trims = 0;
    uint32_t expiredAt = 0;
};

TEST_F(Housekeeping, RunsOncePerIntervalAcrossRestarts) {
    appCfg().txCacheCleanupInt->setU32(100);
    EXPECT_EQ(housekeepingPass(1000), 100u);
    EXPECT_EQ(expiredAt, 1000u);
    EXPECT_EQ(getVXCfgUInt32("vc", 0), 1000u);
    expiredAt = 0;
    // 40 s later (a restart keeps "vc"): wait the remaining 60 s, do nothing.
    EXPECT_EQ(housekeepingPass(1040), 60u);
    EXPECT_EQ(expiredAt, 0u);
    // At 1100, 100 s after the stored 1000, the interval has run out, so expiry runs again and a
    // full interval is returned.
    EXPECT_EQ(housekeepingPass(1100), 100u);
    EXPECT_EQ(expiredAt, 1100u);
}

TEST_F(Housekeeping, TrimsOnlyPastTheLimitAndKeepsSharesWhenExpiryIsOff) {
    appCfg().txCacheMax->setU32(10);  // 10 x 1,024,000 bytes
    appCfg().shareTTL->setU32(0);
    total = 10240000;  // exactly at the limit: nothing to trim
    housekeepingPass(5000);
    EXPECT_EQ(trims, 0);
    total = 10240001;
    // One byte over the 10,240,000 limit, so the trim hook is called once and gets the limit
    // itself.
    housekeepingPass(5000 + 86400);
    EXPECT_EQ(trims, 1);
    EXPECT_EQ(trimmedAgainst, 10240000u);
    EXPECT_EQ(expiredAt, 0u);  // shareTTL 0: no share ever expires
}

}  // namespace
