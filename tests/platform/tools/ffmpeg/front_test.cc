// The ffmpeg front: the server's command lines through it onto the real
// ffmpeg, its statistics files, and the control channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "command_plan.h"
#include "control_object.h"
#include "flv_scan.h"
#include "mp4_boxes.h"
#include "percent.h"
#include "process.h"
#include "test_media.h"

namespace {

using namespace std::chrono_literals;
using testmedia::Scratch;

// Reads a whole file as bytes; a file that can't be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "codec|width|height" per stream and the format name, one a line.
std::string describe(const std::string& path) {
    // ffprobe prints only the values, joined by '|', one line per stream and one for the format.
    auto r = os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_name,width,height:format=format_name", "-of", "compact=p=0:nk=1",
                             path});
    return r.output;
}

// Waits (generously) until `done` holds; false when it never did.
template <typename F>
bool waitFor(F done, std::chrono::seconds limit = 60s) {
    // Checks done before each 20 ms sleep and gives up only once the steady clock has passed the
    // limit, so done is always tried at least once.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Two minutes for encodes that end by themselves.
os::RunOptions limited() {
    os::RunOptions opts;
    opts.timeLimit = 120s;
    return opts;
}

std::vector<std::string> front(std::vector<std::string> args) {
    // The front program goes first, so callers pass only its arguments.
    args.insert(args.begin(), testmedia::frontProgram());
    return args;
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args;  // IN and OUT stand for the encoded paths
    const char* output;             // file name in the folder; "-" is standard output
    std::vector<std::string> expect;  // lines describe() must contain
};

// Lets gtest print a case by its name.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ServerCommandLines : public testing::TestWithParam<CommandCase> {};

// Each shape of command line the server writes runs through the front and
// yields what the server expects of it.
TEST_P(ServerCommandLines, RunThroughTheFront) {
    const CommandCase& c = GetParam();
    Scratch s(std::string("front cmd ") + c.name);  // a blank in the path on purpose
    const std::string in = s.path("source clip.mp4");
    ASSERT_TRUE(testmedia::makeMp4(in, "640x360", 2));
    // "-" stays as it is, so the front writes the stream to standard output.
    const std::string out = std::string(c.output) == "-" ? "-" : s.path(c.output);

    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(a == "IN" ? vx::percentEncode(in) : a == "OUT" ? vx::percentEncode(out) : a);
    os::RunOptions opts;
    opts.timeLimit = 120s;
    opts.workDir = s.dir();
    const std::string piped = s.path("stdout.bin");
    // Standard output goes to a file and stderr is kept out of it, so log text cannot mix into the
    // media bytes that ffprobe then reads.
    if (out == "-") {
        opts.output = os::Output::kToFile;
        opts.outputFile = piped;
        opts.mergeStderr = false;
    }
    auto r = os::runProcess(front(args), opts);
    ASSERT_TRUE(r.started) << r.error;
    // Only expected, so describe still runs and its output shows what was written.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string desc = describe(out == "-" ? piped : out);
    // Each expected text must end a line of the description, e.g. "h264|640|352" for the scaled
    // picture.
    for (const auto& line : c.expect) EXPECT_NE(desc.find(line + "\n"), std::string::npos) << line << " in\n" << desc;
}

// Several options and codec names here (-smstats, -use_gpu, -re2, the -vpre presets, libfaac,
// libenhAacPlusEnc) come from the server's lines and are mapped by the front; the expectations
// check only the resulting streams, such as AAC from either audio encoder name, h264 at the
// requested size, or the source's 640x360 when video is copied. The last argument names each test
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCommandLines,
    testing::Values(
        CommandCase{"BackgroundMp4",
                    {"-use_gpu", "0", "-i", "IN", "-smstats", "8", "-t", "60", "-y", "-vcodec", "libx264", "-g", "500",
                     "-s", "640x352", "-aspect", "1.81818", "-map", "0.0", "-map", "0.1", "-b", "500k", "-minrate",
                     "500k", "-maxrate", "500k", "-bufsize", "500k", "-async", "2", "-deinterlace", "-r", "25",
                     "-vpre", "ultrafast2", "-vpre", "baseline", "-acodec", "libfaac", "-ar", "44100", "-ab", "64k",
                     "-ac", "1", "-f", "mp4", "OUT"},
                    "tmps.mp4",
                    {"h264|640|352", "aac", "mov,mp4,m4a,3gp,3g2,mj2"}},
        CommandCase{"Thumbnail",
                    {"-ss", "1", "-i", "IN", "-an", "-r", "1", "-vframes", "1", "-y", "-s", "320x176", "-deinterlace",
                     "-aspect", "1.81818", "-vcodec", "mjpeg", "OUT"},
                    "t.jpg",
                    {"mjpeg|320|176"}},
        CommandCase{"HlsEncode",
                    {"-re2", "-use_gpu", "0", "-analyzeduration", "2000000", "-i", "IN", "-smstats", "3", "-threads",
                     "0", "-vcodec", "libx264", "-vpre", "baseline", "-vpre", "ultrafast2", "-deinterlace", "-s",
                     "400x224", "-aspect", "1.777778", "-b", "250k", "-minrate", "225k", "-maxrate", "250k",
                     "-bufsize", "500k", "-r", "12", "-y", "-acodec", "libenhAacPlusEnc", "-ar", "44100", "-ac", "2",
                     "-ab", "45k", "-async", "2", "-map", "0.0", "-map", "0.1", "-f", "mpegts", "-"},
                    "-",
                    {"h264|400|224", "aac", "mpegts"}},
        CommandCase{"HlsCopyFromSecondOne",
                    {"-use_gpu", "0", "-analyzeduration", "2000000", "-ss", "1", "-i", "IN", "-smstats", "4",
                     "-threads", "0", "-vcodec", "copy", "-vbsf", "h264_mp4toannexb", "-y", "-acodec", "copy",
                     "-async", "2", "-map", "0.0", "-map", "0.1", "-f", "mpegts", "-"},
                    "-",
                    {"h264|640|360", "aac", "mpegts"}},
        CommandCase{"HlsQualityMode",
                    {"-i", "IN", "-smstats", "5", "-threads", "0", "-vcodec", "libx264", "-vpre", "baseline", "-vpre",
                     "ultrafast3", "-s", "640x352", "-aspect", "1.777778", "-crf", "21", "-maxrate", "3300k",
                     "-bufsize", "6600k", "-y", "-acodec", "libfaac", "-ar", "44100", "-ac", "2", "-ab", "320k",
                     "-async", "2", "-f", "mpegts", "-"},
                    "-",
                    {"h264|640|352", "aac", "mpegts"}},
        CommandCase{"AudioSegments",
                    {"-analyzeduration", "50000", "-i", "IN", "-threads", "0", "-smstats", "6", "-acodec",
                     "libenhAacPlusEnc", "-ac", "2", "-ab", "48k", "-f", "mpegts", "-"},
                    "-",
                    {"aac", "mpegts"}},
        CommandCase{"AudioOnlyProfile",
                    {"-i", "IN", "-smstats", "7", "-threads", "0", "-vn", "-y", "-acodec", "libfaac", "-ar", "44100",
                     "-ac", "2", "-ab", "50k", "-f", "mpegts", "-"},
                    "-",
                    {"aac", "mpegts"}},
        CommandCase{"Mp3", {"-i", "IN", "-smstats", "1", "-ab", "128k", "-f", "mp3", "OUT"}, "a.mp3", {"mp3", "mp3"}},
        CommandCase{"BackgroundAudio",
                    {"-i", "IN", "-smstats", "8", "-acodec", "libfaac", "-ab", "128k", "-f", "mp4", "OUT"},
                    "t.m4a",
                    {"aac", "mov,mp4,m4a,3gp,3g2,mj2"}},
        CommandCase{"PlainMp4WithoutControl",
                    {"-i", "IN", "-t", "60", "-y", "-vcodec", "libx264", "-s", "320x176", "-b", "300k", "-vpre",
                     "veryfast", "-vpre", "main", "-acodec", "libfaac", "-ab", "64k", "-f", "mp4", "OUT"},
                    "tmp.mp4",
                    {"h264|320|176", "aac"}}),
    [](const testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST(FrontFiles, SubtitleTrackOutOfMkv) {
    Scratch s("front_srt");
    std::ofstream(s.path("s.srt")) << "1\n00:00:00,000 --> 00:00:01,000\nHello there\n\n";
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-i", s.path("s.srt"),
                                 "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "srt",
                                 s.path("in put.mkv")}));
    // The subtitle tool's line: a relative output in its working folder.
    os::RunOptions opts;
    // The relative output tmp.srt must land in this working folder.
    opts.workDir = s.dir();
    opts.timeLimit = 60s;
    // -map 0:1 picks the input's second stream, the subtitle track taken from the .srt file.
    auto r = os::runProcess(front({"-i", vx::percentEncode(s.path("in put.mkv")), "-threads", "0", "-loglevel",
                                   "quiet", "-vn", "-an", "-map", "0:1", "-scodec", "srt", "-y", "tmp.srt"}),
                            opts);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The converted subtitle text must survive.
    EXPECT_NE(readFile(s.path("tmp.srt")).find("Hello there"), std::string::npos);
}

