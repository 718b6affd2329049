// Subtitle archives end to end: the real server, cuesplit and plaincap on a
// copy of the fixture film and on long videos made here, the archives read
// back through j.sub and the item door.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server_harness.h"
#include "subtitle_files.h"

namespace fs = std::filesystem;

namespace {

bool toolsBuilt() {
    for (const char* tool : {"cuesplit", "plaincap", "ffmpeg"})
        if (!fs::exists(std::string(BRENLA_BIN_DIR) + "/" + tool)) return false;
    return true;
}

int status(const HttpReply& r) {
    Json::Value v;
    return parseReply(r.body, &v) ? v["s"].asInt() : 1;
}

// An unpacked archive: its labels and track texts by the header's offsets.
struct Archive {
    int count = -1;
    std::vector<std::string> labels, tracks;
    std::string problem;  // why the header does not hold together
};

Archive unpack(const std::string& packed) {
    Archive a;
    std::string data = inflateAll(packed);
    if (data.size() < 331) {
        a.problem = "not a zlib stream of a header";
        return a;
    }
    std::vector<long> f;
    std::istringstream head(data.substr(0, 331));
    for (std::string field; std::getline(head, field, ',') && f.size() < 33;) f.push_back(std::stol(field));
    const int n = static_cast<int>(f[0]);
    const long size = static_cast<long>(data.size());
    // k 0: the labels, 1..n: the tracks, n + 1: the end (the data's length
    // when the header has no field left for it).
    auto at = [&](int k) { return k <= 31 ? f[k + 1] : size; };
    if (n < 0 || n > 31 || at(0) != 331 || at(n + 1) != size) {
        a.problem = "header " + data.substr(0, 331);
        return a;
    }
    for (int k = 1; k <= n + 1; ++k)
        if (at(k) < at(k - 1)) a.problem = "offsets fall";
    if (!a.problem.empty()) return a;
    a.count = n;
    std::istringstream labels(data.substr(at(0), at(1) - at(0)));
    for (std::string l; std::getline(labels, l);) a.labels.push_back(l);
    for (int i = 1; i <= n; ++i) a.tracks.push_back(data.substr(at(i), at(i + 1) - at(i)));
    return a;
}

// A long video that costs little: a 32x32 picture, one frame a second
// (MPEG-2 in a VOB needs a standard rate).
void makeVideo(const std::string& path, int seconds) {
    bool vob = path.size() > 4 && path.substr(path.size() - 4) == ".VOB";
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     std::string("color=c=gray:s=32x32:r=") + (vob ? "25" : "1"), "-t",
                                     std::to_string(seconds)};
    if (vob) args.insert(args.end(), {"-c:v", "mpeg2video", "-g", "250", "-f", "vob"});
    else args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "600"});
    args.push_back(path);
    auto r = os::runProcess(args);
    ASSERT_TRUE(r.ok()) << r.output;
}

