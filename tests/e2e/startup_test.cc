// The server as the control application starts it: working folder, vx.cnf,
// start-up file, commands over HTTP, clean shutdown.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "commands.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {


// A JSON reply; refusals may carry another status than 200.
Json::Value reply(const ServerUnderTest& s, const std::string& target, bool anyStatus = false) {
    // The parse check runs even when anyStatus is true, so a refusal whose body is not JSON still
    // fails the test; the value is returned whether or not parsing succeeded.
    Json::Value v;
    HttpReply r = s.get(target);
    if (!anyStatus) {
        EXPECT_EQ(r.status, 200) << target;
    }
    EXPECT_TRUE(parseReply(r.body, &v)) << target << ": " << r.body;
    return v;
}


TEST(ServerStartup, StartupFileAndEveryCommandAnswersJson) {
    // Tests started with vxSessionTTL 0 call commands without any cookie, while the sessions test
    // below sets 86400 and sees those calls refused with s -1.
    ServerUnderTest s("commands", "vxSessionTTL 0\n");
    ASSERT_TRUE(s.start());
    // device id, HTTP, HTTPS and UDP ports, token.
    std::istringstream tst(s.tstText());
    std::string device, token;
    int http = -1, https = -1, udp = -1;
    // Five whitespace-separated fields in that order; extraction fails on a missing field or a
    // non-numeric port, and that stops the test.
    ASSERT_TRUE(tst >> device >> http >> https >> udp >> token) << s.tstText();
    // The HTTP port written in the start-up file must be the one the harness reaches the server
    // on.
    EXPECT_EQ(http, s.port());
    EXPECT_FALSE(device.empty());

    // Pins the table at 85 rows, so adding or removing a command breaks this test; each row is
    // then requested bare, with no parameters.
    ASSERT_EQ(commandTable().size(), 85u);
    for (const CommandRow& row : commandTable()) {
        std::string name = row.name;
        // Replies that are no JSON by design: the form uploads refuse a
        // request without a form (400), jtr answers nothing at all.
        if (name == "mup" || name == "jup") {
            EXPECT_EQ(s.get("/" + name).status, 400) << name;
            continue;
        }
        // forme answers an invitation's visitor with a page: without its
        // parameters, the refusal page.
        if (name == "forme") {
            HttpReply r = s.get("/forme");
            EXPECT_EQ(r.status, 404);
            EXPECT_NE(r.body.find("<html"), std::string::npos);
            continue;
        }
        if (name == "jtr") {
            HttpReply r = s.get("/jtr");
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "");
            continue;
        }
        // Every other command, even without parameters, must answer 200 with JSON whose s is an
        // integer; its value may be a refusal, as the negative codes in the next test show.
        Json::Value v = reply(s, "/" + name);
        EXPECT_TRUE(v["s"].isInt()) << row.name;
    }
    // Every test in this file expects shutdown to return 1.
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(ServerStartup, ErrorRepliesAndMounting) {
    ServerUnderTest s("errors", "vxSessionTTL 0\n");
    // The space in this folder name is sent as + in the mount query below, so the server has to
    // decode it back into a space.
    std::string music = s.workDir() + "/My Music";
    fs::create_directories(music);
    ASSERT_TRUE(s.start());
    // Each case pairs a request with the s code and message m it must produce, all under status
    // 200.
    struct Case {
        std::string target;
        int status;
        std::string message;
    } cases[] = {
        {"/jmnt", -20, "Incomplete Request"},
        {"/jmnt?i=1", -21, "Nothing todo"},
        {"/jmnt?m=" + s.workDir() + "/absent", -18, "Not a folder"},
        {"/jmnt?m=" + s.workDir() + "/../x", -19, "Operation not allowed"},
        {"/jumt?m=/not/mounted", -27, "No mount point"},
        {"/jls", -20, "Incomplete Request"},
    };
    for (const auto& c : cases) {
        Json::Value v = reply(s, c.target);
        EXPECT_EQ(v["s"].asInt(), c.status) << c.target;
        EXPECT_EQ(v["m"].asString(), c.message) << c.target;
    }
    // First mount, with a trailing slash, i=3 and a display name: s 0, a nonzero volume id v, and
    // no r field.
    Json::Value first = reply(s, "/jmnt?m=" + s.workDir() + "/My+Music/&i=3&vname=Songs");
    EXPECT_EQ(first["s"].asInt(), 0);
    uint32_t vol = first["v"].asUInt();
    EXPECT_GT(vol, 0u);
    EXPECT_FALSE(first.isMember("r"));
    // Mounting the same folder again without the trailing slash returns the same v plus r 1, so
    // the slash does not make it a second mount.
    Json::Value again = reply(s, "/jmnt?m=" + s.workDir() + "/My+Music");
    EXPECT_EQ(again["v"].asUInt(), vol);
    EXPECT_EQ(again["r"].asInt(), 1);
    Json::Value vols = reply(s, "/jvol");
    ASSERT_EQ(vols["volumes"].size(), 1u);
    EXPECT_EQ(vols["volumes"][0]["v"].asUInt(), vol);
    // The stored mount point is the decoded path with a trailing slash, and the vname given at
    // mount time is kept.
    EXPECT_EQ(vols["volumes"][0]["m"].asString(), music + "/");
    EXPECT_EQ(vols["volumes"][0]["vname"].asString(), "Songs");
    // Mounting creates .tdb/ls inside the mounted folder itself.
    EXPECT_TRUE(fs::exists(music + "/.tdb/ls"));
    // A walk still running holds the volume at shutdown: wait for its end.
    ASSERT_TRUE(s.waitForLog("index,end," + music + ",")) << s.log();
    EXPECT_EQ(s.shutdown(), 1);
    // The clean-up closed the volume.
    EXPECT_NE(s.log().find("gcmnt0," + music), std::string::npos) << s.log();
}

