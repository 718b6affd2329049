// Volumes in process: mounting, lookups, references, the volume database's
// ownership and schema checks, and re-mounting after a restart.
#include "mount.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "library_state.h"
#include "paths.h"
#include "tfiles.h"
#include "sql.h"
#include "tables.h"
#include "tmp_tables.h"
#include "volume_db.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder and freshly opened server databases, and starts from
// device "device-A", no data directory and tag-tool version 0. Tests change those three later, and
// TearDown undoes every mount before the databases close.
class MountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Joining the test's name and the process id keeps tests of one run, and runs in other
        // processes, out of each other's folders.
        dir = std::string(BRENLA_TEST_TMP) + "/mount_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid());
        // Clearing the folder first drops volume databases that an earlier run with the same name
        // and pid left behind, so they are not adopted by accident.
        fs::remove_all(dir);
        fs::create_directories(dir);
        openServer();
        setMyDeviceId("device-A");
        setTdbDataDir("");
        setMetapickVersion(0);
    }
    void TearDown() override {
        // Mounts are released before the server databases close, the same order restart follows.
        unmountAllForShutdown();
        vxCloseServerDBs();
    }
    void openServer() {
        // restart calls this again on the same vx.db file, so rows stored in mt and vol outlive a
        // restart.
        ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
        doSqlExec(vxDB, "%s", kCreateVol);
        doSqlExec(vxDB, "%s", kCreateMt);
        doSqlExec(vxDB, "%s", kCreatePls);
        tmpTableInit();
        initCombinedTable();
    }
    // Simulates a restart of the server process.
    void restart() {
        // Nothing on disk is removed, so each folder's own volume database and the server's vx.db
        // are found again when openServer runs.
        unmountAllForShutdown();
        vxCloseServerDBs();
        openServer();
    }
    // Builds the query "m=<path>" followed by extra, which must begin with '&' (as in
    // "&i=7&vname=Songs"). vol stays 0 unless vxMountFolder sets it, and existed reports whether
    // the folder was already mounted.
    uint32_t mount(const std::string& path, bool* existed = nullptr, const std::string& extra = "") {
        PLSpace p;
        plParseQuery(&p, "m=" + path + extra);
        uint32_t vol = 0;
        bool ex = false;
        EXPECT_EQ(vxMountFolder(p, &vol, &ex), 0) << path;
        if (existed) *existed = ex;
        return vol;
    }
    // create_directories does not fail on an existing folder, so asking twice for one name is
    // harmless; the path is returned without a final '/'.
    std::string folder(const std::string& name) {
        fs::create_directories(dir + "/" + name);
        return dir + "/" + name;
    }
    // n starts at -1, so if doSqlCount does not set it, a check for 0 or 1 fails instead of
    // passing.
    int64_t count(sqlite3* db, const std::string& sql) {
        int64_t n = -1;
        doSqlCount(db, &n, "%s", sql.c_str());
        return n;
    }
    std::string dir;
};