TEST(FrontFiles, BaselineProfileFromA444Source) {
    // Screen recordings and some cameras store 4:4:4 pictures, which x264's
    // baseline profile refuses unless they are converted.
    Scratch s("front_444");
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", s.path("in.mp4")}));
    os::RunOptions opts;
    opts.timeLimit = 60s;
    // Exit 0 and a non-empty file show the 4:4:4 source went through a baseline encode.
    auto r = os::runProcess(front({"-i", vx::percentEncode(s.path("in.mp4")), "-vcodec", "libx264", "-vpre",
                                   "ultrafast2", "-vpre", "baseline", "-y", "-f", "mp4",
                                   vx::percentEncode(s.path("out.mp4"))}),
                            opts);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_GT(std::filesystem::file_size(s.path("out.mp4")), 0u);
}

TEST(FrontFiles, ProgressiveMp4StatisticsAndFragments) {
    Scratch s("front_mov");
    const std::string in = s.path("in.mp4"), out = s.path("v-m21.mp4");
    ASSERT_TRUE(testmedia::makeMp4(in, "320x240", 2));
    // The statistics path is percent-encoded like the media paths, so the front decodes it too.
    auto r = os::runProcess(
        front({"-i", vx::percentEncode(in), "-smstats", "2", "-threads", "0", "-vcodec", "libx264", "-vpre",
               "baseline", "-vpre", "ultrafast3", "-s", "320x240", "-aspect", "1.333333", "-crf", "21", "-maxrate",
               "1200k", "-bufsize", "2400k", "-y", "-acodec", "libfaac", "-ar", "44100", "-ac", "2", "-ab", "50k",
               "-async", "2", "-map", "0.0", "-map", "0.1", "-movstats_file", vx::percentEncode(out) + ".m", "-f",
               "mp4", vx::percentEncode(out)}),
        limited());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    long long bytes = -1, ms = -1;
    // The statistics file holds "bytes,milliseconds"; bytes must equal the finished file's size
    // and the 2-second source must give between 1900 and 2500 ms.
    ASSERT_EQ(std::sscanf(readFile(out + ".m").c_str(), "%lld,%lld", &bytes, &ms), 2);
    EXPECT_EQ(bytes, static_cast<long long>(std::filesystem::file_size(out)));
    EXPECT_GE(ms, 1900);
    EXPECT_LE(ms, 2500);
    // No .m.part file may be left beside the statistics file after the run.
    EXPECT_FALSE(std::filesystem::exists(out + ".m.part"));
    // Playable while it grows: the index comes first and the media follows in fragments.
    auto boxes = mp4::topLevelBoxes(out);
    // At least three top-level boxes are needed to index the second and third.
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].type, "moov");
    EXPECT_EQ(boxes[2].type, "moof");
}