TEST(ServerStartup, VolumesComeBackAfterRestartAndItemsResolve) {
    ServerUnderTest s("items", "vxSessionTTL 0\n");
    std::string music = s.workDir() + "/music";
    // 1234 bytes of x, so the length and the content can both be checked exactly after the
    // restart.
    writeFile(music + "/song.mp3", std::string(1234, 'x'));
    ASSERT_TRUE(s.start());
    uint32_t vol = reply(s, "/jmnt?m=" + music)["v"].asUInt();
    ASSERT_GT(vol, 0u);
    ASSERT_TRUE(s.waitForLog("index,end," + music));
    ASSERT_EQ(s.shutdown(), 1);
    // The row of song.mp3 is taken while the server is stopped; the item id built from it must
    // still resolve after the restart.
    int64_t row = rowOf(music, "song.mp3");
    ASSERT_GT(row, 0);

    // Second start in the same working folder: the volume must come back with the same id without
    // being mounted again.
    ASSERT_TRUE(s.start());
    Json::Value vols = reply(s, "/jvol");
    ASSERT_EQ(vols["volumes"].size(), 1u);
    EXPECT_EQ(vols["volumes"][0]["v"].asUInt(), vol);
    char hex[32];
    // Item ids here are /.f, the volume in decimal, x, then the row in lowercase hex; for example,
    // volume 3 and row 42 give /.f3x2a.
    snprintf(hex, sizeof hex, "x%llx", static_cast<long long>(row));
    std::string id = "/.f" + std::to_string(vol) + hex;
    // With the .mp3 suffix and j=s, the reply is a status of exactly two fields: s and the length
    // l.
    Json::Value st = reply(s, id + ".mp3?j=s");
    EXPECT_EQ(st["s"].asInt(), 0);
    EXPECT_EQ(st["l"].asInt(), 1234);
    EXPECT_EQ(st.size(), 2u);
    HttpReply whole = s.get(id);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, std::string(1234, 'x'));
    EXPECT_EQ(s.get(id + "?j=unknown").body.size(), 1234u);  // another j: the file itself
    // A song without an album: the album-picture variant is the web folder's stand-in.
    HttpReply art = s.get(id + "?t=a");
    EXPECT_EQ(art.status, 200);
    EXPECT_EQ(art.body, readFile(std::string(BRENLA_BIN_DIR) + "/web/noart.jpg"));
    // b=1 makes the reply carry a content-disposition header that names the file.
    EXPECT_EQ(s.get(id + "?b=1").headers["content-disposition"].find("song.mp3") != std::string::npos, true);
    EXPECT_EQ(s.get("/.f" + std::to_string(vol) + "x9999").status, 404);  // no such row
    EXPECT_EQ(s.get("/.f0x2a").status, 404);                               // volume 0
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(ServerStartup, SessionsGuardCommandsAndItemPages) {
    // With vxSessionTTL 86400, requests without a valid session are answered s -1 and may carry
    // another status, hence anyStatus true.
    ServerUnderTest s("sessions", "vxSessionTTL 86400\n");
    ASSERT_TRUE(s.start());
    Json::Value v = reply(s, "/jvol", true);
    EXPECT_EQ(v["s"].asInt(), -1);
    EXPECT_EQ(v["m"].asString(), "Invalid session");
    v = reply(s, "/.f1x2a.mp3?j=s", true);
    EXPECT_EQ(v["s"].asInt(), -1);
    // A made-up session cookie is no session.
    Json::Value forged;
    // The extra header is passed as a raw line ending in CRLF; a well-formed vxsid the server
    // never issued must still be refused.
    HttpReply r = s.get("/.f1x2a.mp3?j=s", "Cookie: vxsid=0123456789abcdef0123456789abcdef01234567\r\n");
    ASSERT_TRUE(parseReply(r.body, &forged)) << r.body;
    EXPECT_EQ(forged["s"].asInt(), -1);
    // A share page whose third character is no hexadecimal digit: refused.
    HttpReply bad = s.get("/.sz12");
    EXPECT_EQ(bad.status, 404);
    EXPECT_NE(bad.body.find("not available"), std::string::npos) << bad.body;
    // Loopback-only commands stay open to the control application.
    EXPECT_EQ(reply(s, "/jmnt")["s"].asInt(), -20);
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(ServerStartup, ConfigurationFileOverridesDefaultsBeforeStart) {
    // The file sets txCacheMax, a quoted ffpreset containing a space, and a non-numeric
    // video.small; shareTTL is not set at all.
    ServerUnderTest s("config", "vxSessionTTL 0\ntxCacheMax 123\nffpreset \"fast one\"\nvideo.small nonsense\n");
    // The start-up command cfg with these names prints each one as name, space, value on its own
    // line; the console is read after shutdown.
    ASSERT_TRUE(s.start({"cfg txCacheMax ffpreset shareTTL video.small"}));
    EXPECT_EQ(s.shutdown(), 1);
    std::string out = s.consoleOutput();
    EXPECT_NE(out.find("txCacheMax 123\n"), std::string::npos) << out;
    // The quotes are dropped and the inner space is kept.
    EXPECT_NE(out.find("ffpreset fast one\n"), std::string::npos) << out;
    // shareTTL, absent from the file, shows 259200.
    EXPECT_NE(out.find("shareTTL 259200\n"), std::string::npos) << out;
    // The nonsense value leaves video.small at 300 rather than at the text.
    EXPECT_NE(out.find("video.small 300\n"), std::string::npos) << out;
}

TEST(ServerStartup, DataDirectoryMoves) {
    {
        // The owner picked a new place: the old data arrives without its segments.
        ServerUnderTest s("move", "");
        std::string old = s.workDir() + "/old", now = s.workDir() + "/new";
        writeFile(old + "/.tdb/ls", "db");
        writeFile(old + "/.tdb/00/00/01/2at.jpg", "thumb");
        writeFile(old + "/.tdb/00/00/01/2a0001.ts", "segment");
        // vx.cnf names both the new data folder and the old one, so start-up moves .tdb from old
        // to new.
        writeFile(s.workDir() + "/vx.cnf", "httpPort 0\nBrenlaDataDIR \"" + now + "\"\nOldBrenlaDataDIR \"" + old + "\"\n");
        ASSERT_TRUE(s.start());
        EXPECT_EQ(readFile(now + "/.tdb/ls"), "db");
        EXPECT_EQ(readFile(now + "/.tdb/00/00/01/2at.jpg"), "thumb");
        // ls and the thumbnail are carried over, the .ts segment is not, and the old .tdb is gone
        // afterwards.
        EXPECT_FALSE(fs::exists(now + "/.tdb/00/00/01/2a0001.ts"));
        EXPECT_FALSE(fs::exists(old + "/.tdb"));
        EXPECT_NE(s.log().find("tdbDataDir," + now + "/.tdb"), std::string::npos);
        EXPECT_EQ(s.shutdown(), 1);
    }
    {
        // A move that stopped half-way: kept aside, a fresh folder made.
        ServerUnderTest s("halfmove", "");
        std::string now = s.workDir() + "/new";
        // A leftover .tdb.tmp in the data folder stands for a move that did not finish.
        writeFile(now + "/.tdb.tmp/ls", "partial");
        writeFile(s.workDir() + "/vx.cnf", "httpPort 0\nBrenlaDataDIR \"" + now + "\"\n");
        ASSERT_TRUE(s.start());
        // The partial copy is renamed to .tdb.old with its contents kept, and a new, empty .tdb is
        // made.
        EXPECT_EQ(readFile(now + "/.tdb.old/ls"), "partial");
        EXPECT_TRUE(fs::is_directory(now + "/.tdb"));
        EXPECT_TRUE(fs::is_empty(now + "/.tdb"));
        EXPECT_EQ(s.shutdown(), 1);
    }
}

}  // namespace