class SubtitleE2E : public ::testing::Test {
protected:
    void startWith(const std::string& cnf, const std::vector<std::string>& extra = {}) {
        s = std::make_unique<ServerUnderTest>(
            std::string("subs_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            "vxSessionTTL 0\n" + cnf);
        lib = s->workDir() + "/lib";
        std::vector<std::string> copied = {"video/Film"};
        copied.insert(copied.end(), extra.begin(), extra.end());
        copyFixtureFolders(lib, copied);
    }
    void mount() {
        ASSERT_TRUE(s->start());
        vol = commandReply(*s, "/jmnt?m=" + queryEncode(lib))["v"].asUInt();
        ASSERT_TRUE(s->waitForLog("index,end," + lib));
    }
    std::string id(const std::string& file, char kind = 'f') {
        return std::string(".") + kind + hexOf(vol) + "x" + hexOf(rowOf(lib, file));
    }
    HttpReply sub(const std::string& file) { return s->get("/j.sub?f=" + id(file)); }
    std::string archiveFile(const std::string& file) { return derivedFile(lib, rowOf(lib, file), "_sub.archive"); }
    // Leftovers of subtitle runs in the server's working folder.
    std::vector<std::string> scratchLeft() {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(s->workDir())) {
            std::string name = e.path().filename().string();
            if (name.rfind("sub", 0) == 0 || name.find("archive") != std::string::npos || name == "tmp.sub1")
                left.push_back(name);
        }
        return left;
    }

    std::unique_ptr<ServerUnderTest> s;
    std::string lib;
    unsigned vol = 0;
};

TEST_F(SubtitleE2E, ArchivesAreMadeAtIndexingAndSent) {
    if (!toolsBuilt()) GTEST_SKIP() << "subtitle tools not built";
    startWith("", {"music/loose/untagged.mp3"});
    // Only videos above 600 s with a thumbnail and not DVD files; each with
    // a sidecar that counts.
    fs::create_directories(lib + "/long");
    const struct {
        const char* name;
        int seconds;
        const char* text;
    } videos[] = {{"v600.mp4", 600, "six hundred"},
                  {"v601.mp4", 601, "six hundred and one"},
                  {"w601.mp4", 601, "another long one"},
                  {"v700.VOB", 700, "a DVD file"}};
    for (const auto& v : videos) {
        makeVideo(lib + "/long/" + v.name, v.seconds);
        std::string base = v.name;
        writeFile(lib + "/long/" + base.substr(0, base.find('.')) + ".en.srt", srtCues(v.text));
    }
    mount();

    // The fixture film: two embedded SubRip tracks and five sidecars.
    EXPECT_EQ(fiColumn(lib, "Film/Film.mkv", "po"), "7");
    HttpReply film = sub("Film/Film.mkv");
    ASSERT_EQ(film.status, 200) << film.body;
    EXPECT_EQ(film.headers["content-type"], "text/vtt; charset=utf-8");
    Archive a = unpack(film.body);
    EXPECT_EQ(a.problem, "");
    ASSERT_EQ(a.count, 7);
    EXPECT_EQ(a.labels, (std::vector<std::string>{"Subtitle 1", "Subtitle 2", "Subtitle 3", "en", "fr",
                                                  "Subtitle 6", "de"}));
    const char* texts[] = {"Line 1",           "Línea ¿dónde está? 1", "Release group line 1",
                           "English sidecar 1", "Ligne française 1",    "Ligne sans étiquette 1",
                           "Deutsche Zeile, schön 1"};
    ASSERT_EQ(a.tracks.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(a.tracks[i].rfind("total = ", 0), 0u) << i;
        EXPECT_NE(a.tracks[i].find(texts[i]), std::string::npos) << i << ": " << a.tracks[i].substr(0, 300);
    }

    // The same bytes through the item door, and a range as files are served.
    std::string door = "/" + id("Film/Film.mkv") + ".mkv?j=j.sub";
    EXPECT_EQ(s->get(door).body, film.body);
    HttpReply part = s->get("/j.sub?f=" + id("Film/Film.mkv"), "Range: bytes=2-11\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, film.body.substr(2, 10));

    // 600 s is not long enough, 601 s is; a VOB never is.
    for (const auto& v : videos) {
        std::string f = std::string("long/") + v.name;
        SCOPED_TRACE(f);
        bool wanted = v.seconds == 601;
        EXPECT_NE(std::stoll(fiColumn(lib, f, "j")) & 0x10000, 0);  // thumbnail made: only the length decides
        EXPECT_EQ(fiColumn(lib, f, "po"), wanted ? "1" : "0");
        EXPECT_EQ(fs::exists(archiveFile(f)), wanted);
        if (!wanted) {
            EXPECT_EQ(status(sub(f)), -17);
            continue;
        }
        Archive one = unpack(sub(f).body);
        ASSERT_EQ(one.count, 1);
        EXPECT_EQ(one.labels, std::vector<std::string>{"en"});
        EXPECT_NE(one.tracks[0].find(std::string(v.text) + " 120"), std::string::npos);
    }

    // Bad requests.
    const struct {
        std::string target;
        int status;
    } bad[] = {
        {"/j.sub", -20},
        {"/j.sub?x=1", -8},
        {"/j.sub?f=" + id("untagged.mp3"), -8},                         // a song
        {"/j.sub?f=" + id("Film", 'd'), -8},                            // a folder
        {"/j.sub?f=" + id("Film", 'f'), -8},                            // a folder's row as a file
        {"/j.sub?f=.fzz", -8},
        {"/j.sub?f=.f7fx1", -8},  // no such volume
        {"/" + id("long/v600.mp4") + ".mp4?j=j.sub", -17},
    };
    for (const auto& b : bad) EXPECT_EQ(status(s->get(b.target)), b.status) << b.target;

    // Two one-file indexings at once: each archive keeps its own text.
    std::string v601, w601;
    writeFile(lib + "/long/v601.en.srt", srtCues("changed first"));
    writeFile(lib + "/long/w601.en.srt", srtCues("changed second"));
    std::thread one([&] { v601 = s->get("/ji1?f=" + queryEncode(lib + "/long/v601.mp4")).body; });
    std::thread two([&] { w601 = s->get("/ji1?f=" + queryEncode(lib + "/long/w601.mp4")).body; });
    one.join();
    two.join();
    EXPECT_EQ(status({200, {}, v601}), 0) << v601;
    EXPECT_EQ(status({200, {}, w601}), 0) << w601;
    Archive first = unpack(sub("long/v601.mp4").body), second = unpack(sub("long/w601.mp4").body);
    ASSERT_EQ(first.tracks.size(), 1u);
    ASSERT_EQ(second.tracks.size(), 1u);
    EXPECT_NE(first.tracks[0].find("changed first 1"), std::string::npos);
    EXPECT_NE(second.tracks[0].find("changed second 1"), std::string::npos);

    // A new sidecar and a one-file indexing: a new archive with eight tracks.
    writeFile(lib + "/Film/Film.new.srt", srtCues("Brand new line"));
    EXPECT_EQ(status(s->get("/ji1?f=" + queryEncode(lib + "/Film/Film.mkv"))), 0);
    EXPECT_EQ(fiColumn(lib, "Film/Film.mkv", "po"), "8");
    Archive eight = unpack(sub("Film/Film.mkv").body);
    EXPECT_EQ(eight.problem, "");
    ASSERT_EQ(eight.count, 8);
    EXPECT_EQ(eight.labels[4], "new");
    EXPECT_NE(eight.tracks[4].find("Brand new line 1"), std::string::npos);

    EXPECT_EQ(scratchLeft(), std::vector<std::string>{});
}

TEST_F(SubtitleE2E, WithoutCuesplitVideosAreIndexedWithoutTracks) {
    if (!toolsBuilt()) GTEST_SKIP() << "subtitle tools not built";
    startWith("cuesplit /no/such/cuesplit\n");
    mount();
    EXPECT_EQ(fiColumn(lib, "Film/Film.mkv", "c"), "v");
    EXPECT_NE(std::stoll(fiColumn(lib, "Film/Film.mkv", "j")) & 0x10000, 0);
    EXPECT_EQ(fiColumn(lib, "Film/Film.mkv", "po"), "0");
    EXPECT_EQ(status(sub("Film/Film.mkv")), -17);
    EXPECT_EQ(scratchLeft(), std::vector<std::string>{});
}

}  // namespace
