// The indexer end to end: the real server and tools on a copy of the fixture
// library, rows read back from the volume's database.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

Json::Value reply(const ServerUnderTest& s, const std::string& target) {
    HttpReply r = s.get(target);
    EXPECT_EQ(r.status, 200) << target;
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errs;
    EXPECT_TRUE(reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errs)) << target << ": " << r.body;
    return v;
}

// Copies fixture folders, keeping their modification times.
void copyFixtures(const std::string& to, std::initializer_list<const char*> folders) {
    fs::create_directories(to);
    for (const char* f : folders) {
        auto r = os::runProcess({"cp", "-rp", std::string(BRENLA_FIXTURE_DIR) + "/" + f, to + "/"});
        ASSERT_TRUE(r.ok()) << r.output;
    }
}

// Rows of a volume's table, by relative path.
struct Row {
    int64_t i = 0;
    std::string c, a;
    int64_t b = 0, j = 0;
    std::map<std::string, std::string> p;  // "p1".."pp"
};

std::map<std::string, Row> readRows(const std::string& volume) {
    std::map<std::string, Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((volume + "/.tdb/ls").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select * from fi;", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row r;
            std::string f;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                std::string name = sqlite3_column_name(st, k);
                const unsigned char* t = sqlite3_column_text(st, k);
                std::string v = t ? reinterpret_cast<const char*>(t) : "";
                if (name == "i") r.i = sqlite3_column_int64(st, k);
                else if (name == "f") f = v;
                else if (name == "c") r.c = v;
                else if (name == "a") r.a = v;
                else if (name == "b") r.b = sqlite3_column_int64(st, k);
                else if (name == "j") r.j = sqlite3_column_int64(st, k);
                else if (name.size() == 2 && name[0] == 'p') r.p[name] = v;
            }
            rows[f] = r;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

int64_t scalar(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t out = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Every file and folder below a volume, relative, without the database folder.
std::set<std::string> entriesOnDisk(const std::string& volume) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(volume); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().string().substr(volume.size() + 1);
        if (rel == ".tdb") {
            it.disable_recursion_pending();
            continue;
        }
        out.insert(rel);
    }
    return out;
}

std::set<std::string> rowNames(const std::map<std::string, Row>& rows) {
    std::set<std::string> out;
    for (const auto& [f, r] : rows)
        if (!f.empty()) out.insert(f);
    return out;
}

// "W,H" of a JPEG by ffprobe, "" when it is none.
std::string jpegSize(const std::string& path) {
    os::RunOptions opts;
    opts.mergeStderr = false;
    auto r = os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height", "-of", "csv=p=0", path},
                            opts);
    if (r.output.rfind("mjpeg,", 0) != 0) return "";
    std::string size = r.output.substr(6);
    while (!size.empty() && size.back() == '\n') size.pop_back();
    return size;
}

bool fits(const std::string& size, int w, int h) {
    int sw = 0, sh = 0;
    return sscanf(size.c_str(), "%d,%d", &sw, &sh) == 2 && sw > 0 && sh > 0 && sw <= w && sh <= h &&
           (sw == w || sh == h);
}

std::string pageId(uint32_t vol, int64_t row) {
    char id[64];
    snprintf(id, sizeof id, ".f%xx%llx", vol, static_cast<long long>(row));
    return id;
}

