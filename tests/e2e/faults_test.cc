// Damage the server meets on disk: a volume database overwritten in part or
// made read-only is moved aside and rebuilt (or served as it stands where
// nothing can be moved) while the other volumes go on being served; a disk
// that fills while indexing or during an upload.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <sys/mount.h>

#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

// The item of a file, looked up through the volume's database, answers.
bool itemAnswers(const ServerUnderTest& s, uint32_t vol, const std::string& volume, const std::string& file) {
    int64_t row = rowOf(volume, file);
    if (row <= 0) {
        ADD_FAILURE() << file << " has no row in " << volume;
        return false;
    }
    std::string target = "/.f" + hexOf(vol) + "x" + hexOf(row) + fs::path(file).extension().string() + "?j=s";
    Json::Value v;
    std::string body = s.get(target).body;
    bool ok = parseReply(body, &v) && v["s"].asInt() == 0;
    if (!ok) ADD_FAILURE() << target << ": " << body;
    return ok;
}

uint32_t volumeOf(const ServerUnderTest& s, const std::string& mountPoint) {
    Json::Value vols = commandReply(s, "/jvol");
    for (const auto& v : vols["volumes"])
        if (v["m"].asString() == mountPoint || v["m"].asString() == mountPoint + "/") return v["v"].asUInt();
    ADD_FAILURE() << mountPoint << " is not among " << vols.toStyledString();
    return 0;
}

void overwrite(const std::string& path, std::streamoff at, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Where the first page of a table starts in a database file, or -1.
std::streamoff firstPageOffset(const std::string& db, const std::string& table) {
    sqlite3* h = nullptr;
    std::streamoff at = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        std::string sql = "select rootpage * 1, (select page_size from pragma_page_size) from sqlite_master where name='" +
                          table + "';";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            at = static_cast<std::streamoff>(sqlite3_column_int64(st, 0) - 1) * sqlite3_column_int64(st, 1);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return at;
}

bool movedAside(const std::string& volume) {
    for (const auto& e : fs::directory_iterator(volume))
        if (e.path().filename().string().rfind(".tdb.prev", 0) == 0) return true;
    return false;
}

TEST(Faults, ADamagedVolumeDatabaseIsRebuiltAndTheOthersServeOn) {
    struct Case {
        const char* what;
        const char* table;  // damage the first page of this table, or the file's head
    } cases[] = {
        {"file header", nullptr},
        {"settings page", "cfg"},
        {"row table", "fi"},
    };
    ServerUnderTest s("faults_db", "vxSessionTTL 0\n");
    const std::string song = "music/loose/untagged.mp3";
    std::vector<std::string> hurt;
    for (size_t i = 0; i < std::size(cases); ++i) hurt.push_back(s.workDir() + "/hurt" + std::to_string(i));
    std::string whole = s.workDir() + "/whole";
    for (const auto& v : hurt) copyFixtureFolders(v, {"music"});
    copyFixtureFolders(whole, {"music"});
    ASSERT_TRUE(s.start());
    for (const auto& v : hurt) commandReply(s, "/jmnt?m=" + v);
    uint32_t wholeVol = commandReply(s, "/jmnt?m=" + whole)["v"].asUInt();
    for (const auto& v : hurt) ASSERT_TRUE(s.waitForLog("index,end," + v + ","));
    ASSERT_TRUE(s.waitForLog("index,end," + whole + ","));
    ASSERT_TRUE(itemAnswers(s, wholeVol, whole, song));
    ASSERT_EQ(s.shutdown(), 1);

    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string db = hurt[i] + "/.tdb/ls";
        std::streamoff at = cases[i].table ? firstPageOffset(db, cases[i].table) : 0;
        ASSERT_GE(at, 0) << cases[i].what;
        overwrite(db, at, std::string(64, '\x5a'));
    }
    ASSERT_TRUE(s.start());
    EXPECT_TRUE(itemAnswers(s, wholeVol, whole, song));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(s.waitForLog("index,end," + hurt[i] + ",", 2)) << s.log();
        EXPECT_TRUE(movedAside(hurt[i]));
        // Rebuilt, it serves its files again, under the number it has now.
        EXPECT_TRUE(itemAnswers(s, volumeOf(s, hurt[i]), hurt[i], song));
    }
    EXPECT_EQ(s.shutdown(), 1);
}

