// Small media files made at test time with Debian's ffmpeg, in a scratch
// folder of the test's own. Header-only; shared by the tests of the ffmpeg
// front and of the media probe.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace testmedia {

inline std::string frontProgram() { return std::string(BRENLA_BIN_DIR) + "/ffmpeg"; }

// A folder under the build's test scratch area, unique to this process and
// name, removed at the end of the test.
class Scratch {
public:
    explicit Scratch(const std::string& name)
        : dir_(std::string(BRENLA_TEST_TMP) + "/" + name + "_" + std::to_string(::getpid())) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Runs /usr/bin/ffmpeg quietly with these arguments; a failure fails the test.
inline bool make(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions opts;
    opts.timeLimit = std::chrono::seconds(120);
    auto r = os::runProcess(argv, opts);
    EXPECT_TRUE(r.ok()) << "making test media failed: " << r.output;
    return r.ok();
}

// Test pattern with a tone: H.264/AAC in MP4, 25 fps.
inline bool makeMp4(const std::string& out, const std::string& size = "1280x720", double seconds = 2) {
    const std::string d = std::to_string(seconds);
    return make({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + d, "-f", "lavfi",
                 "-i", "sine=frequency=440:duration=" + d, "-ac", "2", "-c:v", "libx264", "-preset",
                 "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "96k", out});
}

}  // namespace testmedia
