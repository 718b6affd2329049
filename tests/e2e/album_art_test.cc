// Album art from the album-art service end to end: the real server, after
// its walk over songs without covers, asks a local HTTPS stand-in of the
// service (self-signed certificate made for the test) on its volume timer.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "art_service.h"
#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kMusic = std::string(BRENLA_FIXTURE_DIR) + "/music";

// Mounts a folder; the volume number, 0 when the server refused.
uint32_t mount(const ServerUnderTest& s, const std::string& folder) {
    HttpReply r = s.get("/jmnt?m=" + folder);
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errs;
    if (r.status != 200 || !reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errs))
        return 0;
    return v["v"].asUInt();
}

// A copy of a tagless song that names an album (so the album has no art
// at indexing and waits for the service).
void songOf(const std::string& folder, const std::string& artist, const std::string& album) {
    fs::create_directories(folder);
    auto r = os::runProcess(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", kMusic + "/loose/untagged.mp3", "-c", "copy",
         "-id3v2_version", "3", "-metadata", "artist=" + artist, "-metadata", "album=" + album,
         "-metadata", "title=" + album + " song", folder + "/" + album + ".mp3"});
    ASSERT_TRUE(r.ok()) << r.output;
}

struct Album {
    int64_t id = 0, f = -1;
};

// The album rows of a volume by title.
std::map<std::string, Album> albums(const std::string& volume) {
    std::map<std::string, Album> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((volume + "/.tdb/ls").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select i,a,f from aa;", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(st, 1))] = {
                    sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 2)};
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// "W,H" of a JPEG by ffprobe, "" when it is none.
std::string jpegSize(const std::string& path) {
    if (!fs::exists(path)) return "";
    os::RunOptions opts;
    opts.mergeStderr = false;
    auto r =
        os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                        "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", path},
                       opts);
    if (r.output.rfind("mjpeg,", 0) != 0) return "";
    std::string size = r.output.substr(6);
    while (!size.empty() && size.back() == '\n') size.pop_back();
    return size;
}

int occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

std::string serviceCnf(const std::string& host, const std::string& key, const std::string& caFile) {
    std::string cnf =
        "vxSessionTTL 0\nmyAlbumArtServer " + host + "\nmyAlbumArtServerKey \"" + key + "\"\n";
    if (!caFile.empty()) cnf += "albumArtCAFile \"" + caFile + "\"\n";
    return cnf;
}

TEST(AlbumArtService, AnswersSetTheArtStateAndLeaveAJpegInTheThumbnailBox) {
    ArtService svc("e2e_answers");
    ASSERT_TRUE(svc.start());
    svc.addFile("cover.jpg", ArtService::read(kMusic + "/Night Drives/cover.jpg"));
    auto png = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i",
                               kMusic + "/Night Drives/cover.jpg", svc.dir() + "/files/cover.png"});
    ASSERT_TRUE(png.ok()) << png.output;
    svc.addFile("notes.jpg", "no picture in here");
    struct Case {
        const char* album;
        const char* answer;
        int64_t afterOne, afterTwo;  // flags after the first pass and the second
    } cases[] = {
        {"Jpeg Answer", "{base}/files/cover.jpg  \\n", 3, 3},
        {"Png Answer", "{base}/files/cover.png", 3, 3},
        {"Not There", "not found", 15, 15},
        {"Garbage", "<html><body>Service Unavailable</body></html>", 16, 32},
        {"Picture Refused", "{dead}/files/cover.jpg", 16, 32},
        {"No Picture", "{base}/files/notes.jpg", 16, 32},
        {"Hung Up", "<close>", 0, 0},  // nothing came back: as it was
    };
    std::string table;
    for (const Case& c : cases)
        table += std::string("Aster Vale\t") + c.album + "\t" + c.answer + "\n";
    svc.setTable(table);

    ServerUnderTest s("album_art_answers", serviceCnf(svc.host(), svc.key(), svc.caFile()) +
                                               "albumArtUpdateInterval 1\n");
    std::string lib = s.workDir() + "/lib";
    for (const Case& c : cases) songOf(lib + "/" + c.album, "Aster Vale", c.album);
    // Art at indexing: never asked for.
    songOf(lib + "/Covered", "Aster Vale", "Covered");
    fs::copy_file(kMusic + "/Night Drives/cover.jpg", lib + "/Covered/cover.jpg");
    ASSERT_TRUE(s.start());
    ASSERT_GT(mount(s, lib), 0u);
    ASSERT_TRUE(s.waitForLog("aa,update,end," + lib + ",")) << s.log();

    auto rows = albums(lib);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.album);
        EXPECT_EQ(rows[c.album].f, c.afterOne);
        EXPECT_EQ(jpegSize(derivedFile(lib, rows[c.album].id, "m.jpg")),
                  c.afterOne == 3 ? "210,210" : "");
    }
    EXPECT_EQ(rows["Covered"].f, 2);

    // The next pass asks again only where the service has not answered
    // for good.
    ASSERT_TRUE(s.waitForLog("aa,update,end," + lib + ",", 2)) << s.log();
    rows = albums(lib);
    std::string asked = svc.requests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.album);
        EXPECT_EQ(rows[c.album].f, c.afterTwo);
        std::string query = "album=" + std::string(c.album) + "&";
        std::replace(query.begin(), query.end(), ' ', '+');
        EXPECT_EQ(occurrences(asked, query), c.afterOne == 3 || c.afterOne == 15 ? 1 : 2);
    }
    EXPECT_EQ(occurrences(asked, "album=Covered&"), 0);
    // No working file stays in the volume's folder.
    for (const auto& e : fs::directory_iterator(lib + "/.tdb"))
        EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().rfind("aa", 0) == 0)
            << e.path();
    EXPECT_EQ(s.log().find("e,aa,service"), std::string::npos) << s.log();
}

TEST(AlbumArtService, AnUntrustedOrRefusingServiceLeavesAlbumsAsTheyWere) {
    ArtService svc("e2e_untrusted");
    ASSERT_TRUE(svc.start());
    svc.setTable("Aster Vale\tWaiting\tnot found\n");
    struct Case {
        const char* name;
        std::string host, caFile, logged;
    } cases[] = {
        // The service's own certificate, self-signed, not made trusted.
        {"untrusted", svc.host(), "", "certificate"},
        {"refusing", svc.deadHost(), svc.caFile(), "e,aa,service,unreachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerUnderTest s(std::string("album_art_") + c.name,
                          serviceCnf(c.host, svc.key(), c.caFile));
        std::string lib = s.workDir() + "/lib";
        songOf(lib, "Aster Vale", "Waiting");
        ASSERT_TRUE(s.start());
        ASSERT_GT(mount(s, lib), 0u);
        ASSERT_TRUE(s.waitForLog("aa,update,end," + lib + ",")) << s.log();
        EXPECT_NE(s.log().find("e,aa,service,unreachable"), std::string::npos) << s.log();
        EXPECT_NE(s.log().find(c.logged), std::string::npos) << s.log();
        EXPECT_EQ(albums(lib)["Waiting"].f, 0);
        EXPECT_EQ(svc.requests(), "");  // nothing was asked over a connection it did not trust
        EXPECT_EQ(s.shutdown(), 1);     // the program ends with 1 after a shutdown, as always
    }
}

}  // namespace