// Read-only bind mounts in a mount namespace of this test program's own, so
// they are seen by it and the servers it starts only (root's writes are not
// stopped by file modes). They go with the namespace when the program ends.
class ReadOnlyBinds {
public:
    ReadOnlyBinds() {
        ok_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    bool ok() const { return ok_; }
    // Makes a file or a folder read-only where it is.
    bool add(const std::string& path) {
        return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    bool ok_ = false;
};

TEST(Faults, AReadOnlyVolumeDatabaseIsRebuiltOrServedAsItStands) {
    ServerUnderTest s("faults_ro", "vxSessionTTL 0\n");
    const std::string song = "music/loose/untagged.mp3";
    std::string fileRo = s.workDir() + "/file_ro", diskRo = s.workDir() + "/disk_ro", whole = s.workDir() + "/whole";
    for (const auto& v : {fileRo, diskRo, whole}) copyFixtureFolders(v, {"music"});
    ASSERT_TRUE(s.start());
    std::map<std::string, uint32_t> vols;
    for (const auto& v : {fileRo, diskRo, whole}) {
        vols[v] = commandReply(s, "/jmnt?m=" + v)["v"].asUInt();
        ASSERT_TRUE(s.waitForLog("index,end," + v + ","));
    }
    ASSERT_EQ(s.shutdown(), 1);

    ReadOnlyBinds ro;
    if (!ro.ok()) GTEST_SKIP() << "a mount namespace of its own needs root";
    ASSERT_TRUE(ro.add(fileRo + "/.tdb/ls"));  // the database alone: its folder can be set aside
    ASSERT_TRUE(ro.add(diskRo));               // the whole disk: nothing can be moved or made
    ASSERT_TRUE(s.start());
    EXPECT_TRUE(itemAnswers(s, vols[whole], whole, song));
    for (const auto& v : {fileRo, diskRo, whole}) ASSERT_TRUE(s.waitForLog("index,end," + v + ",", 2)) << s.log();
    EXPECT_NE(s.log().find("w,tdb,readonly," + fileRo), std::string::npos) << s.log();
    EXPECT_NE(s.log().find("w,tdb,readonly," + diskRo), std::string::npos) << s.log();

    // Moved aside and rebuilt, it serves its files under the number it has now.
    EXPECT_TRUE(movedAside(fileRo));
    EXPECT_TRUE(itemAnswers(s, volumeOf(s, fileRo), fileRo, song));

    // Served as it stands, under its number, never walked; a change is refused.
    EXPECT_FALSE(movedAside(diskRo));
    EXPECT_NE(s.log().find("w,tdb,servedAsIs," + diskRo), std::string::npos) << s.log();
    EXPECT_EQ(volumeOf(s, diskRo), vols[diskRo]);
    EXPECT_TRUE(itemAnswers(s, vols[diskRo], diskRo, song));
    Json::Value listing = commandReply(s, "/jls?f=.d" + hexOf(vols[diskRo]) + "x" + hexOf(rowOf(diskRo, "music")));
    EXPECT_EQ(listing["s"].asInt(), 0) << listing;
    EXPECT_GT(listing["f"].size(), 0u) << listing;
    std::string mk = "/jmk?d=.d" + hexOf(vols[diskRo]) + "x" + hexOf(rowOf(diskRo, "music")) + "&t=1&n=new";
    EXPECT_NE(commandReply(s, mk)["s"].asInt(), 0);
    EXPECT_FALSE(fs::exists(diskRo + "/music/new"));

    EXPECT_TRUE(itemAnswers(s, vols[whole], whole, song));
    EXPECT_EQ(s.log().find("e,sql"), std::string::npos) << s.log();
    EXPECT_EQ(s.shutdown(), 1);
}

// A small file system of its own for a volume, gone with the object; needs
// root (CI runs as root).
class SmallDisk {
public:
    SmallDisk(const std::string& at, size_t kb) : at_(at) {
        fs::create_directories(at);
        std::string opts = "size=" + std::to_string(kb) + "k";
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

// Every JPEG below `root` is whole: it ends with the end-of-image marker.
std::vector<std::string> cutPictures(const std::string& root) {
    std::vector<std::string> cut;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() != ".jpg") continue;
        std::string data = readFile(e.path().string());
        if (data.size() < 4 || data.compare(data.size() - 2, 2, "\xff\xd9") != 0) cut.push_back(e.path().string());
    }
    return cut;
}

TEST(Faults, AVolumeWhoseDiskFillsWhileIndexingSaysSoAndKeepsWorking) {
    ServerUnderTest s("faults_full", "vxSessionTTL 0\n");
    std::string volume = s.workDir() + "/small";
    SmallDisk disk(volume, 1900);  // the photos take about 1,600 kB, their pictures do not fit
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    copyFixtureFolders(volume, {"photos"});
    ASSERT_TRUE(s.start());
    uint32_t vol = commandReply(s, "/jmnt?m=" + volume)["v"].asUInt();
    ASSERT_GT(vol, 0u);
    ASSERT_TRUE(s.waitForLog("index,end," + volume + ",")) << s.log();
    ASSERT_TRUE(s.waitForLog("e,tdb,full," + volume + ",")) << s.log();
    // A disk this full keeps the rollback journal, whose commits need less room.
    EXPECT_FALSE(fs::exists(volume + "/.tdb/ls-wal"));
    // No picture cut short under a final name, and every photo has its row.
    EXPECT_EQ(cutPictures(volume + "/.tdb"), std::vector<std::string>{});
    const std::string photo = "photos/large/4000x3000.jpg";
    EXPECT_GT(rowOf(volume, photo), 0);
    ASSERT_EQ(s.shutdown(), 1);
    // The database opens again as it is, on the still full disk.
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog("index,end," + volume + ",", 2)) << s.log();
    EXPECT_FALSE(movedAside(volume));
    EXPECT_TRUE(itemAnswers(s, vol, volume, photo));
    EXPECT_EQ(s.shutdown(), 1);
}

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Faults, UploadsThatFillTheDiskSaySoAndLeaveNoHalfFile) {
    ServerUnderTest s("faults_upload_full", "vxSessionTTL 0\n");
    std::string volume = s.workDir() + "/small";
    SmallDisk disk(volume, 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    fs::create_directories(volume + "/up");
    writeFile(volume + "/up/kept.txt", "kept");
    ASSERT_TRUE(s.start());
    uint32_t vol = commandReply(s, "/jmnt?m=" + volume)["v"].asUInt();
    ASSERT_GT(vol, 0u);
    ASSERT_TRUE(s.waitForLog("index,end," + volume + ",")) << s.log();
    const std::string dest = ".d" + hexOf(vol) + "x" + hexOf(rowOf(volume, "up"));
    const std::string big(2 * 1024 * 1024, 'x');  // twice the disk

    // Streamed form: refused, and neither the file nor its temporary stays.
    std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"args\"\r\n\r\nd=" + dest +
                       "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"form.bin\"\r\n\r\n" +
                       big + "\r\n--XyZ--\r\n";
    HttpReply r = httpRequest(s.port(), "POST", "/mup", "Content-Type: multipart/form-data; boundary=XyZ\r\n", form);
    EXPECT_NE(r.status, 200) << r.body;
    EXPECT_TRUE(s.waitForLog(",filewrite," + fs::canonical(volume).string() + "/up/form.bin")) << s.log();
    EXPECT_EQ(namesIn(volume + "/up"), std::vector<std::string>{"kept.txt"});

    // Raw: cut short (-3), the bytes that fitted kept aside to resume from.
    r = httpRequest(s.port(), "POST",
                    "/jwr?d=" + dest + "&f=raw.bin&s=" + std::to_string(big.size()) + "&t=1600000000&w=0", "", big);
    Json::Value v;
    ASSERT_TRUE(parseReply(r.body, &v)) << r.status << " " << r.body;
    EXPECT_EQ(v["e"].asInt(), -3) << v;
    // The log names the file and says why in words.
    EXPECT_TRUE(s.waitForLog(",filewrite," + fs::canonical(volume).string() + "/")) << s.log();
    EXPECT_TRUE(s.waitForLog(std::string(",") + std::strerror(ENOSPC))) << s.log();
    EXPECT_EQ(namesIn(volume + "/up"), std::vector<std::string>{"kept.txt"});

    // The full disk's database still answers, and opens again as it is.
    EXPECT_TRUE(itemAnswers(s, vol, volume, "up/kept.txt"));
    ASSERT_EQ(s.shutdown(), 1);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForLog("index,end," + volume + ",", 2)) << s.log();
    EXPECT_FALSE(movedAside(volume));
    EXPECT_TRUE(itemAnswers(s, vol, volume, "up/kept.txt"));
    EXPECT_EQ(s.shutdown(), 1);
}

}  // namespace
