// segweaver run as a program: the playlists it writes for a known length and
// for a media file, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "percent.h"
#include "process.h"
#include "test_media.h"

namespace {

namespace fs = std::filesystem;
using testmedia::Scratch;

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// args is taken by value, so inserting the program path leaves the caller's vector alone.
os::ProcessResult weave(std::vector<std::string> args) {
    args.insert(args.begin(), BRENLA_BIN_DIR "/segweaver");
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(1);
    return os::runProcess(args, opts);
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorting makes the comparison independent of directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// The EXTINF values and segment lines of a playlist, in order.
std::vector<std::string> entries(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("#EXTINF:", 0) == 0 || (!line.empty() && line[0] != '#')) out.push_back(line);
    return out;
}

TEST(Segweaver, OneVariantOfKnownLength) {
    Scratch dir("segweaver_one");
    const std::string base = dir.path("with blank-10");
    // The arguments are: the length, mode 3, 10-second segments, "t", the encoded base, "t", one
    // rate, and then that rate. 25 s in 10 s segments gives 10, 10 and 5.
    auto r = weave({"25", "3", "10", "t", vx::percentEncode(base), "t", "1", "123000"});
    ASSERT_TRUE(r.ok()) << r.output;
    // A single rate writes one variant named base-123k.m3u8, from 123000 / 1000, and no group
    // file.
    EXPECT_EQ(filesIn(dir.dir()), std::vector<std::string>{"with blank-10-123k.m3u8"});
    EXPECT_EQ(readFile(base + "-123k.m3u8"),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXTINF:10.000,\ntt-123k-1.ts\n"
              "#EXTINF:10.000,\ntt-123k-2.ts\n"
              "#EXTINF:5.000,\ntt-123k-3.ts\n"
              "#EXT-X-ENDLIST\n");
}

TEST(Segweaver, SegmentCountsAndLastLength) {
    struct Case {
        const char* length;
        const char* seconds;
        std::vector<std::string> expect;
    };
    // 7.5 s in 5 s segments gives 5 and 2.5. A remainder of 0.0002 would print as 0.000 and is
    // dropped, while 0.0006 prints as 0.001 and becomes a third segment.
    const Case cases[] = {
        {"20", "10", {"#EXTINF:10.000,", "tt-123k-1.ts", "#EXTINF:10.000,", "tt-123k-2.ts"}},
        {"3", "10", {"#EXTINF:3.000,", "tt-123k-1.ts"}},
        {"7.5", "5", {"#EXTINF:5.000,", "tt-123k-1.ts", "#EXTINF:2.500,", "tt-123k-2.ts"}},
        // A length a hair past a multiple (as probes report) adds no empty segment.
        {"10.0002", "5", {"#EXTINF:5.000,", "tt-123k-1.ts", "#EXTINF:5.000,", "tt-123k-2.ts"}},
        {"10.0006", "5",
         {"#EXTINF:5.000,", "tt-123k-1.ts", "#EXTINF:5.000,", "tt-123k-2.ts", "#EXTINF:0.001,",
          "tt-123k-3.ts"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder under the same name, removed at the end of the round.
        Scratch dir("segweaver_counts");
        auto r = weave({c.length, "3", c.seconds, "t", dir.path("a"), "t", "1", "123000"});
        ASSERT_TRUE(r.ok()) << c.length << ": " << r.output;
        EXPECT_EQ(entries(readFile(dir.path("a-123k.m3u8"))), c.expect) << c.length;
    }
}

// The server's group request: three rates in the order given, a variant per
// rate under BASE, and a group naming them with the group prefix.
TEST(Segweaver, GroupOfThreeRatesInTheOrderGiven) {
    Scratch dir("segweaver_group");
    const std::string prefix = dir.path("0001a");
    const std::string base = prefix + "-t";
    // Three rates arrive unsorted. 12 s in 10 s segments gives 10 and 2 in each variant.
    auto r = weave({"12", "3", "10", "t", vx::percentEncode(base), "t", "3", "1500000", "300000",
                    "500000"});
    ASSERT_TRUE(r.ok()) << r.output;
    // filesIn sorts names as strings, so "1500k" comes before "300k" here. The group file below
    // keeps the argument order instead.
    EXPECT_EQ(filesIn(dir.dir()),
              (std::vector<std::string>{"0001a-t-1500k.m3u8", "0001a-t-300k.m3u8",
                                        "0001a-t-500k.m3u8", "0001a-t_group.m3u8"}));
    EXPECT_EQ(readFile(base + "_group.m3u8"),
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=1500000\nt" + prefix + "-t-1500k.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=300000\nt" + prefix + "-t-300k.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=500000\nt" + prefix + "-t-500k.m3u8\n");
    for (const char* rate : {"300k", "500k", "1500k"}) {
        EXPECT_EQ(entries(readFile(base + "-" + rate + ".m3u8")),
                  (std::vector<std::string>{"#EXTINF:10.000,", std::string("tt-") + rate + "-1.ts",
                                            "#EXTINF:2.000,", std::string("tt-") + rate + "-2.ts"}));
    }
}

// MODE 0 measures the file; a WAV file's length is exact.
TEST(Segweaver, LengthOfAMediaFile) {
    Scratch dir("segweaver_media");
    // The blank and the literal "%1" in the name show that percent-encoding carries a percent sign
    // through intact.
    const std::string media = dir.path("a song %1.wav");
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "sine=frequency=440:duration=6.5", media}));
    // The cache folder is made first, and segweaver gets a base inside it.
    fs::create_directories(dir.path("cache"));
    auto r = weave({vx::percentEncode(media), "0", "4", "t", vx::percentEncode(dir.path("cache/s")),
                    "t", "1", "123000"});
    ASSERT_TRUE(r.ok()) << r.output;
    // 6.5 s measured from the WAV file, in 4 s segments, gives 4 and 2.5.
    EXPECT_EQ(entries(readFile(dir.path("cache/s-123k.m3u8"))),
              (std::vector<std::string>{"#EXTINF:4.000,", "tt-123k-1.ts", "#EXTINF:2.500,",
                                        "tt-123k-2.ts"}));
}

TEST(Segweaver, UnknownLengthWritesNothing) {
    Scratch dir("segweaver_unknown");
    std::ofstream(dir.path("notes.txt")) << "not a media file\n";
    // In mode 3, zero, negative, non-numeric, empty, nan and inf lengths are rejected. In mode 0,
    // a missing file and a text file are rejected.
    const std::vector<std::vector<std::string>> sources = {
        {"0", "3"}, {"-5", "3"}, {"abc", "3"}, {"", "3"}, {"nan", "3"}, {"inf", "3"},
        {vx::percentEncode(dir.path("missing.mp4")), "0"},
        {vx::percentEncode(dir.path("notes.txt")), "0"},
    };
    fs::create_directories(dir.path("out"));
    for (const auto& src : sources) {
        auto r = weave({src[0], src[1], "10", "t", dir.path("out/x"), "t", "3", "300000", "500000",
                        "1500000"});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 1) << "'" << src[0] << "' mode " << src[1] << ": " << r.output;
        // Although three rates are asked for, no variant and no group file may appear for any of
        // these sources.
        EXPECT_TRUE(fs::is_empty(dir.path("out"))) << src[0];
    }
}

TEST(Segweaver, BadArgumentsWriteNothing) {
    Scratch dir("segweaver_args");
    const std::string b = dir.path("x");
    // Each case must exit 2 with a message and write nothing to the scratch folder.
    const std::vector<std::vector<std::string>> cases = {
        {"20", "3", "10", "t", b, "t", "2", "300000"},             // fewer rates than N
        {"20", "3", "10", "t", b, "t", "1", "300000", "500000"},   // more rates than N
        {"20", "3", "0", "t", b, "t", "1", "300000"},              // no segment length
        {"20", "5", "10", "t", b, "t", "1", "300000"},             // no such mode
        {"20", "3", "10", "t", b, "t", "1", "12k"},                // not a rate
        {"20", "3", "10", "t", b, "t"},                            // no N
    };
    for (const auto& args : cases) {
        auto r = weave(args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_FALSE(r.output.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir.dir()));
}

}  // namespace
