// The conversion cache: which files a record's group holds (the clean-up's
// order is tested with the queue, on a mounted volume).
#include "tcache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paths.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

void writeBytes(const std::string& path, size_t n) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(n, 'x');
}

TEST(TCache, AGroupIsItsTagsStreamFilesAndNothingElse) {
    const std::string tdb = makeScratchDir();
    // Row 0x2a, tag "2": segments, the start file, the playlist.
    const std::string row2a = mkTFile(tdb, 0x2a, "");
    writeBytes(row2a + "-2-1.ts", 100);
    writeBytes(row2a + "-2-2.ts", 50);
    writeBytes(row2a + "-2.start", 5);
    const std::vector<std::string> spared = {row2a + "-21-1.ts", row2a + "ss.mp4", row2a + "-2", row2a + "_tn.jpg",
                                             mkTFile(tdb, 0x12a, "-2-1.ts")};
    for (const auto& f : spared) writeBytes(f, 10);
    // Rows of 8 and 9 digits share a folder: "78-x" must not take "789-x".
    const std::string row8 = mkTFile(tdb, 0x12345678, ""), row9 = mkTFile(tdb, 0x123456789, "");
    ASSERT_EQ(fs::path(row8).parent_path(), fs::path(row9).parent_path());
    writeBytes(row8 + "-x-1.ts", 7);
    writeBytes(row9 + "-x-1.ts", 9);

    const struct {
        const char* key;
        uint64_t bytes;
    } cases[] = {
        {"0-2", 0}, {"2a", 0}, {"2a-", 0}, {"zz-2", 0}, {"2a-..", 0}, {"2a-/..", 0}, {"2a-2/../21", 0},
        {"00000000000000000000000000000000000000000000000000000000000000002a-2", 0},  // 66 digits
        {"2a-2", 155}, {"2a-2", 0}, {"123456789-x", 9}, {"12345678-x", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(deleteTFileGroup(tdb, c.key), c.bytes) << c.key;
    EXPECT_FALSE(fs::exists(row2a + "-2-1.ts"));
    EXPECT_FALSE(fs::exists(row2a + "-2.start"));
    for (const auto& f : spared) EXPECT_TRUE(fs::exists(f)) << f;
}

}  // namespace
