// Progressive streams end to end: j.mp4, j.pmp4, j.mp3 and j.flv from the
// real server, checked with Debian's ffmpeg and ffprobe.
#include <thread>

#include "stream_fixture.h"

namespace {

using namespace streamtest;
using Progressive = StreamServer;

// Writes the bytes under the server's work directory and returns the path, so ffmpeg and ffprobe
// can check them; a second call with the same name overwrites the file.
std::string saved(ServerUnderTest& s, const std::string& name, const std::string& bytes) {
    std::string path = s.workDir() + "/" + name;
    writeFile(path, bytes);
    return path;
}

TEST_F(Progressive, Mp3OfPlayableSongsIsTheFileAndOthersShareOneConversion) {
    std::string m4a = id("01 Neon Avenue.m4a"), flac = id("02 Afterglow.flac");
    EXPECT_EQ(server_->get("/j.mp3?f=" + m4a).body, readFile(lib_ + "/01 Neon Avenue.m4a"));
    HttpReply a, b;
    // The two threads ask for the same FLAC at once, so equal bodies show that both replies came
    // from one shared conversion.
    std::thread one([&] { a = server_->get("/j.mp3?f=" + flac); });
    std::thread two([&] { b = server_->get("/j.mp3?f=" + flac); });
    one.join();
    two.join();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, b.body);
    std::string mp3 = saved(*server_, "a.mp3", a.body);
    // An empty string means ffmpeg reported no decoding errors.
    EXPECT_EQ(decodeErrors(mp3), "");
    EXPECT_NEAR(durationOf(mp3), 3.0, 0.3);
    // Finished: the cached file, whole, with its length.
    HttpReply cached = server_->get("/j.mp3?f=" + flac);
    EXPECT_EQ(cached.body, a.body);
    EXPECT_EQ(cached.headers["content-length"], std::to_string(a.body.size()));
}

TEST_F(Progressive, Mp4StreamsWhileWrittenThenFromCacheWithItsProgress) {
    std::string clip = id("clip.mp4");
    // Progress asked before any j.mp4 request with these parameters reports -33.
    EXPECT_EQ(json(server_->get("/j.pmp4?f=" + clip + "&b=3&a=2"))["s"].asInt(), -33);
    HttpReply first = server_->get("/j.mp4?f=" + clip + "&b=3&a=2");
    EXPECT_EQ(first.status, 200);
    // The header is "1" even on the first reply, which is streamed while the file is still
    // written.
    EXPECT_EQ(first.headers["x-fromcache"], "1");
    std::string mp4 = saved(*server_, "a.mp4", first.body);
    EXPECT_EQ(decodeErrors(mp4), "");
    EXPECT_NEAR(durationOf(mp4), 5.0, 0.5);
    Json::Value progress = json(server_->get("/j.pmp4?f=" + clip + "&b=3&a=2"));
    EXPECT_EQ(progress["s"].asInt(), 0);
    EXPECT_GT(progress["o"].asInt64(), 0);
    // The clip lasts about 5 s, so v is expected near 5000.
    EXPECT_NEAR(progress["v"].asDouble(), 5000, 500);
    HttpReply again = server_->get("/j.mp4?f=" + clip + "&b=3&a=2");
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.headers["x-fromcache"], "1");
    // The inclusive range 100-199 is 100 bytes, which matches substr(100, 100) of the full body.
    HttpReply part = server_->get("/j.mp4?f=" + clip + "&b=3&a=2", "Range: bytes=100-199\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, first.body.substr(100, 100));
}

TEST_F(Progressive, FlvRepliesOpenWithExactlyOneHead) {
    std::string film = id("Film.mkv");
    struct Case {
        const char* start;
        double firstSecondAtMost;
    } cases[] = {{"0", 1.0}, {"640000", 1e9}, {"0", 1.0}, {"3200000", 1e9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        HttpReply r = server_->get("/j.flv?f=" + film + "&b=500&start=" + c.start);
        ASSERT_EQ(r.status, 200);
        // A reply of 13 bytes or fewer could hold only the 9-byte FLV header and the 4-byte first
        // previous-tag size.
        ASSERT_GT(r.body.size(), 13u);
        EXPECT_EQ(r.body.compare(0, 3, "FLV"), 0);
        // A second head would show up as another signature with version 1 somewhere after the
        // first.
        EXPECT_EQ(r.body.find("FLV\x01", 3), std::string::npos);
        std::string flv = saved(*server_, std::string("s") + c.start + ".flv", r.body);
        EXPECT_EQ(decodeErrors(flv), "");
    }
    struct Bad {
        std::string target;
        int status;
    } bads[] = {
        {"/j.flv?f=" + film, -8},
        {"/j.mp4?f=.f" + std::to_string(vol_) + "x7777", -8},
        {"/j.mp4", -20},
        {"/j.mp3?f=" + film, -8},  // a video is no song
    };
    for (const Bad& b : bads) EXPECT_EQ(json(server_->get(b.target))["s"].asInt(), b.status) << b.target;
}

TEST_F(Progressive, Mp4FromAStartTimeIsCutAtTheKeyFrameBeforeIt) {
    // The explicit length 12 keeps the leading NUL bytes; the file looks like an MP4 but cannot be
    // cut.
    writeFile(lib_ + "/broken.mp4", std::string("\0\0\0\x18" "ftypisom", 12) + std::string(5000, 'x'));
    // Indexing the new file gives it a row, so id() can name it below.
    json(server_->get("/ji1?f=" + lib_ + "/broken.mp4"));
    for (const char* file : {"clip.mp4", "clip faststart.mp4"}) {
        SCOPED_TRACE(file);
        std::string page = "/" + id(file) + ".mp4";
        HttpReply cut = server_->get(page + "?start=2.5");
        ASSERT_EQ(cut.status, 200);
        EXPECT_EQ(cut.headers["content-length"], std::to_string(cut.body.size()));
        std::string path = saved(*server_, "cut.mp4", cut.body);
        EXPECT_EQ(decodeErrors(path), "");
        // Key frames every second: the cut begins at 2 s of 5.
        EXPECT_NEAR(durationOf(path), 3.0, 0.1);
        std::string whole = readFile(lib_ + "/" + file);
        EXPECT_EQ(server_->get(page).body, whole);
        // With no start, or start 0, the file goes out unchanged.
        EXPECT_EQ(server_->get(page + "?start=0").body, whole);
        // The range is taken from the cut body, not from the source file.
        HttpReply part = server_->get(page + "?start=2.5", "Range: bytes=10-109\r\n");
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.body, cut.body.substr(10, 100));
    }
    // What cannot be cut goes out whole, and the server goes on.
    std::string broken = "/" + id("broken.mp4") + ".mp4";
    EXPECT_EQ(server_->get(broken + "?start=2").body, readFile(lib_ + "/broken.mp4"));
    // A 200 here shows the server still answers after the failed cut.
    EXPECT_EQ(server_->get("/jvol").status, 200);
}

}  // namespace