TEST(Indexer, FixtureLibraryGetsARowOfTheRightKindForEveryFile) {
    ServerUnderTest s("index_fixtures", "vxSessionTTL 0\n");
    std::string lib = s.workDir() + "/lib";
    copyFixtures(lib, {"music", "photos", "video", "odd names"});
    // A DVD folder and a video no probe can read.
    fs::create_directories(lib + "/video/Holiday/VIDEO_TS");
    fs::copy_file(lib + "/video/broadcast.ts", lib + "/video/Holiday/VIDEO_TS/VTS_01_1.VOB");
    writeFile(lib + "/video/broken.mp4", std::string(5000, 'x'));
    writeFile(lib + "/video/empty.mp4", "");
    // Big enough to count as a photo, but no picture inside.
    writeFile(lib + "/photos/corrupt.jpg", "\xff\xd8\xff\xe0" + std::string(150000, 'x'));
    ASSERT_TRUE(s.start());
    uint32_t vol = reply(s, "/jmnt?m=" + lib)["v"].asUInt();
    ASSERT_GT(vol, 0u);
    ASSERT_TRUE(s.waitForLog("index,end," + lib)) << s.log();
    auto rows = readRows(lib);
    EXPECT_EQ(rowNames(rows), entriesOnDisk(lib));
    ASSERT_TRUE(rows.count(""));  // the volume's own row
    EXPECT_EQ(rows[""].c, "d");

    struct Kind {
        const char* file;
        const char* c;
    } kinds[] = {
        {"music", "d"},
        {"music/Harbour Songs/01 Morning Light.mp3", "a"},
        {"music/Night Drives/02 Afterglow.flac", "a"},
        {"music/Night Drives/01 Neon Avenue.m4a", "a"},
        {"music/loose/Field Recording.wav", "a"},
        {"music/Night Drives/cover.jpg", "u"},     // too small for a photo
        {"photos/small/small 320x240.jpg", "u"},  // likewise
        {"photos/2021/IMG_0001.jpg", "i"},
        {"photos/large/4000x3000.jpg", "i"},
        {"video/clip.mp4", "v"},
        {"video/Film/Film.mkv", "v"},
        {"video/broadcast.ts", "v"},
        {"video/Film/Film.en.srt", "u"},
        {"odd names/Café \"Olé\" l'été.mp3", "a"},
    };
    for (const Kind& k : kinds) EXPECT_EQ(rows[k.file].c, k.c) << k.file;

    // Songs: tags in their columns, one album row for one album and artist.
    const Row& morning = rows["music/Harbour Songs/01 Morning Light.mp3"];
    const Row& tide = rows["music/Harbour Songs/02 Tide and Stone.mp3"];
    EXPECT_EQ(morning.p.at("p1"), "Morning Light");
    EXPECT_EQ(morning.p.at("p2"), "Aster Vale");
    EXPECT_EQ(morning.p.at("p3"), "Harbour Songs");
    EXPECT_EQ(tide.p.at("pb"), "187");  // "3:07"
    EXPECT_FALSE(morning.p.at("pi").empty());
    EXPECT_EQ(morning.p.at("pi"), tide.p.at("pi"));
    EXPECT_EQ(scalar(lib + "/.tdb/ls", "select count(*) from aa where a='Harbour Songs';"), 1);
    // Album art at indexing: an embedded cover (1), a cover file beside the
    // songs (2), a back cover before the front one counts as none (0).
    struct Art {
        const char* album;
        const char* artist;
        int64_t state;
    } arts[] = {{"Harbour Songs", "Aster Vale", 1}, {"Night Drives", "Mira Solen", 2}, {"Liner Notes", "Aster Vale", 0}};
    for (const Art& a : arts) {
        SCOPED_TRACE(a.album);
        std::string where = std::string(" from aa where a='") + a.album + "' and n='" + a.artist + "';";
        EXPECT_EQ(scalar(lib + "/.tdb/ls", "select f" + where), a.state);
        std::string art = jpegSize(derivedFile(lib, scalar(lib + "/.tdb/ls", "select i" + where), "m.jpg"));
        EXPECT_EQ(art, a.state ? "210,210" : "");
    }
    // An untagged song is titled by its file name and has no album.
    EXPECT_EQ(rows["music/loose/untagged.mp3"].p.at("p1"), "untagged.mp3");
    EXPECT_EQ(rows["music/loose/untagged.mp3"].p.at("pi"), "");

    // Photos: camera, time taken (or the file's time when none or later), orientation bits.
    const Row& first = rows["photos/2021/IMG_0001.jpg"];
    EXPECT_EQ(first.p.at("p1"), "1600 x 1200");
    EXPECT_EQ(first.p.at("p2"), "Fixcam");
    EXPECT_EQ(first.p.at("p4"), "1626255000");  // 2021-07-14 09:30:00 UTC
    EXPECT_EQ(rows["photos/2021/no exif.jpg"].p.at("p4"), "1677672000");
    EXPECT_EQ(rows["photos/2021/future.jpg"].p.at("p4"), "1677672000");
    struct Turn {
        const char* file;
        int64_t bits;
    } turns[] = {{"photos/2021/IMG_0001.jpg", 0},
                 {"photos/2021/IMG_0002.jpg", 1},
                 {"photos/2021/IMG_0003.jpg", 2},
                 {"photos/2021/IMG_0004.jpg", 3},
                 {"photos/2021/no exif.jpg", 0}};
    for (const Turn& t : turns) EXPECT_EQ((rows[t.file].j >> 21) & 3, t.bits) << t.file;

    // Videos: probe columns and the title alias.
    const Row& clip = rows["video/clip.mp4"];
    EXPECT_EQ(clip.a, "clip");
    EXPECT_EQ(clip.p.at("p4"), "h264");
    EXPECT_EQ(clip.p.at("p6"), "320");
    EXPECT_EQ(clip.p.at("p7"), "240");
    EXPECT_EQ(rows["video/Holiday/VIDEO_TS/VTS_01_1.VOB"].a, "Holiday");
    EXPECT_EQ(rows["video/broken.mp4"].c, "v");
    EXPECT_EQ(rows["video/broken.mp4"].j, 0xc0000);
    EXPECT_EQ(rows["video/empty.mp4"].j, 0xc0000);

    // Pictures: photos and videos have both (pixels as stored: orientation
    // stays in the row), and the row says so; broken files have none.
    for (const auto& [f, r] : rows) {
        if (r.c != "i" && r.c != "v") continue;
        SCOPED_TRACE(f);
        bool broken = f == "photos/corrupt.jpg" || f == "video/broken.mp4" || f == "video/empty.mp4";
        EXPECT_EQ((r.j & 0x10000) != 0, !broken);
        std::string thumb = jpegSize(derivedFile(lib, r.i, "t.jpg"));
        std::string other = jpegSize(derivedFile(lib, r.i, r.c == "i" ? "q.jpg" : "p.jpg"));
        if (broken) {
            EXPECT_EQ(thumb, "");
            EXPECT_EQ(other, "");
        } else if (r.c == "i") {
            EXPECT_TRUE(fits(thumb, 210, 210)) << thumb;
            EXPECT_NE(other, "");
        } else {
            EXPECT_TRUE(fits(thumb, 204, 153)) << thumb;
            EXPECT_NE(other, "");
        }
    }
    EXPECT_EQ(jpegSize(derivedFile(lib, rows["photos/large/2000x3000.jpg"].i, "q.jpg")), "500,750");
    EXPECT_EQ(jpegSize(derivedFile(lib, rows["photos/2021/IMG_0002.jpg"].i, "t.jpg")), "210,158");
    EXPECT_EQ(jpegSize(derivedFile(lib, rows["video/clip.mp4"].i, "p.jpg")), "320,240");
    // No working file is left behind.
    for (const auto& e : fs::directory_iterator(lib + "/.tdb"))
        EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().rfind("w", 0) == 0) << e.path();

    EXPECT_EQ(s.shutdown(), 1);
}

