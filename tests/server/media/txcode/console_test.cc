// The conversion unit's console commands, typed as the test console would.
#include <gtest/gtest.h>

#include "console.h"
#include "control_object.h"
#include "txcode_app.h"
#include "tx_test_env.h"

namespace {

using testmedia::Scratch;
using namespace txtest;

// Captures what the command prints and fails the test if the console did not accept the line.
std::string run(const std::string& line) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vxRunTestLine(line)) << line;
    return testing::internal::GetCapturedStdout();
}

TEST(TxConsole, CpuLevelGoesIntoEveryControlObject) {
    addTxcodeTestCommands();
    EXPECT_EQ(run("ffmpegcpulevel 5"), "set ffmpegcpulevel 5\n");
    // The level must reach every slot, not only the one in use.
    for (int slot = 0; slot < ffctl::kControlSlots; ++slot) {
        ffctl::ControlObject object = ffctl::ControlObject::open(slot);
        ASSERT_TRUE(object.valid());
        EXPECT_EQ(object.level(), 5) << slot;
    }
    // A missing or non-numeric level gets the usage text.
    EXPECT_EQ(run("ffmpegcpulevel"), "usage: ffmpegcpulevel cpulevel\n");
    EXPECT_EQ(run("ffmpegcpulevel fast"), "usage: ffmpegcpulevel cpulevel\n");
    // Setting the level back to 0 keeps later tests in the same process from inheriting 5.
    run("ffmpegcpulevel 0");
}

TEST(TxConsole, FfmpegCommandGrabsAThumbnail) {
    Scratch dir("txconsole");
    useBuildTools(dir.dir());
    addTxcodeTestCommands();
    // Too few arguments give the usage text and run nothing.
    EXPECT_EQ(run("ffmpeg 0 " + kFixtures + "/video/clip.mp4"),
              "usage: test ffmpeg type infile outpath outname bps duration\n");
    EXPECT_EQ(run("ffmpeg 0 " + kFixtures + "/video/clip.mp4 " + dir.dir() + " t 1500 0"), "ffmpeg 1\n");
    // The frame keeps the clip's 320x240, while the thumbnail comes out at 204x153.
    EXPECT_EQ(ffprobe(dir.path("t.jpg"), "stream=width,height"), "320,240\n");
    EXPECT_EQ(ffprobe(dir.path("t_tn.jpg"), "stream=width,height"), "204,153\n");
    // A file that is no video: nothing happens, nothing is printed.
    EXPECT_EQ(run("ffmpeg 0 " + kFixtures + "/subs/utf8.srt " + dir.dir() + " s 1500 0"), "");
    EXPECT_FALSE(exists(dir.path("s.jpg")));
    // Resets the settings that useBuildTools changed, so later tests start from the defaults.
    vxResetCfgForTest();
}

}  // namespace
