// captionmill run as a program on WebVTT files written here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "percent.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// The counter gives each call its own folder even for a repeated name, and remove_all clears what
// a run with the same process id left behind.
std::string scratch(const std::string& name) {
    static int counter = 0;
    std::string dir = std::string(BRENLA_TEST_TMP) + "/captionmill_" + name + "_" +
                      std::to_string(::getpid()) + "_" + std::to_string(counter++);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the built captionmill with its path first; stderr stays merged so r.output carries its
// messages, and the one-minute limit turns a hang into a failure.
os::ProcessResult mill(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BRENLA_BIN_DIR "/captionmill"};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(1);
    return os::runProcess(argv, opts);
}

// An indexed file as the subtitle converters write it: a cue at the start,
// one across the 30-second mark, one at 65 s, then the index.
const char* kIndexed =
    "total =        3,       19,      300\n"
    "WEBVTT\n\n"
    "1\n00:00:00.500 --> 00:00:01.500\n<b>first</b>\n\n"
    "2\n00:00:29.000 --> 00:00:31.000\n<b>across</b>\n<b>two lines</b>\n\n"
    "3\n00:01:05.000 --> 00:01:06.000\n<b>last</b>\n\n"
    "*********************************\n"
    "    0,      4,       45,      500,     1500\n"
    "    1,      8,       99,    29000,    31000\n"
    "    2,     13,      170,    65000,    66000\n";

TEST(Captionmill, PiecesAndPlaylist) {
    // A folder with a blank, passed percent-encoded, checks that captionmill decodes its path
    // arguments.
    std::string dir = scratch("pieces") + "/with blank";
    fs::create_directories(dir);
    writeFile(dir + "/in.webvtt", kIndexed);
    // Arguments are input, playlist, piece prefix, start second and piece length in seconds.
    auto r = mill({vx::percentEncode(dir + "/in.webvtt"), vx::percentEncode(dir + "/sub_0.m3u8"),
                   vx::percentEncode(dir + "/sub_0"), "0", "30"});
    ASSERT_TRUE(r.ok()) << r.output;
    // Cues end at 66 s, so three 30-second pieces cover 0–66 and the last lists only its 6
    // seconds; entries are bare names since the pieces share the playlist's folder.
    EXPECT_EQ(readFile(dir + "/sub_0.m3u8"),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:30\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXTINF:30.000,\nsub_0-0.webvtt\n"
              "#EXTINF:30.000,\nsub_0-1.webvtt\n"
              "#EXTINF:6.000,\nsub_0-2.webvtt\n"
              "#EXT-X-ENDLIST\n");
    const std::string head = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n";
    // The cue from 29 s to 31 s crosses the 30 s boundary, so it is written whole into both the
    // first and the second piece.
    const std::string across = "2\n00:00:29.000 --> 00:00:31.000\n<b>across</b>\n<b>two lines</b>\n\n";
    EXPECT_EQ(readFile(dir + "/sub_0-0.webvtt"),
              head + "1\n00:00:00.500 --> 00:00:01.500\n<b>first</b>\n\n" + across);
    EXPECT_EQ(readFile(dir + "/sub_0-1.webvtt"), head + across);
    EXPECT_EQ(readFile(dir + "/sub_0-2.webvtt"),
              head + "3\n00:01:05.000 --> 00:01:06.000\n<b>last</b>\n\n");
    // No piece follows the last cue.
    EXPECT_FALSE(fs::exists(dir + "/sub_0-3.webvtt"));
}

TEST(Captionmill, StartOffsetAndPiecesElsewhere) {
    std::string dir = scratch("elsewhere");
    fs::create_directories(dir + "/lists");
    writeFile(dir + "/in.webvtt", kIndexed);
    // Starting at 60 s leaves only the 65 s cue, in a single 6-second piece numbered from 0.
    auto r = mill({dir + "/in.webvtt", dir + "/lists/p.m3u8", dir + "/piece", "60", "30"});
    ASSERT_TRUE(r.ok()) << r.output;
    // Pieces outside the playlist's folder are named by their full path.
    std::string list = readFile(dir + "/lists/p.m3u8");
    EXPECT_NE(list.find("#EXTINF:6.000,\n" + dir + "/piece-0.webvtt\n#EXT-X-ENDLIST\n"),
              std::string::npos)
        << list;
    std::string piece = readFile(dir + "/piece-0.webvtt");
    EXPECT_NE(piece.find("<b>last</b>"), std::string::npos);
    // Cues before the start are left out.
    EXPECT_EQ(piece.find("<b>first</b>"), std::string::npos);
}

TEST(Captionmill, Errors) {
    std::string dir = scratch("errors");
    writeFile(dir + "/in.webvtt", kIndexed);
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    // Each bad call must start, exit with 1 and print something: too few arguments, a missing
    // input, a zero piece length, and an output folder that doesn't exist.
    const Case cases[] = {
        {{dir + "/in.webvtt", dir + "/p.m3u8", dir + "/p", "0"}, "too few arguments"},
        {{dir + "/missing.webvtt", dir + "/p.m3u8", dir + "/p", "0", "30"}, "no input"},
        {{dir + "/in.webvtt", dir + "/p.m3u8", dir + "/p", "0", "0"}, "no piece length"},
        {{dir + "/in.webvtt", dir + "/none/p.m3u8", dir + "/none/p", "0", "30"}, "no folder"},
    };
    for (const Case& k : cases) {
        auto r = mill(k.args);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 1) << k.why;
        EXPECT_FALSE(r.output.empty()) << k.why;
    }
}

}  // namespace