TEST_F(MountTest, MountTwiceGivesTheSameVolumeAndOneStoredRow) {
    std::string music = folder("Music");
    bool existed = true;
    // The first mount carries i=7 and vname; the second, without them and without the slash, finds
    // the same volume.
    uint32_t v1 = mount(music + "/", &existed, "&i=7&vname=Songs");
    EXPECT_FALSE(existed);
    uint32_t v2 = mount(music, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(count(vxDB, "select count(*) from mt;"), 1);
    VXMountRef mt = findVXMount(v1);
    ASSERT_TRUE(mt);
    EXPECT_STREQ(mt->mntPt, music.c_str());  // normalised: no final '/'
    EXPECT_EQ(mt->index, 7u);
    EXPECT_EQ(mt->refCnt, 3u);  // the list's, the first-index queue's, ours
    VXPKT mp;
    lsVol(&mp);
    EXPECT_NE(mp.data.find("\"vname\":\"Songs\""), std::string::npos) << mp.data;
    EXPECT_EQ(mp.data.find("\"i\":\".d"), std::string::npos);  // not walked yet: no root row
}

TEST_F(MountTest, RefusedMountPoints) {
    PLSpace p;
    uint32_t vol;
    bool ex;
    // Expected codes: -21 when no m is given, -18 for a missing folder, and -19 for a path that
    // climbs with ".." or is relative.
    struct Case {
        std::string query;
        int code;
    } cases[] = {
        {"i=1", -21},
        {"m=" + dir + "/absent", -18},
        {"m=" + dir + "/Music/../..", -19},
        {"m=relative/path", -19},
    };
    // Music exists before the cases run, so dir/Music/../.. names a real folder and is refused for
    // its form alone.
    folder("Music");
    for (const auto& c : cases) {
        PLSpace q;
        plParseQuery(&q, c.query);
        EXPECT_EQ(vxMountFolder(q, &vol, &ex), c.code) << c.query;
    }
    EXPECT_EQ(count(vxDB, "select count(*) from mt;"), 0);
}

// Music is a string prefix of Music2, yet each file resolves to its own volume; "Musical" matches
// neither, and the folder path itself matches its volume.
TEST_F(MountTest, FilePathLookupNeedsAWholeFolderPrefix) {
    uint32_t a = mount(folder("Music"));
    uint32_t b = mount(folder("Music2"));
    EXPECT_EQ(findVXMountByFilePath(dir + "/Music2/a.mp3")->vol, b);
    EXPECT_EQ(findVXMountByFilePath(dir + "/Music/a.mp3")->vol, a);
    EXPECT_EQ(findVXMountByFilePath(dir + "/Music")->vol, a);
    EXPECT_FALSE(findVXMountByFilePath(dir + "/Musical/a.mp3"));
    EXPECT_FALSE(findVXMount(0));
    std::string mp;
    EXPECT_TRUE(getVXMountPoint(b, &mp));
    EXPECT_EQ(mp, dir + "/Music2");
}

TEST_F(MountTest, UnmountRemovesRowsAndStoredMount) {
    std::string music = folder("Music");
    uint32_t vol = mount(music);
    doSqlExec(vxTMPDB, "insert into fi (i,v,f,c) values (1,%u,'a.mp3','a');", vol);
    // raw lets the test read the mount through the pointer that held keeps alive, after
    // deleteVXMount has taken it out of the list.
    VXMount* raw = nullptr;
    {
        VXMountRef held = findVXMount(vol);
        raw = held.get();
        // refCnt drops to 1 here, so the list's and the queue's references were given up and only
        // held remains.
        EXPECT_TRUE(deleteVXMount(music));
        // Still usable while we hold our reference.
        EXPECT_STREQ(raw->mntPt, music.c_str());
        EXPECT_TRUE(raw->shutdown);
        EXPECT_EQ(raw->refCnt, 1u);
    }
    // Once held goes out of scope the volume can no longer be found, and a second delete of the
    // same folder reports false.
    EXPECT_FALSE(findVXMount(vol));
    EXPECT_FALSE(deleteVXMount(music));
    EXPECT_EQ(count(vxTMPDB, "select count(*) from fi;"), 0);
    EXPECT_EQ(count(vxDB, "select count(*) from mt;"), 0);
}

TEST_F(MountTest, RestartRemountsWithTheSameNumberAndCombinedRows) {
    std::string music = folder("Music");
    uint32_t vol = mount(music, nullptr, "&vname=x");
    VXMountRef mt = findVXMount(vol);
    // The row goes into the volume's own database, not into vxTMPDB, so the count at the end shows
    // it was combined again after restart.
    doSqlExec(mt->db, "insert into fi (v,f,c) values (%u,'a.mp3','a');", vol);
    mt.reset();
    // A second mount whose folder is deleted before restart, so its stored row must be dropped
    // when mounts are reloaded.
    fs::create_directories(dir + "/gone");
    mount(dir + "/gone");
    fs::remove_all(dir + "/gone");
    restart();
    rebuildCombinedVol();
    VXMountRef again = findVXMountByMountPoint(music);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->vol, vol);
    EXPECT_STREQ(plGetVal(&again->params, "vname"), "x");
    EXPECT_EQ(count(vxTMPDB, "select count(*) from fi where f='a.mp3';"), 1);
    // A stored folder that vanished is forgotten.
    EXPECT_EQ(count(vxDB, "select count(*) from mt;"), 1);
}

