// slicemill run as a program on transport streams made here with ffmpeg:
// where it cuts, what each segment holds, its names, markers and start file,
// and how it ends (existing segment, SIGTERM, broken input).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "percent.h"
#include "process.h"
#include "test_media.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testmedia::Scratch;

constexpr double kWrapSeconds = 8589934592.0 / 90000;  // 33-bit time stamps

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Video and audio at 25 fps with a key frame every 2 s (as the server asks
// of re-encodes), and nowhere else.
bool makeAv(const std::string& out, double seconds, std::vector<std::string> extra = {}) {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc=size=192x144:rate=25:duration=" + d, "-f", "lavfi", "-i",
        "sine=frequency=440:duration=" + d, "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-g", "250", "-force_key_frames", "expr:gte(t,n_forced*2)", "-c:a",
        "aac", "-b:a", "96k"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "mpegts", out});
    return testmedia::make(args);
}

bool makeAudio(const std::string& out, double seconds) {
    return testmedia::make({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                            "-c:a", "aac", "-b:a", "64k", "-f", "mpegts", out});
}

os::ProcessResult mill(const std::string& input, const std::string& prefix, const std::string& name,
                       int seconds = 2, int s = 0, int k = 0) {
    os::RunOptions opts;
    opts.timeLimit = 2min;
    opts.inputFile = input;
    return os::runProcess({BRENLA_BIN_DIR "/slicemill", "-", "1", std::to_string(s),
                           std::to_string(seconds), vx::percentEncode(prefix), std::to_string(k), "0",
                           name, "noused", "7"},
                          opts);
}

struct MediaPacket {
    std::string type;  // "video" or "audio"
    double pts = 0;
    bool key = false;
};

std::vector<MediaPacket> mediaPackets(const std::string& path) {
    auto r = os::runProcess({"/usr/bin/ffprobe", "-v", "quiet", "-show_entries",
                             "packet=codec_type,pts_time,flags", "-of", "csv=p=0", path});
    std::vector<MediaPacket> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
        if (f.size() < 3 || (f[0] != "video" && f[0] != "audio")) continue;
        out.push_back({f[0], std::atof(f[1].c_str()), f[2].find('K') != std::string::npos});
    }
    return out;
}

const MediaPacket* firstOf(const std::vector<MediaPacket>& packets, const std::string& type) {
    for (const auto& p : packets)
        if (p.type == type) return &p;
    return nullptr;
}

size_t countOf(const std::vector<MediaPacket>& packets, const std::string& type) {
    return std::count_if(packets.begin(), packets.end(),
                         [&](const MediaPacket& p) { return p.type == type; });
}

// Seconds from a to b on the 33-bit clock.
double after(double a, double b) {
    double d = std::fmod(b - a, kWrapSeconds);
    if (d < -kWrapSeconds / 2) d += kWrapSeconds;
    if (d > kWrapSeconds / 2) d -= kWrapSeconds;
    return d;
}

int pidOf(const std::string& ts, size_t packet) {
    return (static_cast<uint8_t>(ts[packet * 188 + 1]) & 0x1F) << 8 |
           static_cast<uint8_t>(ts[packet * 188 + 2]);
}
bool unitStart(const std::string& ts, size_t packet) {
    return (static_cast<uint8_t>(ts[packet * 188 + 1]) & 0x40) != 0;
}
// table_id of a section that starts in this packet (no adaptation field).
int tableId(const std::string& ts, size_t packet) {
    const size_t at = packet * 188 + 4;
    return static_cast<uint8_t>(ts[at + 1 + static_cast<uint8_t>(ts[at])]);
}
// The PMT PID named by a PAT packet.
int pmtPidIn(const std::string& ts, size_t packet) {
    const size_t s = packet * 188 + 5 + static_cast<uint8_t>(ts[packet * 188 + 4]);
    return (static_cast<uint8_t>(ts[s + 10]) & 0x1F) << 8 | static_cast<uint8_t>(ts[s + 11]);
}