TEST(Indexer, ChangesOnDiskReachTheRowsThroughJixAndJi1) {
    ServerUnderTest s("index_changes", "vxSessionTTL 0\n");
    std::string lib = s.workDir() + "/lib";
    copyFixtures(lib, {"music"});
    std::string loose = lib + "/music/loose";
    ASSERT_TRUE(s.start());
    uint32_t vol = reply(s, "/jmnt?m=" + lib)["v"].asUInt();
    ASSERT_TRUE(s.waitForLog("index,end," + lib));
    auto before = readRows(lib);

    // A song whose tags changed, a song deleted, a file turned into a folder.
    fs::copy_file(lib + "/music/Harbour Songs/01 Morning Light.mp3", loose + "/untagged.mp3",
                  fs::copy_options::overwrite_existing);
    fs::remove(loose + "/Field Recording.wav");
    fs::remove(loose + "/Rain on Glass.ogg");
    fs::create_directories(loose + "/Rain on Glass.ogg");
    Json::Value jix = reply(s, "/jix?f=" + loose);
    EXPECT_EQ(jix["s"].asInt(), 0);
    EXPECT_EQ(jix["v"].asUInt(), vol);
    ASSERT_TRUE(s.waitForLog("index,end," + loose));
    auto after = readRows(lib);
    EXPECT_EQ(after["music/loose/untagged.mp3"].p.at("p1"), "Morning Light");
    EXPECT_EQ(after.count("music/loose/Field Recording.wav"), 0u);
    EXPECT_EQ(after["music/loose/Rain on Glass.ogg"].c, "d");
    EXPECT_EQ(rowNames(after), entriesOnDisk(lib));
    // Rows that did not change were left as they were.
    EXPECT_EQ(after["music/Harbour Songs/02 Tide and Stone.mp3"].b, before["music/Harbour Songs/02 Tide and Stone.mp3"].b);

    // One file at a time: a new file gets its id; a deleted one answers with the id it had.
    writeFile(loose + "/notes.txt", "liner notes");
    Json::Value added = reply(s, "/ji1?f=" + loose + "/notes.txt");
    EXPECT_EQ(added["s"].asInt(), 0);
    int64_t row = readRows(lib)["music/loose/notes.txt"].i;
    ASSERT_GT(row, 0);
    EXPECT_EQ(added["i"].asString(), pageId(vol, row));
    fs::remove(loose + "/notes.txt");
    Json::Value gone = reply(s, "/ji1?f=" + loose + "/notes.txt");
    EXPECT_EQ(gone["s"].asInt(), 0);
    EXPECT_EQ(gone["d"].asString(), pageId(vol, row));
    EXPECT_EQ(readRows(lib).count("music/loose/notes.txt"), 0u);

    // Bad input: nothing written.
    struct Bad {
        std::string target;
        int status;
    } bads[] = {
        {"/ji1?f=" + s.workDir() + "/elsewhere/x.mp3", -27},
        {"/ji1", -20},
        {"/ji1?f=" + loose + "/../../../x.mp3", -19},
        {"/jix", -20},
        {"/jix?x=1", -4},
        {"/jix?f=/not/a/volume", -27},
        {"/jix?f=.d" + std::to_string(vol) + "x7fff", -30},
        {"/jix?f=" + loose + "/..", -19},
    };
    auto unchanged = readRows(lib);
    for (const Bad& b : bads) EXPECT_EQ(reply(s, b.target)["s"].asInt(), b.status) << b.target;
    EXPECT_EQ(rowNames(readRows(lib)), rowNames(unchanged));
    EXPECT_EQ(s.shutdown(), 1);
}