// Checks a key-frame list against the FLV file it describes.
void checkKeyFrames(const std::string& flv, const std::string& stats, double startSeconds, bool withHeader) {
    // Each statistics line is a time in seconds and a byte offset into the FLV file; times must
    // rise strictly and not precede startSeconds.
    const std::string bytes = readFile(flv);
    std::istringstream lines(readFile(stats));
    double t = 0, last = -1;
    unsigned offset = 0;
    int count = 0;
    while (lines >> t >> offset) {
        ++count;
        EXPECT_GE(t, startSeconds);
        EXPECT_GT(t, last);
        last = t;
        // Guards the reads below, which go up to offset + 12; as an ASSERT it returns from this
        // helper on failure.
        ASSERT_LT(offset + 13u, bytes.size());
        // A video tag whose body starts an AVC key frame picture.
        EXPECT_EQ(static_cast<unsigned char>(bytes[offset]), 9u) << offset;
        EXPECT_EQ(static_cast<unsigned char>(bytes[offset + 11]), 0x17u) << offset;
        EXPECT_EQ(static_cast<unsigned char>(bytes[offset + 12]), 1u) << offset;
    }
    EXPECT_GE(count, 3);
    // The file starts with the "FLV" signature only when the header was asked for.
    EXPECT_EQ(bytes.compare(0, 3, "FLV") == 0, withHeader);
}