// Each segment opens with PAT then PMT, and every stream's first packet in it
// starts a PES packet (no stream begins in the middle of one).
void expectWholeSegment(const std::string& path) {
    const std::string ts = readFile(path);
    ASSERT_GE(ts.size(), 3 * 188u) << path;
    ASSERT_EQ(ts.size() % 188, 0u) << path;
    EXPECT_EQ(pidOf(ts, 0), 0) << path;
    EXPECT_TRUE(unitStart(ts, 0));
    EXPECT_EQ(tableId(ts, 0), 0x00) << path;
    const int pmt = pmtPidIn(ts, 0);
    EXPECT_EQ(pidOf(ts, 1), pmt) << path;
    EXPECT_EQ(tableId(ts, 1), 0x02) << path;
    std::map<int, bool> seen;
    for (size_t i = 2; i < ts.size() / 188; ++i) {
        const int pid = pidOf(ts, i);
        if (pid == 0 || pid == pmt || seen.count(pid)) continue;
        seen[pid] = true;
        EXPECT_TRUE(unitStart(ts, i)) << path << ": PID " << pid << " starts inside a PES";
    }
}

std::string segment(const std::string& base, int n) { return base + "-" + std::to_string(n) + ".ts"; }

// The stream with each audio packet held back behind the next other packet,
// so that audio PES packets run on across the video key frames (as muxers
// other than ffmpeg's write them). Each stream keeps its own order.
std::string interleaveAudio(const std::string& ts) {
    std::string out;
    std::vector<std::string> held;
    size_t next = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        std::string pkt = ts.substr(at, 188);
        if (pidOf(pkt, 0) == 0x101) {  // ffmpeg's audio PID
            held.push_back(pkt);
            continue;
        }
        out += pkt;
        if (next < held.size()) out += held[next++];
    }
    for (; next < held.size(); ++next) out += held[next];
    return out;
}

struct CutCase {
    const char* name;
    std::vector<std::string> extra;  // ffmpeg output options
    bool interleave = false;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SlicemillCuts : public testing::TestWithParam<CutCase> {};

// A 7 s stream at D = 2: four segments cut at the key frames of 2, 4 and 6 s,
// each opening with the program and a key frame; nothing lost or doubled.
TEST_P(SlicemillCuts, AtKeyFramesWithProgramFirst) {
    Scratch dir("slicemill_cuts");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAv(in, 7, GetParam().extra));
    if (GetParam().interleave) writeFile(in, interleaveAudio(readFile(in)));
    const std::string prefix = dir.path("a b/item");
    fs::create_directories(dir.path("a b"));
    auto r = mill(in, prefix, "300000");
    ASSERT_TRUE(r.ok()) << r.output;

    const std::string base = prefix + "-300k";
    EXPECT_EQ(filesIn(dir.path("a b")),
              (std::vector<std::string>{"item-300k-1.ts", "item-300k-2.ts", "item-300k-3.ts",
                                        "item-300k-4.ts", "item-300k.start"}));
    EXPECT_EQ(readFile(base + ".start"), "1, 4");

    const auto source = mediaPackets(in);
    size_t video = 0, audio = 0;
    double start = 0;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        expectWholeSegment(segment(base, n));
        const auto packets = mediaPackets(segment(base, n));
        const MediaPacket* v = firstOf(packets, "video");
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->key);
        if (n == 1) start = v->pts;
        EXPECT_NEAR(after(start, v->pts), (n - 1) * 2.0, 0.01);
        video += countOf(packets, "video");
        audio += countOf(packets, "audio");
    }
    EXPECT_EQ(video, countOf(source, "video"));
    EXPECT_EQ(audio, countOf(source, "audio"));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SlicemillCuts,
    testing::Values(CutCase{"plain", {}},
                    // An encode from a later chunk has its clock moved on;
                    // here so far that the 33-bit clock wraps inside it.
                    CutCase{"clock wraps", {"-output_ts_offset", "95441"}},
                    CutCase{"audio across the cuts", {}, true}),
    [](const testing::TestParamInfo<CutCase>& info) {
        std::string name;
        bool upper = true;
        for (char ch : std::string(info.param.name)) {
            if (ch == ' ') {
                upper = true;
            } else {
                name += upper ? static_cast<char>(std::toupper(ch)) : ch;
                upper = false;
            }
        }
        return name;
    });