// What the data folder holds besides its database: "ls-wal", "ls-shm".
std::set<std::string> beside(const std::string& volume) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(volume + "/.tdb"))
        if (e.is_regular_file() && e.path().filename() != "ls") out.insert(e.path().filename());
    return out;
}

std::string journalMode(const std::string& volume) {
    // The mode a database file is stored in: bytes 18 and 19 of its header
    // are 2 for the write-ahead log, 1 for a rollback journal.
    std::string head = readFile(volume + "/.tdb/ls").substr(0, 20);
    return head.size() < 20 ? "?" : head[18] == 2 && head[19] == 2 ? "wal" : head[18] == 1 ? "delete" : "?";
}

TEST(Indexer, AServedDatabaseCommitsToALogAndIsStoredAsOneFile) {
    ServerUnderTest s("index_journal", "vxSessionTTL 0\n");
    std::string lib = s.workDir() + "/lib";
    copyFixtures(lib, {"music"});
    const std::string added = "music/loose/notes.txt";
    ASSERT_TRUE(s.start());
    reply(s, "/jmnt?m=" + lib);
    ASSERT_TRUE(s.waitForLog("index,end," + lib));
    EXPECT_EQ(journalMode(lib), "wal");

    // A killed server loses no commit: it is in the log, read back by the
    // next start, which folds it in.
    writeFile(lib + "/" + added, "liner notes");
    EXPECT_EQ(reply(s, "/ji1?f=" + lib + "/" + added)["s"].asInt(), 0);
    s.killHard();
    EXPECT_TRUE(beside(lib).count("ls-wal"));
    int64_t row = readRows(lib)[added].i;
    EXPECT_GT(row, 0);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog("index,end," + lib, 2));
    ASSERT_EQ(s.shutdown(), 1);
    // Not served, it is one rollback-journal file again, readable where
    // nothing can be written, holding every commit.
    EXPECT_EQ(journalMode(lib), "delete");
    EXPECT_EQ(beside(lib), std::set<std::string>{});
    EXPECT_EQ(readRows(lib)[added].i, row);

    // The same after an unmount.
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog("index,end," + lib, 3));
    EXPECT_EQ(journalMode(lib), "wal");
    EXPECT_EQ(reply(s, "/jumt?m=" + lib)["s"].asInt(), 0);
    EXPECT_EQ(journalMode(lib), "delete");
    EXPECT_EQ(beside(lib), std::set<std::string>{});
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(Indexer, JixDuringAWalkIsKeptAndRunAfterIt) {
    ServerUnderTest s("index_busy", "vxSessionTTL 0\n");
    std::string lib = s.workDir() + "/lib";
    // Enough entries that the first walk is still running when the request comes.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 100; ++f) writeFile(lib + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "x");
    ASSERT_TRUE(s.start());
    reply(s, "/jmnt?m=" + lib);
    ASSERT_TRUE(s.waitForLog("index,start," + lib));
    writeFile(lib + "/d0/late.txt", "added during the walk");
    EXPECT_EQ(reply(s, "/jix?f=" + lib + "/d0")["s"].asInt(), 0);
    ASSERT_TRUE(s.waitForLog("index,end," + lib + "/d0"));
    auto rows = readRows(lib);
    EXPECT_EQ(rows["d0/late.txt"].c, "u");
    EXPECT_EQ(rowNames(rows), entriesOnDisk(lib));
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(Indexer, ExcludedFoldersAreLeftOut) {
    ServerUnderTest s("index_exclude", "vxSessionTTL 0\n");
    std::string lib = s.workDir() + "/lib";
    writeFile(lib + "/keep/a.txt", "a");
    writeFile(lib + "/private/b.txt", "b");
    writeFile(lib + "/private's/c.txt", "quote in the name");
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.shutdown(), 1);  // the server's database now exists
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((s.workDir() + "/vx.db").c_str(), &db), SQLITE_OK);
    std::string sql = "insert or replace into cfg (p,v) values ('gl.x','" + lib + "/private|" + lib + "/private''s');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(s.start());
    reply(s, "/jmnt?m=" + lib);
    ASSERT_TRUE(s.waitForLog("index,end," + lib));
    auto rows = readRows(lib);
    EXPECT_EQ(rowNames(rows), (std::set<std::string>{"keep", "keep/a.txt"}));
    EXPECT_EQ(s.shutdown(), 1);
}