TEST(FrontFiles, FlvWithKeyFrameList) {
    Scratch s("front_flv");
    const std::string in = s.path("in.mp4");
    ASSERT_TRUE(testmedia::makeMp4(in, "320x240", 6));
    // The server's FLV line; "-g 25" stands in the place of its extra options.
    auto flvArgs = [&](const std::string& prefix, long long start) {
        // With start 0 the seek options are left out, giving a whole file with its header;
        // otherwise -flvkeyseek gives the byte position to start from at the -flvbitrate rate.
        std::vector<std::string> a = {"-use_gpu", "0"};
        if (start) a.insert(a.end(), {"-flvkeyseek", std::to_string(start), "-flvbitrate", "512000"});
        a.insert(a.end(), {"-i", vx::percentEncode(in), "-smstats", "9", "-flvstats_file",
                           vx::percentEncode(prefix) + "-500.fls", "-y", "-vcodec", "libx264", "-g", "500", "-s",
                           "320x240", "-aspect", "1.333", "-map", "0.0", "-map", "0.1", "-b", "400k", "-minrate",
                           "400k", "-maxrate", "400k", "-bufsize", "400k", "-async", "2", "-vpre", "ultrafast2",
                           "-vpre", "baseline", "-acodec", "libfaac", "-ar", "44100", "-ab", "48k", "-ac", "2",
                           "-flvkeyframe", "512000", "-g", "25", "-f", "flv", vx::percentEncode(prefix) + "-500.flv"});
        return front(a);
    };
    const std::string whole = s.path("whole"), later = s.path("later");
    auto r = os::runProcess(flvArgs(whole, 0), limited());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The whole run counts times from 0 and keeps the header.
    checkKeyFrames(whole + "-500.flv", whole + "-500.fls", 0, true);

    // Started at byte 128000 of a 512000 bit/s stream: two seconds in. The
    // file has no header (the server sends one), and times count from the
    // start of the source.
    r = os::runProcess(flvArgs(later, 128000), limited());
    // 128000 bytes × 8 / 512000 bit/s = 2 s, the start second checkKeyFrames is given.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    checkKeyFrames(later + "-500.flv", later + "-500.fls", 2.0, false);
    // Prepending a header turns the headerless piece into a file ffprobe can read; the 6-second
    // source started at 2 s should last about 4 s.
    const unsigned char header[13] = {0x46, 0x4C, 0x56, 0x01, 0x05, 0, 0, 0, 9, 0, 0, 0, 0};
    {
        std::ofstream joined(s.path("joined.flv"), std::ios::binary);
        joined.write(reinterpret_cast<const char*>(header), sizeof header);
        joined << readFile(later + "-500.flv");
    }
    double seconds = 0;
    // If ffprobe prints nothing usable, seconds stays 0 and the check below fails.
    std::sscanf(os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "csv=p=0", s.path("joined.flv")})
                    .output.c_str(),
                "%lf", &seconds);
    EXPECT_NEAR(seconds, 4.0, 0.5);
}

