// The background queue end to end: the real server converts a copy of the
// fixture videos and songs in turns (short: "video.testDuration 3"), obeys a
// pause and priority requests, frees the stream cache, and neither a kill
// nor a shutdown mid-job leaves a half file, a stray encoder or a false
// failure mark.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

Json::Value reply(const ServerUnderTest& s, const std::string& target) {
    HttpReply r = s.get(target);
    Json::Value v;
    EXPECT_TRUE(parseReply(r.body, &v)) << target << ": " << r.body;
    return v;
}

void copyInto(const std::string& folder, const std::string& fixture, const std::string& name = "") {
    fs::create_directories(folder);
    auto r = os::runProcess({"cp", "-p", std::string(BRENLA_FIXTURE_DIR) + "/" + fixture,
                             folder + "/" + (name.empty() ? fs::path(fixture).filename().string() : name)});
    ASSERT_TRUE(r.ok()) << r.output;
}

struct Volume {
    std::string path;
    uint32_t vol = 0;
    std::string id(const std::string& file) const {
        char text[64];
        snprintf(text, sizeof text, ".f%xx%llx", vol, static_cast<long long>(rowOf(path, file)));
        return text;
    }
    uint32_t flags(const std::string& file) const {
        auto r = dbRows(path + "/.tdb/ls", "select j from fi where f='" + file + "';");
        return r.empty() ? 0 : static_cast<uint32_t>(std::stoul(r[0]));
    }
    // The derived-file path of a row with a suffix (no data directory).
    std::string derived(const std::string& file, const std::string& suffix) const {
        char hex[32];
        snprintf(hex, sizeof hex, "%08llx", static_cast<long long>(rowOf(path, file)));
        std::string h = hex;
        return path + "/.tdb/" + h.substr(0, 2) + "/" + h.substr(2, 2) + "/" + h.substr(4, 2) + "/" + h.substr(6) +
               suffix;
    }
    // Files in the data folder itself whose names begin with `stem`.
    std::vector<std::string> loose(const std::string& stem) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(path + "/.tdb", ec))
            if (e.path().filename().string().rfind(stem, 0) == 0) out.push_back(e.path().filename().string());
        return out;
    }
};

Volume mount(ServerUnderTest& s, const std::string& path, const std::string& extra = "") {
    Volume v{path, reply(s, "/jmnt?m=" + path + extra)["v"].asUInt()};
    EXPECT_TRUE(s.waitForLog("index,end," + path)) << path;
    return v;
}

// The top-level boxes of an MP4 file, in order ("ftyp moov free mdat").
std::string boxes(const std::string& bytes) {
    std::string order;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = (uint64_t(uint8_t(bytes[at])) << 24) | (uint64_t(uint8_t(bytes[at + 1])) << 16) |
                        (uint64_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
        order += (order.empty() ? "" : " ") + bytes.substr(at + 4, 4);
        if (size < 8) break;
        at += size;
    }
    return order;
}

std::string probeLine(const std::string& file, const std::string& entries) {
    os::RunOptions opts;
    opts.mergeStderr = false;
    opts.timeLimit = std::chrono::minutes(1);
    return os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file}, opts)
        .output;
}

bool decodesCleanly(const std::string& file) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(2);
    auto r = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "null", "-"}, opts);
    return r.ok() && r.output.empty();
}

// The jobs the log names, in order: "<id>,<letter>".
std::vector<std::string> jobsInLog(const std::string& log) {
    std::vector<std::string> jobs;
    const std::string key = ",queue,job,";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        size_t end = log.find('\n', at);
        jobs.push_back(log.substr(at + key.size(), end - at - key.size()));
    }
    return jobs;
}

int threadsNamed(pid_t pid, const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = readFile(t.path().string() + "/comm");
        if (comm == name + "\n") ++n;
    }
    return n;
}

// Processes whose environment carries this text (a server's control-object
// name is in the environment of every program it starts).
int processesWithEnv(const std::string& text) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string env = readFile(e.path().string() + "/environ");
        if (env.find(text) != std::string::npos) ++n;
    }
    return n;
}