TEST(Indexer, RestartsReindexNothingUnchangedAndFinishAnInterruptedWalk) {
    ServerUnderTest s("index_restart", "vxSessionTTL 0\n");
    std::string lib = s.workDir() + "/lib";
    copyFixtures(lib, {"music", "photos"});
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 100; ++f) writeFile(lib + "/plain/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
    ASSERT_TRUE(s.start());
    reply(s, "/jmnt?m=" + lib);
    // Killed in the middle of the first walk, then started again: the walk is
    // redone and every file ends up with one row.
    ASSERT_TRUE(s.waitForLog("index,start," + lib));
    s.killHard();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog("index,end," + lib));
    auto first = readRows(lib);
    EXPECT_EQ(rowNames(first), entriesOnDisk(lib));
    EXPECT_EQ(scalar(lib + "/.tdb/ls", "select count(*) - count(distinct f) from fi;"), 0);
    ASSERT_EQ(s.shutdown(), 1);

    // A clean restart walks again but rewrites no row.
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog("index,end," + lib, 2));
    auto second = readRows(lib);
    ASSERT_EQ(second.size(), first.size());
    for (const auto& [f, r] : first) {
        EXPECT_EQ(second[f].i, r.i) << f;
        EXPECT_EQ(second[f].b, r.b) << f;
    }
    EXPECT_EQ(s.shutdown(), 1);
}

}  // namespace
