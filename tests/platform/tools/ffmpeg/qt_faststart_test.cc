// The qt-faststart front: encoded paths in, an MP4 with its index first out.
#include <gtest/gtest.h>

#include <fstream>

#include "mp4_boxes.h"
#include "percent.h"
#include "process.h"
#include "test_media.h"

namespace {

std::string program() { return std::string(BRENLA_BIN_DIR) + "/qt-faststart"; }

size_t indexOf(const std::vector<mp4::Box>& boxes, const char* type) {
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].type == type) return i;
    return boxes.size();
}

TEST(QtFaststart, MovesTheIndexFirst) {
    testmedia::Scratch s("qtfs");
    const std::string in = s.path("tmp s.mp4"), out = s.path("out + final.mp4"), again = s.path("again.mp4");
    ASSERT_TRUE(testmedia::makeMp4(in, "160x120", 1));
    auto before = mp4::topLevelBoxes(in);
    ASSERT_LT(indexOf(before, "mdat"), indexOf(before, "moov"));

    auto r = os::runProcess({program(), vx::percentEncode(in), vx::percentEncode(out)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto after = mp4::topLevelBoxes(out);
    EXPECT_LT(indexOf(after, "moov"), indexOf(after, "mdat"));

    // Already in order: Debian's program writes nothing, ours copies.
    std::ofstream(again) << "stale output of an earlier run";
    r = os::runProcess({program(), vx::percentEncode(out), vx::percentEncode(again)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(std::filesystem::file_size(again), std::filesystem::file_size(out));

    // Not an MP4 (an encoder that produced garbage): no output, a failure.
    std::ofstream(s.path("junk.mp4")) << "not a movie";
    r = os::runProcess({program(), vx::percentEncode(s.path("junk.mp4")), vx::percentEncode(again)});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(again));
    r = os::runProcess({program(), vx::percentEncode(s.path("missing.mp4")), vx::percentEncode(again)});
    EXPECT_NE(r.exitCode, 0);
}

}  // namespace