TEST(FlvScanner, ChunkingDoesNotMatterAndHeadersDrop) {
    Scratch s("front_flvscan");
    const std::string flv = s.path("a.flv");
    // A 3-second clip at 25 frames a second with -g 25 has a key frame each second, three in all.
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                                 "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a",
                                 "aac", flv}));
    const std::string bytes = readFile(flv);
    // Feeds the file in chunks of step bytes and returns what the scanner passed on; key frames
    // found are appended to keys.
    auto run = [&](bool drop, size_t step, std::vector<fffront::KeyFrame>* keys) {
        fffront::FlvScanner scanner(drop);
        std::string out;
        for (size_t i = 0; i < bytes.size(); i += step)
            scanner.feed(reinterpret_cast<const unsigned char*>(bytes.data()) + i, std::min(step, bytes.size() - i),
                         &out, keys);
        return out;
    };
    std::vector<fffront::KeyFrame> whole, bytewise, dropped;
    // Without dropping, the output equals the input whether fed at once or byte by byte.
    EXPECT_EQ(run(false, bytes.size(), &whole), bytes);
    EXPECT_EQ(run(false, 1, &bytewise), bytes);
    // Dropping removes exactly the first 13 bytes, even with 7-byte chunks that split them.
    EXPECT_EQ(run(true, 7, &dropped), bytes.substr(13));
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(bytewise.size(), whole.size());
    ASSERT_EQ(dropped.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(bytewise[i].offset, whole[i].offset);
        // Offsets in the dropped run are 13 lower, so they count from the start of what was
        // output.
        EXPECT_EQ(dropped[i].offset + 13, whole[i].offset);
        // With -g 25 at 25 frames a second the key frames fall 1000 ms apart: 0, 1000, 2000 after
        // the first.
        EXPECT_EQ(whole[i].timeMs - whole[0].timeMs, 1000 * i);  // one a second
    }

    // Not FLV: passes through as it is, with nothing to list.
    std::string junk = "FLX" + std::string(100, '\x09');
    // Even with dropping asked for, a stream not starting with the FLV signature passes whole; the
    // split after 5 bytes falls inside where a header would be.
    fffront::FlvScanner scanner(true);
    std::string out;
    std::vector<fffront::KeyFrame> keys;
    scanner.feed(reinterpret_cast<const unsigned char*>(junk.data()), 5, &out, &keys);
    scanner.feed(reinterpret_cast<const unsigned char*>(junk.data()) + 5, junk.size() - 5, &out, &keys);
    EXPECT_EQ(out, junk);
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(scanner.isFlv());
}

// ---- The control channel.

// Control objects of this test process alone, so that no encoder of a server
// running beside the tests is stopped; removed at the end.
class PrivateControlObjects : public testing::Environment {
public:
    // Set once before any test runs; the process id in the prefix keeps two test runs apart.
    void SetUp() override {
        const std::string prefix = "/brenlaTest" + std::to_string(::getpid()) + "_ffmpegControlObject";
        ::setenv(ffctl::kControlPrefixEnv, prefix.c_str(), 1);  // the fronts inherit it
    }
    void TearDown() override {
        // Unlinks every slot's object; a slot no test opened just fails to unlink, and the result
        // is ignored.
        for (int slot = 0; slot < ffctl::kControlSlots; ++slot) ::shm_unlink(ffctl::controlObjectName(slot).c_str());
    }
};
// gtest takes ownership of the environment and runs its SetUp before the first test; the variable
// only makes the registration happen at static start-up.
const auto* const kPrivateControl = testing::AddGlobalTestEnvironment(new PrivateControlObjects);

// An encode that never ends by itself: only a stop can end it.
os::Process startEndlessEncode(const Scratch& s, int slot, const std::string& out) {
    // Output is discarded and -smstats ties the front to the slot's object; the -re test source
    // has no duration, so the returned Process keeps running until stopped or killed.
    os::RunOptions opts;
    opts.output = os::Output::kDiscard;
    return os::Process::start(front({"-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-smstats",
                                     std::to_string(slot), "-vcodec", "libx264", "-vpre", "ultrafast2", "-f", "mpegts",
                                     vx::percentEncode(out)}),
                              opts);
}