namespace {

TEST(ServerStartup, ServerTablesReplacedWhenTheirDefinitionChanged) {
    ServerUnderTest s("tables", "vxSessionTTL 0\n");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((s.workDir() + "/vx.db").c_str(), &db), SQLITE_OK);
    // Writes out-of-date definitions of si, pls and tx into vx.db before start, with one queued
    // row in tx.
    ASSERT_EQ(sqlite3_exec(db,
                           "create table si (x int); create table pls (i integer primary key);"
                           "create table tx (s integer primary key autoincrement, t text unique, a int default 0,"
                           " j int, d int); insert into tx (t,j,d) values ('.f1x2',0,10);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Start-up commands: tdb runs the SQL on database 0 and prints the result, while dumpTmpTables
    // and logs print to the console.
    ASSERT_TRUE(s.start({"tdb 0 select 6*7", "dumpTmpTables", "logs"}));
    EXPECT_EQ(s.shutdown(), 1);
    ASSERT_EQ(sqlite3_open((s.workDir() + "/vx.db").c_str(), &db), SQLITE_OK);
    // Returns the first column of the first row as text, or an empty string when preparing fails
    // or no row comes back; count(*) is therefore compared as a string.
    auto scalar = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    };
    // si has been recreated with the current definition, which includes an r text column; pls now
    // has k text default 'm'.
    EXPECT_NE(scalar("select sql from sqlite_master where name='si';").find(" r text"), std::string::npos);
    EXPECT_NE(scalar("select sql from sqlite_master where name='pls';").find("k text default 'm'"), std::string::npos);
    EXPECT_EQ(scalar("select count(*) from tx;"), "0");  // the queue starts empty on a home server
    // px exists afterwards even though the test never created it.
    EXPECT_NE(scalar("select count(*) from sqlite_master where name='px';"), "0");
    sqlite3_close(db);
    EXPECT_NE(s.log().find("w,tdb,pls table schema changed, drop pls table in development code"), std::string::npos);
    std::string out = s.consoleOutput();
    // 42 is the 6*7 from the tdb command, printed before its row count.
    EXPECT_NE(out.find("42\n1 rows"), std::string::npos) << out;
    EXPECT_NE(out.find("tmpTables size = "), std::string::npos) << out;
    EXPECT_NE(out.find(",1,appVersion,0-1-2-130802-a"), std::string::npos) << out;  // from "logs"
}

TEST(ServerStartup, CrashFilterReportsAndEnds) {
    ServerUnderTest s("crash", "vxSessionTTL 0\n");
    ASSERT_TRUE(s.start());
    // After crash() the server is expected to end with a nonzero result and print the crash
    // report; no shutdown follows.
    EXPECT_NE(s.crash(), 0);
    EXPECT_NE(s.consoleOutput().find("vx-myfiles crashes!!!"), std::string::npos) << s.consoleOutput();
}

TEST(ServerStartup, TagToolVersionIsReadAtStart) {
    if (!fs::exists(std::string(BRENLA_BIN_DIR) + "/metapick")) GTEST_SKIP() << "metapick not built";
    ServerUnderTest s("toolversion", "vxSessionTTL 0\n");
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.shutdown(), 1);
    // The tag tool's version is read at start and logged as metapickVersion.
    EXPECT_NE(s.log().find(",1,metapickVersion,1"), std::string::npos) << s.log();
}

}  // namespace