TEST_F(MountTest, DatabaseFromAnotherServerIsAdopted) {
    std::string music = folder("Music");
    uint32_t vol = mount(music);
    {
        VXMountRef mt = findVXMount(vol);
        doSqlExec(mt->db, "insert into fi (v,f,c) values (%u,'a.mp3','a');", vol);
    }
    restart();
    // Written after restart into the volume's .tdb folder; adoption removes it.
    std::ofstream(music + "/.tdb/00.m3u8") << "#EXTM3U";
    setMyDeviceId("device-B");
    // Another server gives out other numbers: make this one's next number differ.
    doSqlExec(vxDB, "insert into vol (m) values ('elsewhere');");
    uint32_t adopted = mount(music);
    EXPECT_NE(adopted, vol);
    VXMountRef mt = findVXMount(adopted);
    EXPECT_STREQ(vxMntGetCfg(mt.get(), "d"), "device-B");
    EXPECT_EQ(vxMntGetCfgUInt32(mt.get(), "v"), adopted);
    // After adoption, cfg d holds the new device, cfg v holds the new number, and the fi rows
    // carry the new number too.
    EXPECT_EQ(count(mt->db, "select count(*) from fi where v=" + std::to_string(adopted) + ";"), 1);
    EXPECT_FALSE(fs::exists(music + "/.tdb/00.m3u8"));
}

TEST_F(MountTest, ChangedSchemaIsMovedAsideAndRebuilt) {
    std::string music = folder("Music");
    fs::create_directories(music + "/.tdb");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((music + "/.tdb/ls").c_str(), &db), SQLITE_OK);
    // A hand-made ls whose cfg names this device but whose fi lacks the current columns, so the
    // schema check rather than ownership decides what happens.
    sqlite3_exec(db,
                 "create table cfg (p text primary key, v text); insert into cfg values ('d','device-A'),('v','5');"
                 "create table fi (i integer primary key, f text); insert into fi values (1,'old');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    uint32_t vol = mount(music);
    EXPECT_GT(vol, 0u);
    bool asideFound = false;
    for (const auto& e : fs::directory_iterator(music))
        if (e.path().filename().string().rfind(".tdb.prev.", 0) == 0) asideFound = fs::exists(e.path() / "ls");
    EXPECT_TRUE(asideFound);
    VXMountRef mt = findVXMount(vol);
    EXPECT_EQ(vxdiffSQLSchema(mt->db, "fi", kCreateFi), 0);
    EXPECT_EQ(count(mt->db, "select count(*) from fi;"), 0);
}

TEST_F(MountTest, AudioRowsKeptUnlessTheTagToolMatches) {
    std::string music = folder("Music");
    uint32_t vol = mount(music);
    {
        VXMountRef mt = findVXMount(vol);
        doSqlExec(mt->db, "insert into fi (v,f,c) values (%u,'a.mp3','a');", vol);
        // With no aav entry, what happens at the next mount depends only on the version set before
        // it.
        doSqlExec(mt->db, "delete from cfg where p='aav';");
    }
    restart();
    setMetapickVersion(7);  // another tool version: audio rows stay
    mount(music);
    {
        VXMountRef mt = findVXMountByMountPoint(music);
        EXPECT_EQ(count(mt->db, "select count(*) from fi where c='a';"), 1);
    }
    restart();
    setMetapickVersion(aaVersion);  // the matching tool: rows are read again
    mount(music);
    VXMountRef mt = findVXMountByMountPoint(music);
    EXPECT_EQ(count(mt->db, "select count(*) from fi where c='a';"), 0);
    EXPECT_EQ(vxMntGetCfgUInt32(mt.get(), "aav"), aaVersion);
}

TEST_F(MountTest, DataDirectoryHoldsVolumeData) {
    std::string music = folder("Music");
    std::ofstream(music + "/x.mp3") << "x";
    fs::create_directories(music + "/.tdb/00/00/00");
    std::ofstream(music + "/.tdb/00/00/00/01.ts") << "seg";
    std::ofstream(music + "/.tdb/00/00/00/01t.jpg") << "jpg";
    setTdbDataDir(dir + "/data/.tdb");
    uint32_t vol = mount(music);
    VXMountRef mt = findVXMount(vol);
    // The data folder path is the data directory followed by the whole folder path, for example
    // dir/data/.tdb + dir/Music.
    std::string expect = dir + "/data/.tdb" + music;
    EXPECT_STREQ(mt->tdbDir, expect.c_str());
    EXPECT_TRUE(fs::exists(expect + "/.tdb/ls"));
    // The thumbnail moves with the database, the .ts segment is not carried over, and the folder's
    // own .tdb is gone.
    EXPECT_TRUE(fs::exists(expect + "/.tdb/00/00/00/01t.jpg"));
    EXPECT_FALSE(fs::exists(expect + "/.tdb/00/00/00/01.ts"));
    EXPECT_FALSE(fs::exists(music + "/.tdb"));
}

}  // namespace