bool nonEmpty(const std::string& path) {
    std::error_code ec;
    // file_size with an error code reports failure as the largest value instead of throwing, so
    // the !ec check is what makes a missing file count as empty.
    return std::filesystem::file_size(path, ec) > 0 && !ec;
}

bool exists(const std::string& path) {
    // Reports false on errors instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

struct StopCase {
    const char* name;
    std::int32_t levelBefore;  // what the object holds when the encode starts
    void (*stop)(int slot);
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ControlStop : public testing::TestWithParam<StopCase> {};

TEST_P(ControlStop, EndsTheEncode) {
    Scratch s(std::string("front_stop_") + GetParam().name);
    // 13 % 8 = 5, so a slot above eight reaches the same object as slot 5, as
    // ControlChannel.ObjectsAreSharedModuloEight shows.
    const int slot = 8 + 5;  // object 5
    const std::string out = s.path("out.ts");
    {
        // The level is set inside this block, before the encode starts, and the handle goes out of
        // scope at its end.
        auto obj = ffctl::ControlObject::open(slot);
        ASSERT_TRUE(obj.valid());
        obj.write(GetParam().levelBefore);
    }
    os::Process p = startEndlessEncode(s, slot, out);
    ASSERT_TRUE(p.running());
    // The front watches before ffmpeg starts; an output file means both run.
    ASSERT_TRUE(waitFor([&] { return exists(out); }));
    // The stop arrives while ffmpeg is running.
    GetParam().stop(slot);
    os::ProcessResult result;
    // Without a stop the encode would run on and wait would return false after sixty seconds.
    ASSERT_TRUE(p.wait(60s, nullptr, &result)) << "the encode did not stop";
    // An encode ended by a stop exits non-zero.
    EXPECT_NE(result.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlStop,
    // A stop through the header counts, so it works even over a stop left
    // from before.
    testing::Values(StopCase{"ThroughTheHeader", ffctl::kStopLevel,
                             [](int slot) {
                                 auto obj = ffctl::ControlObject::open(slot);
                                 ASSERT_TRUE(obj.valid());
                                 obj.write(ffctl::kStopLevel);
                             }},
                    // A writer that only stores the level, as in the oldest form of the channel.
                    StopCase{"LevelOnly", 0,
                             [](int slot) {
                                 // No O_CREAT: the object must already exist, as the test body
                                 // opened it through ControlObject.
                                 int fd = ::shm_open(ffctl::controlObjectName(slot).c_str(), O_RDWR, 0);
                                 ASSERT_GE(fd, 0);
                                 std::int32_t stop = ffctl::kStopLevel;
                                 // Stores only the four-byte level at offset 0; the encode started
                                 // with level 0, so this change alone must stop it.
                                 EXPECT_EQ(::pwrite(fd, &stop, sizeof stop, 0), 4);
                                 ::close(fd);
                             }}),
    [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST(ControlChannel, StopLeftForAnEarlierEncoderIsIgnored) {
    Scratch s("front_stale");
    const int slot = 6;
    auto obj = ffctl::ControlObject::open(slot);
    ASSERT_TRUE(obj.valid());
    obj.write(ffctl::kStopLevel);  // meant for whoever had the slot before
    const std::string in = s.path("in.mp4"), out = s.path("out.ts");
    ASSERT_TRUE(testmedia::makeMp4(in, "160x120", 1));
    auto r = os::runProcess(front({"-i", vx::percentEncode(in), "-smstats", std::to_string(slot), "-vcodec",
                                   "libx264", "-vpre", "ultrafast2", "-acodec", "libfaac", "-f", "mpegts",
                                   vx::percentEncode(out)}),
                            limited());
    // The encode runs to its own end with exit 0 and output, so a stop present before the front
    // began watching is not taken as a request.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(nonEmpty(out));
    EXPECT_EQ(obj.level(), ffctl::kStopLevel);  // the front only reads
}

TEST(ControlChannel, ObjectsAreSharedModuloEight) {
    // The prefix is this process's own, set by PrivateControlObjects.
    const std::string prefix = std::getenv(ffctl::kControlPrefixEnv);
    EXPECT_EQ(ffctl::controlObjectName(3), prefix + "3");
    // 11 % 8 = 3 and 8 % 8 = 0, and -1 wraps to 7 rather than a negative suffix.
    EXPECT_EQ(ffctl::controlObjectName(11), prefix + "3");
    EXPECT_EQ(ffctl::controlObjectName(8), prefix + "0");
    EXPECT_EQ(ffctl::controlObjectName(-1), prefix + "7");
    ::unsetenv(ffctl::kControlPrefixEnv);
    // Without the variable the name falls back to the "/ffmpegControlObject" prefix; 13 gives
    // suffix 5.
    EXPECT_EQ(ffctl::controlObjectName(13), "/ffmpegControlObject5");
    ::setenv(ffctl::kControlPrefixEnv, prefix.c_str(), 1);
    // The variable is restored first so these objects stay private; slots 4 and 12 open the same
    // object.
    auto a = ffctl::ControlObject::open(4), b = ffctl::ControlObject::open(12);
    ASSERT_TRUE(a.valid() && b.valid());
    // The watch starts on b; writes made through a are seen through b because both open one
    // object, and only kStopLevel counts as a stop.
    auto watch = ffctl::StopWatch::begin(b);
    a.write(37);
    EXPECT_EQ(b.level(), 37);
    EXPECT_FALSE(watch.stopRequested(b));
    a.write(ffctl::kStopLevel);
    EXPECT_TRUE(watch.stopRequested(b));
}

// A front killed outright (a time limit) takes its ffmpeg with it.
TEST(FrontLife, EncoderDiesWithTheFront) {
    Scratch s("front_orphan");
    const std::string out = s.path("out.ts");
    os::Process p = startEndlessEncode(s, 7, out);
    ASSERT_TRUE(p.running());
    const pid_t frontPid = p.pid();
    // Linux lists a thread's child process ids in /proc/<pid>/task/<tid>/children; the front's
    // main thread has a tid equal to its pid.
    const std::string children = "/proc/" + std::to_string(frontPid) + "/task/" + std::to_string(frontPid) + "/children";
    pid_t child = 0;
    ASSERT_TRUE(waitFor([&] {
        // Reads the first listed child, the ffmpeg; an existing output file shows it is encoding.
        std::ifstream(children) >> child;
        return child > 0 && exists(out);
    }));
    p.kill();  // SIGKILL: the front has no say
    auto gone = [&] {
        // The third field of /proc/<pid>/stat is the state; an unreadable file means the process
        // is gone, and Z or X means it has exited but is not yet reaped.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, comm, state;
        if (!(stat >> pid >> comm >> state)) return true;
        return state == "Z" || state == "X";
    };
    EXPECT_TRUE(waitFor(gone)) << "ffmpeg " << child << " outlived its front";
    // Kills a surviving child so it doesn't outlast the test.
    if (!gone()) ::kill(child, SIGKILL);
}

// ---- The option mapping where no real run can reach.

bool hasSequence(const std::vector<std::string>& args, const std::vector<std::string>& seq) {
    // True when seq appears as one contiguous run inside args.
    return std::search(args.begin(), args.end(), seq.begin(), seq.end()) != args.end();
}

TEST(CommandPlan, HardwareEncoderOnlyWhenAskedAndPresent) {
    const std::vector<std::string> argv = {"-use_gpu", "1", "-i", "in.mp4", "-vcodec", "libx264", "-vpre",
                                           "ultrafast3", "-vpre", "baseline", "-crf", "21", "-deinterlace", "out.ts"};
    int asked = 0;
    // The callable stands for the hardware check; asked counts how often planCommand calls it.
    fffront::Environment yes{[&] { ++asked; return true; }};
    auto plan = fffront::planCommand(argv, yes);
    // With -use_gpu 1 and hardware present the plan uses the VAAPI encoder: deinterlacing becomes
    // yadif ahead of the upload filters, the baseline preset becomes constrained_baseline, and
    // -crf and -preset are dropped.
    EXPECT_TRUE(hasSequence(plan.args, {"-vaapi_device", fffront::kHardwareDevice}));
    EXPECT_TRUE(hasSequence(plan.args, {"-c:v", "h264_vaapi"}));
    EXPECT_TRUE(hasSequence(plan.args, {"-profile:v", "constrained_baseline"}));
    EXPECT_TRUE(hasSequence(plan.args, {"-vf", "yadif,format=nv12,hwupload"}));
    EXPECT_FALSE(hasSequence(plan.args, {"-crf"}));
    EXPECT_FALSE(hasSequence(plan.args, {"-preset"}));

    fffront::Environment no{[&] { ++asked; return false; }};
    plan = fffront::planCommand(argv, no);
    // Without hardware the software encoder gets the ultrafast preset from "ultrafast3" and the
    // baseline profile, and keeps -crf 21.
    EXPECT_TRUE(hasSequence(plan.args, {"-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-crf", "21"}));
    EXPECT_TRUE(hasSequence(plan.args, {"-pix_fmt", "yuv420p"}));
    EXPECT_TRUE(hasSequence(plan.args, {"-vf", "yadif"}));
    EXPECT_FALSE(hasSequence(plan.args, {"-vaapi_device"}));
    // Each of the two plans asked once.
    EXPECT_EQ(asked, 2);

    auto off = argv;
    off[1] = "0";
    // -use_gpu 0 gives the software encoder even though hardware would be reported.
    plan = fffront::planCommand(off, yes);
    EXPECT_TRUE(hasSequence(plan.args, {"-c:v", "libx264"}));
    EXPECT_EQ(asked, 2);  // not even looked for
}

TEST(CommandPlan, PathsOptionsAndNotes) {
    auto plan = fffront::planCommand({"-flvkeyseek", "64000", "-flvbitrate", "512000", "-i", "a+b%2Bc.mp4",
                                      "-movflags", "+faststart", "-map", "0.1", "-map", "0:2", "-vpre", "shiny",
                                      "-vcodec", "copy", "-deinterlace", "-acodec", "copy", "-async", "2",
                                      "-newopt", "x+y", "-f", "flv", "out%2Fdir+x.flv"});
    // 64000 bytes × 8 / 512000 bit/s = 1 s, so the seek becomes -ss 1.000 ahead of -i; in the path
    // '+' decodes to a blank and %2B to '+'.
    EXPECT_TRUE(hasSequence(plan.args, {"-ss", "1.000", "-i", "a b+c.mp4"}));
    EXPECT_TRUE(hasSequence(plan.args, {"-movflags", "+faststart"}));  // values are not paths
    // The "0.1" stream form becomes "0:1"; "0:2" stays.
    EXPECT_TRUE(hasSequence(plan.args, {"-map", "0:1", "-map", "0:2"}));
    // An unknown option and its value pass through unchanged.
    EXPECT_TRUE(hasSequence(plan.args, {"-newopt", "x+y"}));
    EXPECT_FALSE(hasSequence(plan.args, {"-vf"}));  // nothing to filter in a copied stream
    EXPECT_FALSE(hasSequence(plan.args, {"-af"}));
    // The output path is decoded too: %2F to '/' and '+' to a blank.
    EXPECT_EQ(plan.args.back(), "out/dir x.flv");
    // The unknown preset "shiny" gives the only note.
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_NE(plan.notes[0].find("shiny"), std::string::npos);
    EXPECT_TRUE(plan.flv.active);
    // A nonzero -flvkeyseek makes the plan drop the FLV header and count times from 1.0 s; pathArg
    // indexes the output path in args.
    EXPECT_TRUE(plan.flv.dropHeader);
    EXPECT_DOUBLE_EQ(plan.flv.startSeconds, 1.0);
    EXPECT_EQ(plan.args[plan.flv.pathArg], "out/dir x.flv");
    EXPECT_FALSE(plan.isProbe());

    plan = fffront::planCommand({"-i", "x%20y.mkv"});
    // An input with no output makes the plan a probe, and its path is decoded.
    EXPECT_TRUE(plan.isProbe());
    EXPECT_EQ(plan.inputs.at(0).path, "x y.mkv");
}

}  // namespace