// Names by family: a bit rate in k when a multiple of 1000, else as given;
// the first chunk is S + K + 1 and the start file names it.
TEST(Slicemill, NamesAndFirstChunk) {
    Scratch dir("slicemill_names");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAv(in, 3));
    struct Case {
        const char* name;
        int s, k;
        const char* family;
        int first;
    };
    const Case cases[] = {
        {"300000", 0, 0, "300k", 1}, {"312", 0, 39, "312", 40}, {"128", 2, 0, "128", 3},
        {"1500", 0, 0, "1500", 1},   {"0", 4, 5, "0", 10},      {"2", 0, 0, "2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir.path(c.name));
        const std::string prefix = dir.path(std::string(c.name) + "/p");
        auto r = mill(in, prefix, c.name, 2, c.s, c.k);
        ASSERT_TRUE(r.ok()) << r.output;
        const std::string f = std::string("p-") + c.family;
        EXPECT_EQ(filesIn(dir.path(c.name)),
                  (std::vector<std::string>{f + "-" + std::to_string(c.first) + ".ts",
                                            f + "-" + std::to_string(c.first + 1) + ".ts",
                                            f + ".start"}));
        EXPECT_EQ(readFile(dir.path(std::string(c.name) + "/" + f + ".start")),
                  std::to_string(c.first) + ", " + std::to_string(c.first + 1));
    }
}

// Joined between key frames (the encoder's first bytes lost): the frames
// before the first key frame are left out, the first segment opens with it.
TEST(Slicemill, JoinedBetweenKeyFrames) {
    Scratch dir("slicemill_joined");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAv(in, 7));
    const std::string ts = readFile(in);
    writeFile(in, ts.substr(ts.size() * 4 / 10 / 188 * 188));
    auto r = mill(in, dir.path("p"), "2");
    ASSERT_TRUE(r.ok()) << r.output;
    const auto packets = mediaPackets(segment(dir.path("p-2"), 1));
    const MediaPacket* v = firstOf(packets, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->key);
    expectWholeSegment(segment(dir.path("p-2"), 1));
}

// Audio alone is cut at the first PES at or after each boundary.
TEST(Slicemill, AudioOnly) {
    Scratch dir("slicemill_audio");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAudio(in, 9));
    auto r = mill(in, dir.path("a"), "128");
    ASSERT_TRUE(r.ok()) << r.output;
    double start = 0;
    size_t audio = 0;
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        expectWholeSegment(segment(dir.path("a-128"), n));
        const auto packets = mediaPackets(segment(dir.path("a-128"), n));
        ASSERT_FALSE(packets.empty());
        if (n == 1) start = packets[0].pts;
        const double at = packets[0].pts - start;
        EXPECT_GE(at, (n - 1) * 2.0 - 0.1);
        EXPECT_LE(at, (n - 1) * 2.0 + 0.5);  // within one PES of the boundary
        audio += countOf(packets, "audio");
    }
    EXPECT_FALSE(fs::exists(segment(dir.path("a-128"), 6)));
    EXPECT_EQ(audio, countOf(mediaPackets(in), "audio"));
}

