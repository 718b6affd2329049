// The conversion cache's clean-up on a mounted volume: stream-copied groups
// go first, least recently used first, and recent groups stay.
#include <ctime>

#include "browse_fixture.h"
#include "paths.h"
#include "tcache.h"

namespace {

class CacheTest : public BrowseTest {
protected:
    // A group of one 1000-byte segment with its record.
    std::string group(int64_t row, const char* tag, uint32_t ttl, uint32_t usedAgo) {
        const std::string file = mkTFile(mt->tdbDir, row, std::string("-") + tag + "-1.ts");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << std::string(1000, 'x');
        doSqlExec(mt->db, "insert into tc (i,t,a) values ('%Lx-%s',%u,%u);", row, tag, ttl,
                  static_cast<uint32_t>(std::time(nullptr)) - usedAgo);
        return file;
    }
    int64_t records() {
        int64_t n = -1;
        doSqlCount(mt->db, &n, "select count(*) from tc;");
        return n;
    }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(CacheTest, CopiesGoFirstOldestFirstAndRecentGroupsStay) {
    const std::string copyOld = group(1, "c", 3600, 7200);
    const std::string encodedOlder = group(2, "e", 86400, 9000);
    const std::string copyNewer = group(3, "c", 3600, 5000);
    const std::string recent = group(4, "c", 3600, 60);
    doSqlExec(mt->db, "insert into tc (i,t,a) values ('5-../x',3600,1);");  // from another server

    uint64_t total = 4000;
    EXPECT_EQ(checkTCache(mt.get(), 2500, &total), 2000u);
    EXPECT_EQ(total, 2000u);
    EXPECT_FALSE(exists(copyOld));
    EXPECT_FALSE(exists(copyNewer));
    EXPECT_TRUE(exists(encodedOlder));  // the copies were enough

    total = 2000;
    EXPECT_EQ(checkTCache(mt.get(), 500, &total), 1000u);
    EXPECT_FALSE(exists(encodedOlder));
    EXPECT_TRUE(exists(recent));  // used a minute ago: kept, over the limit or not
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(records(), 1);

    // The housekeeping pass: the data folders' bytes, then the same check.
    group(6, "c", 3600, 7200);
    total = cacheDataBytes();
    EXPECT_GE(total, 2000u);
    trimCacheVolumes(0, &total);
    EXPECT_EQ(records(), 1);
}

}  // namespace