namespace {

TEST(Paths, SafeRelativePaths) {
    struct Case {
        const char* rel;
        bool safe;
    } cases[] = {{"", true},          {"a/b.mp3", true},   {"a..b/c...mp3", true}, {"..", false},
                 {"a/../../x", false}, {"/etc/passwd", false}, {"a/..", false},     {"...", true}};
    for (const auto& c : cases) EXPECT_EQ(isSafeRelativePath(c.rel), c.safe) << c.rel;
}

TEST_F(MountTest, DerivedFilesOfAnItem) {
    std::string music = folder("Music");
    uint32_t vol = mount(music);
    VXMountRef mt = findVXMount(vol);
    doSqlExec(mt->db, "insert into fi (i,v,f,e,c) values (42,%u,'a/song.flac','.flac','a');", vol);
    doSqlExec(mt->db, "insert into fi (i,v,f,e,c) values (43,%u,'../../etc/passwd','','a');", vol);
    doSqlExec(vxTMPDB, "insert into fi (i,v,f,c) values (42,%u,'a/song.flac','a');", vol);
    // The row number appears in hexadecimal: 42 is 2a, giving the derived name 2asa.mp3 under
    // 00/00/00.
    std::string id = ".f" + std::to_string(vol) + "x2a.flac";
    std::string tfile, path, ext;
    ASSERT_TRUE(getTFileForAudio(id.c_str(), &tfile, &path, &ext));
    EXPECT_EQ(tfile, music + "/.tdb/00/00/00/2asa.mp3");
    EXPECT_EQ(path, music + "/a/song.flac");
    EXPECT_EQ(ext, ".flac");
    EXPECT_FALSE(getTFileEx(&tfile, &path, id.c_str(), 'v'));  // not a video
    // 2b is row 43, whose stored path escapes the volume folder.
    std::string bad = ".f" + std::to_string(vol) + "x2b";
    EXPECT_FALSE(getTFileForAudio(bad.c_str(), &tfile, &path, &ext));  // leaves its volume

    // A video with a stored probe, and one whose probe failed.
    doSqlExec(mt->db, "insert into fi (i,v,f,e,c,p1,p7) values (44,%u,'v.mp4','.mp4','v','60','720');", vol);
    doSqlExec(mt->db, "insert into fi (i,v,f,e,c,p1,p7) values (45,%u,'w.mp4','.mp4','v','0','0');", vol);
    std::string scratch;
    FFmpegInfo probe;
    std::string video = ".f" + std::to_string(vol) + "x2c";
    ASSERT_TRUE(getTFileForVideo(video.c_str(), &scratch, "ss.mp4", &tfile, &path, &probe));
    EXPECT_EQ(tfile, music + "/.tdb/00/00/00/2css.mp4");
    // The scratch name uses the row in decimal (t44) while the derived file uses hexadecimal (2c).
    EXPECT_EQ(scratch, music + "/.tdb/t44ss.mp4");
    EXPECT_EQ(probe.duration, 60u);
    std::string unprobed = ".f" + std::to_string(vol) + "x2d";
    // Row 45 (2d) has a probe of zeros, which counts as a failed probe.
    EXPECT_FALSE(getTFileForVideo(unprobed.c_str(), nullptr, "ss.mp4", &tfile, &path, nullptr));
    EXPECT_FALSE(getTFileForVideo(id.c_str(), nullptr, "ss.mp4", &tfile, &path, nullptr));  // audio

    fs::create_directories(music + "/.tdb/00/00/00");
    std::ofstream(music + "/.tdb/00/00/00/2at.jpg") << "t";
    std::ofstream(music + "/.tdb/00/00/00/2bt.jpg") << "t";
    // Only row 42's files (prefix 2a) and its rows in both databases go; row 43's thumbnail
    // 2bt.jpg stays.
    deleteTFiles(mt.get(), 42);
    EXPECT_FALSE(fs::exists(music + "/.tdb/00/00/00/2at.jpg"));
    EXPECT_TRUE(fs::exists(music + "/.tdb/00/00/00/2bt.jpg"));
    EXPECT_EQ(count(mt->db, "select count(*) from fi where i=42;"), 0);
    EXPECT_EQ(count(vxTMPDB, "select count(*) from fi where i=42;"), 0);
}

}  // namespace