// Without key frames the cuts still come, one boundary later, so chunk
// numbers keep following the time: after the first, every segment is D long.
TEST(Slicemill, CutsWithoutKeyFrames) {
    Scratch dir("slicemill_nokey");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=192x144:rate=25:duration=9",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-g", "250", "-f",
                                 "mpegts", in}));
    auto r = mill(in, dir.path("v"), "2");
    ASSERT_TRUE(r.ok()) << r.output;
    std::vector<double> starts;
    for (int n = 1; fs::exists(segment(dir.path("v-2"), n)); ++n) {
        const auto packets = mediaPackets(segment(dir.path("v-2"), n));
        ASSERT_FALSE(packets.empty());
        starts.push_back(packets[0].pts);
    }
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_NEAR(starts[1] - starts[0], 4.0, 0.15);
    for (size_t i = 2; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], 2.0, 0.05);
}

// An existing segment is left as it is and ends the encode; the segments
// before it are complete.
TEST(Slicemill, NeverOverwritesASegment) {
    Scratch dir("slicemill_exists");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAv(in, 7));
    writeFile(dir.path("p-312-3.ts"), "keep");
    auto r = mill(in, dir.path("p"), "312");
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_EQ(filesIn(dir.dir()), (std::vector<std::string>{"in.ts", "p-312-1.ts", "p-312-2.ts",
                                                            "p-312-3.ts", "p-312.start"}));
    EXPECT_EQ(readFile(dir.path("p-312-3.ts")), "keep");
    EXPECT_EQ(readFile(dir.path("p-312.start")), "1, 2");
    expectWholeSegment(dir.path("p-312-2.ts"));
}

struct Event {
    uint32_t mask;
    std::string name;
};