namespace {

TEST(ServerStartup, StatusOfAnMp4CarriesItsProbe) {
    if (!fs::exists(std::string(BRENLA_BIN_DIR) + "/ffmpeg")) GTEST_SKIP() << "ffmpeg front not built";
    ServerUnderTest s("probe", "vxSessionTTL 0\n");
    std::string videos = s.workDir() + "/videos";
    fs::create_directories(videos);
    // A two-second 320x240 H.264 clip at 25 frames a second, made with the system ffmpeg.
    auto made = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", videos + "/clip.mp4"});
    ASSERT_TRUE(made.ok()) << made.output;
    // The same bytes under an upper-case name, to show that the probe depends on the extension's
    // exact case.
    fs::copy_file(videos + "/clip.mp4", videos + "/LOUD.MP4");
    ASSERT_TRUE(s.start());
    uint32_t vol = reply(s, "/jmnt?m=" + videos)["v"].asUInt();
    ASSERT_TRUE(s.waitForLog("index,end," + videos));
    auto page = [&](const char* file) {
        char id[64];
        // As elsewhere in this file, the volume is printed in decimal and the row in hex.
        snprintf(id, sizeof id, "/.f%ux%llx", vol, static_cast<long long>(rowOf(videos, file)));
        return std::string(id);
    };
    std::string clip = page("clip.mp4"), loud = page("LOUD.MP4");
    // d=2 adds a p object with width, height, duration in seconds and video codec.
    Json::Value v = reply(s, clip + ".mp4?j=s&d=2");
    EXPECT_EQ(v["s"].asInt(), 0);
    EXPECT_EQ(v["p"]["w"].asInt(), 320);
    EXPECT_EQ(v["p"]["h"].asInt(), 240);
    EXPECT_EQ(v["p"]["d"].asInt(), 2);
    EXPECT_EQ(v["p"]["vc"].asString(), "h264");
    EXPECT_FALSE(reply(s, clip + ".mp4?j=s&d=1").isMember("p"));  // detail 1: size only
    EXPECT_FALSE(reply(s, loud + ".MP4?j=s&d=2").isMember("p"));  // the extension must be "mp4" exactly
    EXPECT_EQ(s.shutdown(), 1);
}

}  // namespace