TEST(QueueE2E, TurnsPriorityRequestsAudioCopiesAndTheCacheCleanUp) {
    ServerUnderTest s("queue_turns",
                      "vxSessionTTL 0\nvideo.bgtask 2\nvideo.testDuration 3\ntxCacheMax 1\ntxCacheCleanupInt 1\n");
    const std::string lib = s.workDir() + "/lib", extra = s.workDir() + "/extra";
    copyInto(lib + "/video", "video/broadcast.ts");
    copyInto(lib + "/video", "video/clip.mp4");
    copyInto(lib + "/video/Film", "video/Film/Film.mkv");
    copyInto(lib + "/music", "music/loose/Field Recording.wav");
    copyInto(lib + "/music", "music/loose/Rain on Glass.ogg");
    copyInto(lib + "/music", "music/Night Drives/02 Afterglow.flac");
    // Videos left out of the normal queue (npf 1), for priority requests.
    copyInto(extra, "video/broadcast.ts", "p1.ts");
    copyInto(extra, "video/broadcast.ts", "p2.ts");
    ASSERT_TRUE(s.start());

    // Paused before anything is indexed: the walk's end starts the thread,
    // which waits.
    EXPECT_EQ(reply(s, "/jtx?c=c&a=p")["s"].asInt(), 0);
    const Volume x = mount(s, extra, "&npf=1");
    const Volume v = mount(s, lib);
    EXPECT_EQ(reply(s, "/jtx?c=a&s=s&f=" + x.id("p1.ts"))["s"].asInt(), 0);
    EXPECT_EQ(reply(s, "/jtx?c=a&s=m&f=" + x.id("p2.ts") + ".ts")["s"].asInt(), 0);
    EXPECT_EQ(reply(s, "/jtx?c=a&s=s&f=" + v.id("video/clip.mp4"))["s"].asInt(), -21);  // serves itself

    Json::Value normal = reply(s, "/jtx?c=l&q=t&d=1");
    EXPECT_EQ(normal["c"].asInt(), 5);  // two videos and three songs; not the clip
    std::map<std::string, uint32_t> listed;
    for (const auto& e : normal["f"]) listed[e["f"]["f"].asString()] = e["j"].asUInt();
    EXPECT_EQ(listed.count("video/broadcast.ts"), 1u);
    EXPECT_EQ(listed.count("music/Field Recording.wav"), 1u);
    EXPECT_EQ(listed.count("video/clip.mp4"), 0u);
    Json::Value priority = reply(s, "/jtx?c=l&q=p");
    ASSERT_EQ(priority["c"].asInt(), 2);
    EXPECT_EQ(priority["f"][0]["q"].asString(), "s");
    EXPECT_EQ(priority["f"][1]["q"].asString(), "m");
    // The overview while paused: rows, and a request's seconds once each.
    Json::Value overview = reply(s, "/job?r=1");
    ASSERT_EQ(overview["l"].size(), 3u);
    EXPECT_EQ(overview["l"][0]["d"]["l"].size(), 2u);
    EXPECT_EQ(overview["l"][1]["d"]["c"].asInt(), 5);
    EXPECT_EQ(overview["l"][2]["d"]["c"].asInt(), 2);
    EXPECT_EQ(overview["l"][2]["d"]["d"].asInt(), 0);
    const auto px = dbRows(s.workDir() + "/vx.db", "select sum(d) from px;");
    ASSERT_EQ(px.size(), 1u);
    EXPECT_EQ(overview["l"][2]["d"]["e"].asString(), px[0]);  // nothing processed: one second a second

    EXPECT_EQ(reply(s, "/jtx?c=c&a=c")["s"].asInt(), 0);
    ASSERT_TRUE(s.waitForLog(",queue,done,", 11));
    const std::vector<std::string> jobs = jobsInLog(s.log());
    ASSERT_EQ(jobs.size(), 11u);
    // The later request first, then the earlier, then the normal queue: both
    // small, the songs, both medium, both large.
    EXPECT_EQ(jobs[0], x.id("p2.ts") + ".ts,m");
    EXPECT_EQ(jobs[1], x.id("p1.ts") + ".ts,s");
    const std::string film = v.id("video/Film/Film.mkv") + ".mkv", ts = v.id("video/broadcast.ts") + ".ts";
    std::vector<std::string> videos;
    for (size_t i = 2; i < jobs.size(); ++i)
        if (jobs[i].back() != 'a') videos.push_back(jobs[i]);
        else EXPECT_TRUE(i >= 4 && i <= 6) << jobs[i];
    const bool filmFirst = videos.size() == 6 && videos[0] == film + ",s";
    const std::string a = filmFirst ? film : ts, b = filmFirst ? ts : film;
    EXPECT_EQ(videos, (std::vector<std::string>{a + ",s", b + ",s", a + ",m", b + ",m", a + ",l", b + ",l"}));
    EXPECT_TRUE(eventually([&] { return threadsNamed(s.pid(), "ffmpegQueue") == 0; }));

    for (const char* file : {"video/broadcast.ts", "video/Film/Film.mkv"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(v.flags(file) & 0x80333, 0x333u);
        for (const char* t : {"ss", "sm", "sl"}) {
            HttpReply r = s.get("/" + v.id(file) + "?t=" + t);
            ASSERT_EQ(r.status, 200) << t;
            EXPECT_EQ(r.body, readFile(v.derived(file, std::string(t) + ".mp4"))) << t;
            EXPECT_EQ(boxes(r.body).rfind("ftyp moov", 0), 0u) << boxes(r.body);
            const std::string saved = s.workDir() + "/" + t + ".mp4";
            writeFile(saved, r.body);
            EXPECT_TRUE(decodesCleanly(saved)) << t;
            EXPECT_NEAR(std::atof(probeLine(saved, "format=duration").c_str()), 3.0, 0.5) << t;
        }
    }
    EXPECT_EQ(x.flags("p1.ts") & 0x333, 0x3u);
    EXPECT_EQ(x.flags("p2.ts") & 0x333, 0x30u);
    EXPECT_EQ(v.flags("video/clip.mp4") & 0x80000, 0u);
    for (const char* song : {"music/Field Recording.wav", "music/Rain on Glass.ogg", "music/02 Afterglow.flac"}) {
        SCOPED_TRACE(song);
        EXPECT_EQ(v.flags(song) & 0x28000, 0x8000u);
        const std::string m4a = v.derived(song, "sa.m4a");
        EXPECT_EQ(probeLine(m4a, "stream=codec_name"), "aac\n");
        EXPECT_EQ(s.get("/" + v.id(song) + "?t=s").body, readFile(m4a));
    }
    EXPECT_TRUE(v.loose("tmp").empty());
    EXPECT_TRUE(v.loose("t-").empty());

    // The cache: groups this test makes, with records; the housekeeping pass
    // (every second, the limit 1,024,000 bytes) frees the unused ones.
    const std::string filmFile = "video/Film/Film.mkv";
    const int64_t now = std::time(nullptr);
    struct Group {
        const char* tag;
        int ttl;
        int usedAgo;
        bool freed;
    } groups[] = {{"copy", 3600, 7200, true}, {"enc", 86400, 7200, true}, {"now", 3600, 10, false},
                  {"enc2", 86400, 10, false}};
    for (const Group& g : groups) {
        const std::string base = v.derived(filmFile, std::string("-") + g.tag);
        writeFile(base + "-1.ts", std::string(300000, 'x'));
        writeFile(base + ".m3u8", "#EXTM3U\n");
        char row[32];
        snprintf(row, sizeof row, "%llx", static_cast<long long>(rowOf(lib, filmFile)));
        ASSERT_TRUE(dbExec(lib + "/.tdb/ls", "insert into tc (i,t,a) values ('" + std::string(row) + "-" + g.tag + "'," +
                                    std::to_string(g.ttl) + "," + std::to_string(now - g.usedAgo) + ");"));
    }
    ASSERT_TRUE(s.waitForLog("-enc,")) << "no clean-up pass freed the groups";
    for (const Group& g : groups) {
        EXPECT_NE(fs::exists(v.derived(filmFile, std::string("-") + g.tag + "-1.ts")), g.freed) << g.tag;
        EXPECT_NE(fs::exists(v.derived(filmFile, std::string("-") + g.tag + ".m3u8")), g.freed) << g.tag;
    }
    EXPECT_EQ(dbRows(lib + "/.tdb/ls", "select count(*) from tc;"), std::vector<std::string>{"2"});
    EXPECT_TRUE(fs::exists(v.derived(filmFile, "ss.mp4")));  // variants are no cache
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(QueueE2E, AKilledOrStoppedServerLeavesNoHalfFileNoEncoderAndNoFailureMark) {
    // Conversions read their input in real time, so a job is surely running
    // when the server goes.
    ServerUnderTest s("queue_restart", "vxSessionTTL 0\nffmpegCfg -re\n");
    const std::string lib = s.workDir() + "/lib", film = "Film/Film.mkv";
    copyInto(lib + "/Film", "video/Film/Film.mkv");
    ASSERT_TRUE(s.start());
    const Volume v = mount(s, lib);
    const std::string id = v.id(film);
    EXPECT_EQ(reply(s, "/jtx?c=a&s=s&f=" + id)["s"].asInt(), 0);
    auto encoding = [&] {  // the status names the job, and the encoder writes
        return reply(s, "/jtx?c=s").isMember("i") && !v.loose("tmps-").empty();
    };
    ASSERT_TRUE(eventually(encoding));
    const std::vector<std::string> left = v.loose("tmps-");

    s.crash(SIGKILL);
    EXPECT_TRUE(eventually([&] { return processesWithEnv(s.controlPrefix()) == 0; }))
        << "an encoder outlived its server";
    EXPECT_FALSE(fs::exists(v.derived(film, "ss.mp4")));
    EXPECT_EQ(v.flags(film) & 0x80003, 0u);

    // After the restart the kept request runs again, once the walk ended,
    // with background conversion off; the leftover goes first.
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog(",queue,job," + id + ".mkv,s", 2));
    ASSERT_TRUE(eventually(encoding));
    for (const auto& f : left) EXPECT_FALSE(fs::exists(lib + "/.tdb/" + f)) << f;

    // A shutdown mid-job: stopped, nothing marked, the request kept.
    EXPECT_EQ(s.shutdown(), 1);
    EXPECT_TRUE(eventually([&] { return processesWithEnv(s.controlPrefix()) == 0; }));
    EXPECT_EQ(v.flags(film) & 0x80003, 0u);
    EXPECT_FALSE(fs::exists(v.derived(film, "ss.mp4")));
    EXPECT_TRUE(v.loose("tmps-").empty());
    EXPECT_EQ(dbRows(s.workDir() + "/vx.db", "select count(*) from px;"), std::vector<std::string>{"1"});
}

}  // namespace