// The order of file events: a segment's marker before the segment, the
// segment's last write before its marker goes, and the next marker before the
// previous one goes (a reader never sees a gap in which nothing grows).
TEST(Slicemill, MarkersAroundEachSegment) {
    Scratch dir("slicemill_markers");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAv(in, 7));
    fs::create_directories(dir.path("out"));
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir.path("out").c_str(), IN_CREATE | IN_DELETE | IN_CLOSE_WRITE),
              0);
    auto r = mill(in, dir.path("out/p"), "300000");
    ASSERT_TRUE(r.ok()) << r.output;

    std::vector<Event> events;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            events.push_back({e->mask, e->len ? e->name : ""});
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    auto index = [&](uint32_t mask, const std::string& name, bool last = false) {
        int found = -1;
        for (size_t i = 0; i < events.size(); ++i) {
            if ((events[i].mask & mask) && events[i].name == name) {
                found = static_cast<int>(i);
                if (!last) break;
            }
        }
        return found;
    };
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string seg = "p-300k-" + std::to_string(n) + ".ts";
        const int markerMade = index(IN_CREATE, seg + ".p");
        const int made = index(IN_CREATE, seg);
        const int written = index(IN_CLOSE_WRITE, seg, true);
        const int markerGone = index(IN_DELETE, seg + ".p");
        ASSERT_GE(markerMade, 0);
        EXPECT_LT(markerMade, made);
        EXPECT_LT(made, written);
        EXPECT_LT(written, markerGone);
        EXPECT_EQ(index(IN_DELETE, seg), -1);
        if (n < 4) {
            const std::string next = "p-300k-" + std::to_string(n + 1) + ".ts.p";
            EXPECT_LT(index(IN_CREATE, next), markerGone);
        }
    }
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A stopped encode: the growing segment and its marker go, the one before
// stays complete, and the signal ends the program. The server stops the whole
// pipeline, so the end of input may come with the signal: it still counts as
// a stop, not as the end of the stream.
TEST(Slicemill, SigtermRemovesTheGrowingSegment) {
    Scratch dir("slicemill_sigterm");
    const std::string in = dir.path("in.ts");
    ASSERT_TRUE(makeAv(in, 7));
    const std::string ts = readFile(in);
    for (bool inputEnds : {false, true}) {
        SCOPED_TRACE(inputEnds ? "input ends with the signal" : "input stays open");
        Scratch out("slicemill_sigterm_case");
        os::RunOptions opts;
        opts.inputPipe = true;
        std::string error;
        os::Process p = os::Process::start(
            {BRENLA_BIN_DIR "/slicemill", "-", "1", "0", "2", vx::percentEncode(out.path("p")), "0",
             "0", "2", "noused", "3"},
            opts, &error);
        ASSERT_TRUE(p.running()) << error;
        // Somewhat past the cut at 2 s: segment 2 grows.
        const size_t part = ts.size() * 4 / 10 / 188 * 188;
        for (size_t done = 0; done < part;) {
            const ssize_t n = ::write(p.inputFd(), ts.data() + done, part - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        ASSERT_TRUE(waitFor([&] { return fs::exists(out.path("p-2-2.ts")); }));
        ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
        if (inputEnds) p.closeInput();
        os::ProcessResult result;
        std::string output;
        ASSERT_TRUE(p.wait(60s, &output, &result));
        EXPECT_EQ(result.signal, SIGTERM) << output;
        EXPECT_EQ(filesIn(out.dir()), (std::vector<std::string>{"p-2-1.ts", "p-2.start"}));
        EXPECT_EQ(readFile(out.path("p-2.start")), "1, 1");
        expectWholeSegment(out.path("p-2-1.ts"));
    }
}

// Input that is not, or not only, a transport stream: no crash, no marker
// left, segments only from what is a stream.
TEST(Slicemill, BrokenInput) {
    Scratch dir("slicemill_broken");
    ASSERT_TRUE(makeAv(dir.path("in.ts"), 5));
    const std::string ts = readFile(dir.path("in.ts"));
    std::mt19937 rng(16);
    auto noise = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    };
    std::string syncOnly;  // packet-shaped, tables that fail their CRC
    for (int i = 0; i < 2000; ++i) {
        std::string pkt = noise(188);
        pkt[0] = 0x47;
        pkt[1] = static_cast<char>(0x40 | (i % 3 == 0 ? 0 : 0x10));
        pkt[2] = 0;
        syncOnly += pkt;
    }
    std::string holes = ts;
    for (size_t at : {ts.size() / 4, ts.size() / 2, ts.size() * 3 / 4}) holes.insert(at + 77, noise(5000));

    struct Case {
        const char* name;
        std::string bytes;
        bool segments;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"noise", noise(300000), false},
        {"sync bytes only", syncOnly, false},
        {"cut inside a packet", ts.substr(0, ts.size() / 2 + 77), true},
        {"noise inside", holes, true},
        {"noise before", noise(1000) + ts, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch out("slicemill_broken_case");
        writeFile(out.path("in.bin"), c.bytes);
        auto r = mill(out.path("in.bin"), out.path("p"), "2");
        EXPECT_EQ(r.signal, 0) << r.output;
        EXPECT_EQ(r.exitCode, c.segments ? 0 : 1) << r.output;
        int segments = 0;
        for (const auto& name : filesIn(out.dir())) {
            EXPECT_EQ(name.find(".p"), std::string::npos) << name;
            if (name.size() > 3 && name.substr(name.size() - 3) == ".ts") {
                ++segments;
                expectWholeSegment(out.path(name));
            }
        }
        EXPECT_EQ(segments > 0, c.segments);
    }
}

TEST(Slicemill, BadArguments) {
    Scratch dir("slicemill_args");
    const std::string p = dir.path("p");
    const std::vector<std::vector<std::string>> cases = {
        {"-", "1", "0", "0", p, "0", "0", "2", "noused", "3"},    // no segment length
        {"-", "1", "x", "2", p, "0", "0", "2", "noused", "3"},    // S not a number
        {"-", "1", "0", "2", p, "-1", "0", "2", "noused", "3"},   // negative K
        {"-", "1", "0", "2", p, "0", "0", "a/b", "noused", "3"},  // a name leaving the folder
        {"-", "1", "0", "2", p, "0", "0", "2", "noused"},         // too few
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), BRENLA_BIN_DIR "/slicemill");
        auto r = os::runProcess(argv);
        EXPECT_EQ(r.exitCode, 2) << r.output;
    }
    EXPECT_TRUE(fs::is_empty(dir.dir()));
}

}  // namespace
