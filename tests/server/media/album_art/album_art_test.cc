// The album-art pass over a mounted volume, with the network replaced by a
// fake service that checks each request's signature; pictures are shrunk by
// the real pixfit. Also the answer reader and the request address.
#include "album_art.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "art_answer.h"
#include "cfg.h"
#include "change_times.h"
#include "http.h"
#include "jobs.h"
#include "library_state.h"
#include "md5sig.h"
#include "mount.h"
#include "paths.h"
#include "percent.h"
#include "process.h"
#include "sql.h"
#include "tables.h"
#include "tmp_tables.h"
#include "volume_db.h"

namespace fs = std::filesystem;

namespace {

const std::string kKey = "s3cret key";

// Splits everything after the first '?' on '&' and each pair at its first '=', percent-decoding
// only the value. Pairs without '=' are dropped and a repeated key keeps its last value. With no
// '?' at all, find gives npos and npos + 1 wraps to 0, so the whole address is read as the query.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> q;
    std::stringstream ss(url.substr(url.find('?') + 1));
    std::string pair;
    while (std::getline(ss, pair, '&')) {
        size_t eq = pair.find('=');
        if (eq != std::string::npos) q[pair.substr(0, eq)] = vx::percentDecode(pair.substr(eq + 1));
    }
    return q;
}

// Status defaults to 200, and detail carries the error's name, so the fake's failures look like
// the transport's own results.
VXHttpResult result(VXHttpError e, long status = 200) {
    VXHttpResult r;
    r.error = e;
    r.status = status;
    r.detail = vxHttpErrorName(e);
    return r;
}

// The service as the pass sees it: answers by album title, pictures by
// address (copied from a local file).
struct FakeService {
    // Body text the fake returns for each album title; a title with no entry gets an empty body.
    std::map<std::string, std::string> answers;
    // Titles whose look-up returns this error with status 500 instead of a body.
    std::map<std::string, VXHttpError> answerErrors;
    // Picture address to the local file that gets copied to the requested path.
    std::map<std::string, std::string> pictures;
    // Picture addresses that fail with this error before any file is written.
    std::map<std::string, VXHttpError> pictureErrors;
    // Holds only requests whose signature matched, because a bad signature returns 403 before this
    // push.
    std::vector<std::string> asked;      // album titles, in order
    // Recorded before any error check, so it also holds targets of downloads that failed.
    std::vector<std::string> downloads;  // the files the pass had pictures written to
    // Runs after a correctly signed request is recorded and before it is answered, so a test can
    // change state in the middle of a pass.
    std::function<void()> onAsk;

    // Both lambdas capture this, so the service must outlive the installed net; TearDown installs
    // an empty one before the fixture member is destroyed.
    AlbumArtNet net() {
        AlbumArtNet n;
        n.getText = [this](const VXHttpGet& get, std::string* body) {
            body->clear();
            EXPECT_EQ(get.protocols, "https");
            EXPECT_EQ(get.url.rfind("https://art.test:8443/artpath.php?", 0), 0u) << get.url;
            auto q = queryOf(get.url);
            // Recomputes the signature over the path with the decoded, unencoded artist and album
            // and the shared key. This is the same text albumArtSignedText builds, so any change
            // to encoding or field order in the request fails here with 403.
            if (q["sig"] !=
                vxMD5Sig("/artpath.php?artist=" + q["artist"] + "&album=" + q["album"], kKey))
                return result(VXHttpError::Status, 403);
            asked.push_back(q["album"]);
            if (onAsk) onAsk();
            // The error is checked after the push, so an album whose look-up fails still counts as
            // asked.
            if (answerErrors.count(q["album"])) return result(answerErrors[q["album"]], 500);
            *body = answers[q["album"]];
            return result(VXHttpError::None);
        };
        n.getFile = [this](const VXHttpGet& get, const std::string& path) {
            downloads.push_back(path);
            // 10u << 20 is 10485760 bytes; the pass must cap each picture download at 10 MiB or
            // less.
            EXPECT_LE(get.maxBytes, 10u << 20);
            if (pictureErrors.count(get.url)) return result(pictureErrors[get.url]);
            if (!pictures.count(get.url)) return result(VXHttpError::Status, 404);
            // overwrite_existing lets a retried download reuse the same target path.
            fs::copy_file(pictures[get.url], path, fs::copy_options::overwrite_existing);
            return result(VXHttpError::None);
        };
        return n;
    }
};

// "W,H" of a JPEG by ffprobe; "" when it is none.
std::string jpegSize(const std::string& path) {
    if (!fs::exists(path)) return "";
    // Keeping stderr out of the output stops an ffprobe error message from being taken for the csv
    // line.
    os::RunOptions opts;
    opts.mergeStderr = false;
    auto r =
        os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                        "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", path},
                       opts);
    // csv=p=0 prints "codec,width,height", so only an output starting "mjpeg," counts as a JPEG;
    // substr(6) leaves, for example, "210,210".
    if (r.output.rfind("mjpeg,", 0) != 0) return "";
    std::string size = r.output.substr(6);
    while (!size.empty() && size.back() == '\n') size.pop_back();
    return size;
}

class AlbumArtPass : public ::testing::Test {
  protected:
    void SetUp() override {
        // One directory per test name and process id keeps the tests and parallel runs from
        // sharing files; remove_all clears anything an earlier run left.
        dir = std::string(BRENLA_TEST_TMP) + "/albumart_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
              std::to_string(getpid());
        fs::remove_all(dir);
        fs::create_directories(dir + "/lib");
        ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
        // The volume and mount tables must exist before vxMountFolder can record the mounted
        // folder.
        doSqlExec(vxDB, "%s", kCreateVol);
        doSqlExec(vxDB, "%s", kCreateMt);
        tmpTableInit();
        initCombinedTable();
        setMyDeviceId("device-A");
        setTdbDataDir("");
        PLSpace p;
        // Mounts dir/lib as a volume; vol receives its id, and findVXMount gives the reference
        // every helper below uses.
        plParseQuery(&p, "m=" + dir + "/lib");
        uint32_t vol = 0;
        bool existed = false;
        ASSERT_EQ(vxMountFolder(p, &vol, &existed), 0);
        mt = findVXMount(vol);
        ASSERT_TRUE(mt);

        pcfgDef("pixfit", PCFG_TEXT, "")->setText(std::string(BRENLA_BIN_DIR) + "/pixfit");
        pcfgDef("myAlbumArtServer", PCFG_TEXT, "")->setText("art.test:8443");
        pcfgDef("myAlbumArtServerKey", PCFG_TEXT, "")->setText(kKey);
        // The test with 4096 shows that a lower value stops the pass before any request, so 65535
        // is what lets these passes run.
        vxSetsMUDPs(65535);
        setAlbumArtNet(service.net());
        cover = std::string(BRENLA_FIXTURE_DIR) + "/music/Night Drives/cover.jpg";
        // Whole seconds; the times the pass records are later required to be no earlier than this.
        startTime = static_cast<uint32_t>(std::time(nullptr));
    }
    void TearDown() override {
        // Removes the lambdas pointing at service first, then drops the mount reference before
        // unmounting everything and closing the databases.
        setAlbumArtNet({});
        mt.reset();
        unmountAllForShutdown();
        vxCloseServerDBs();
    }
    // Column a gets the title, n the artist and f the starting flags. "returning i" yields the new
    // id on the first step, and the second step finishes the statement.
    int64_t album(const std::string& artist, const std::string& title, uint32_t f = 0) {
        VXSQL q;
        EXPECT_EQ(
            vxBeginSQL(&q, mt->db, "insert into aa (a,n,f) values ('%Q','%Q',%u) returning i;",
                       title.c_str(), artist.c_str(), f),
            0);
        EXPECT_EQ(vxStepSQL(&q), 1);
        int64_t id = q.i64(0);
        vxStepSQL(&q);
        return id;
    }
    int64_t flags(int64_t id) {
        int64_t f = -1;
        doSqlCount(mt->db, &f, "select f from aa where i=%Ld;", id);
        return f;
    }
    // The album's picture lives as m.jpg in the volume's tdb directory under the album id.
    std::string art(int64_t id) { return mkTFile(mt->tdbDir, static_cast<uint64_t>(id), "m.jpg"); }
    // Converts the fixture JPEG with ffmpeg, so a PNG answer has a real picture behind it.
    std::string png() {
        std::string out = dir + "/cover.png";
        auto r = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", cover, out});
        EXPECT_TRUE(r.ok()) << r.output;
        return out;
    }

    std::string dir, cover;
    uint32_t startTime = 0;
    VXMountRef mt;
    FakeService service;
};

TEST_F(AlbumArtPass, EachAnswerMovesTheAlbumToItsState) {
    std::string notPicture = dir + "/notes.txt";
    std::ofstream(notPicture) << "no picture here";
    service.pictures = {{"https://pics.test/c.jpg", cover},
                        {"https://pics.test/c.png?s=1", png()},
                        {"http://pics.test/plain.jpg", cover},
                        {"https://pics.test/notes.jpg", notPicture}};
    service.pictureErrors = {{"https://refusing.test/c.jpg", VXHttpError::Unreachable},
                             {"https://pics.test/huge.jpg", VXHttpError::TooLarge}};
    // As the expectations read, the low four bits say what is known (1 embedded, 3 found, 15 not
    // found) and the high four count failed look-ups: 0 goes to 0x10 and 0x30 to 0x40, while 0xF0
    // is never asked again.
    struct Case {
        const char* title;
        uint32_t f;          // before
        const char* answer;  // nullptr: the look-up fails with status 500
        int64_t after;
        bool art;
    } cases[] = {
        {"jpeg", 0, "https://pics.test/c.jpg  \r\n", 3, true},
        {"png", 0, "https://pics.test/c.png?s=1", 3, true},
        {"plain http", 0, "http://pics.test/plain.jpg\n", 3, true},
        {"not found", 0, "not found\r\n", 15, false},
        {"garbage", 0, "<html>Service Unavailable</html>", 16, false},
        {"not a picture", 0, "https://pics.test/notes.jpg", 16, false},
        {"picture refused", 0, "https://refusing.test/c.jpg", 16, false},
        {"picture too large", 0, "https://pics.test/huge.jpg", 16, false},
        {"other scheme", 0, "ftp://pics.test/c.jpg", 16, false},
        {"blank in the address", 0, "https://pics.test/c d.jpg", 16, false},
        {"earlier failures", 0x30, "garbage", 0x40, false},
        {"empty answer", 0, "  \r\n", 0, false},
        {"service error", 0, nullptr, 0, false},
        {"embedded art", 1, "not found", 1, false},
        {"given up", 0xF0, "not found", 0xF0, false},
    };
    std::map<std::string, int64_t> ids;
    std::set<std::string> expectAsked;
    for (const Case& c : cases) {
        ids[c.title] = album("Aster Vale", c.title, c.f);
        if (c.answer)
            service.answers[c.title] = c.answer;
        else
            service.answerErrors[c.title] = VXHttpError::Status;
        // An album is expected to be asked only with nothing known and fewer than 15 failures. For
        // example, f=1 and f=0xF0 are skipped, while f=0x30 is asked.
        if ((c.f & 15) == 0 && (c.f & 0xF0) != 0xF0) expectAsked.insert(c.title);
    }
    // The byte 0xE9 is not valid UTF-8. Its title repeats "jpeg", so a request for it would not
    // change the set; only the size check and its unchanged flags catch one.
    int64_t latin1 = album("Caf\xe9 Trio", "jpeg", 0);  // not UTF-8: never sent

    updateAlbumArt(mt.get());

    EXPECT_EQ(std::set<std::string>(service.asked.begin(), service.asked.end()), expectAsked);
    // Equal sizes show that each album was asked exactly once.
    EXPECT_EQ(service.asked.size(), expectAsked.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // flags reads the row back from aa after the pass.
        EXPECT_EQ(flags(ids[c.title]), c.after);
        // Always a JPEG in the album thumbnail box, whatever came.
        EXPECT_EQ(jpegSize(art(ids[c.title])), c.art ? "210,210" : "");
    }
    EXPECT_EQ(flags(latin1), 0);
    // A PNG answer must have been downloaded to a target whose name ends in "a.png".
    bool pngNamed = false;
    for (const auto& d : service.downloads)
        pngNamed |= d.size() > 5 && d.substr(d.size() - 5) == "a.png";
    EXPECT_TRUE(pngNamed);
    // No file starting "aa" may stay in the tdb directory once the pass ends.
    for (const auto& e : fs::directory_iterator(dir + "/lib/.tdb"))
        EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().rfind("aa", 0) == 0)
            << e.path();
    // A finished pass records its time in the mount setting "a" and in the album-art change time,
    // and re-arms the timer for the next look.
    EXPECT_GE(vxMntGetCfgUInt32(mt.get(), "a"), startTime);
    EXPECT_GE(albumArtModTime(), startTime);
    EXPECT_TRUE(ptimerArmed(mt->ptimer));
}

TEST_F(AlbumArtPass, NotFoundIsAskedOnceAndFailuresUntilTheFifteenth) {
    int64_t nf = album("Aster Vale", "none there");
    int64_t bad = album("Aster Vale", "always garbage");
    service.answers = {{"none there", "not found"}, {"always garbage", "?"}};
    // Seventeen passes leave two to spare: "not found" is asked once and stays 15, while the
    // garbage answer is asked 15 times, reaches 0xF0 and is then left alone.
    for (int pass = 0; pass < 17; ++pass) updateAlbumArt(mt.get());
    EXPECT_EQ(std::count(service.asked.begin(), service.asked.end(), "none there"), 1);
    EXPECT_EQ(std::count(service.asked.begin(), service.asked.end(), "always garbage"), 15);
    EXPECT_EQ(flags(nf), 15);
    EXPECT_EQ(flags(bad), 0xF0);
}

TEST_F(AlbumArtPass, AServiceThatCannotBeReachedEndsThePassWithAlbumsUntouched) {
    // The loop replaces answerErrors and empties both asked and aa, so each error starts from
    // three fresh albums.
    for (VXHttpError e : {VXHttpError::Unreachable, VXHttpError::TimedOut}) {
        SCOPED_TRACE(vxHttpErrorName(e));
        service.asked.clear();
        doSqlExec(mt->db, "delete from aa;");
        std::vector<int64_t> ids = {album("A", "one"), album("A", "two"), album("A", "three")};
        service.answerErrors = {{"one", e}, {"two", e}, {"three", e}};
        updateAlbumArt(mt.get());
        // The first unreachable or timed-out request ends the pass, so the other two albums are
        // never asked and all flags stay 0.
        EXPECT_EQ(service.asked.size(), 1u);
        for (int64_t id : ids) EXPECT_EQ(flags(id), 0);
        EXPECT_TRUE(ptimerArmed(mt->ptimer));
    }
}

TEST_F(AlbumArtPass, WithoutAServiceOrBeforeTheConnectionSettlesNothingIsAsked) {
    int64_t id = album("Aster Vale", "jpeg");
    service.answers["jpeg"] = "not found";
    struct Case {
        const char* host;
        uint32_t mudps;
    } cases[] = {{"", 65535}, {"art.test:8443", 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        pcfgVal("myAlbumArtServer")->setText(c.host);
        vxSetsMUDPs(c.mudps);
        // Disabling the timer first means the armed check below proves the call re-armed it.
        ptimerDisable(mt->ptimer);
        updateAlbumArt(mt.get());
        EXPECT_TRUE(service.asked.empty());
        EXPECT_EQ(flags(id), 0);
        EXPECT_EQ(vxMntGetCfgUInt32(mt.get(), "a"), 0u);  // no pass happened
        EXPECT_TRUE(ptimerArmed(mt->ptimer));             // and the timer looks again
    }
}

TEST_F(AlbumArtPass, AVolumeShuttingDownStopsThePassWithoutRecordingIt) {
    album("A", "one");
    album("A", "two");
    service.answers = {{"one", "not found"}, {"two", "not found"}};
    // Shutdown is raised during the first request, so the second album is never asked and the pass
    // time stays unset.
    service.onAsk = [this] { mt->shutdown = 1; };
    updateAlbumArt(mt.get());
    EXPECT_EQ(service.asked.size(), 1u);
    EXPECT_EQ(vxMntGetCfgUInt32(mt.get(), "a"), 0u);
}

TEST(AlbumArtRequest, SignsTheTextAsItIsAndEncodesTheAddress) {
    // Slash, ampersand, plus, equals, percent, question mark, hash and a two-byte UTF-8 letter all
    // need encoding in a query.
    const std::string artist = "AC/DC & Zo\xc3\xab", album = "Rock + Roll = 100% ?#";
    EXPECT_EQ(albumArtSignedText(artist, album),
              "/artpath.php?artist=" + artist + "&album=" + album);
    std::string url = albumArtRequestUrl("art.test:8443", artist, album, kKey);
    // Spaces become '+' and reserved or non-ASCII bytes become %XX, for example '/' becomes %2F
    // and the two UTF-8 bytes become %C3%AB.
    EXPECT_EQ(url.rfind("https://art.test:8443/artpath.php?artist=AC%2FDC+%26+Zo%C3%AB&album=", 0),
              0u)
        << url;
    EXPECT_EQ(url.find_first_of(" #", 0), std::string::npos) << url;
    auto q = queryOf(url);
    // Exactly artist, album and sig; decoding gives back the raw names, and the signature is 32
    // characters.
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q["artist"], artist);
    EXPECT_EQ(q["album"], album);
    EXPECT_EQ(q["sig"], vxMD5Sig(albumArtSignedText(artist, album), kKey));
    EXPECT_EQ(q["sig"].size(), 32u);
}

TEST(ArtAnswer, ReadsTheServiceAnswer) {
    struct Case {
        std::string body;
        ArtAnswer::Kind kind;
        std::string url;
        bool png;
    } cases[] = {
        {"https://a.test/x.jpg", ArtAnswer::Picture, "https://a.test/x.jpg", false},
        {"http://a.test/x.PNG?size=big \t\r\n", ArtAnswer::Picture, "http://a.test/x.PNG?size=big",
         false},
        {"https://a.test/x.png", ArtAnswer::Picture, "https://a.test/x.png", true},
        {"https://a.test:8443", ArtAnswer::Picture, "https://a.test:8443", false},
        {"not found", ArtAnswer::NotFound, "", false},
        {"not found: no such album\n", ArtAnswer::NotFound, "", false},
        {"", ArtAnswer::Nothing, "", false},
        {" \r\n\t", ArtAnswer::Nothing, "", false},
        {"Not Found", ArtAnswer::Malformed, "", false},
        {" https://a.test/x.jpg", ArtAnswer::Malformed, "", false},  // only trailing blanks go
        {"HTTPS://a.test/x.jpg", ArtAnswer::Malformed, "", false},
        {"https:/a.test/x.jpg", ArtAnswer::Malformed, "", false},
        {"httpx://a.test/x.jpg", ArtAnswer::Malformed, "", false},
        {"https:///x.jpg", ArtAnswer::Malformed, "", false},
        {"https://", ArtAnswer::Malformed, "", false},
        {"https://a.test/x.jpg\nhttps://b.test/y.jpg", ArtAnswer::Malformed, "", false},
        {"https://a.test/caf\xc3\xa9.jpg", ArtAnswer::Malformed, "", false},
        {std::string("https://a.test/x\0.jpg", 21), ArtAnswer::Malformed, "", false},
        {"https://a.test/" + std::string(1010, 'x'), ArtAnswer::Malformed, "", false},
        {"file:///etc/passwd", ArtAnswer::Malformed, "", false},
        {"<html><body>502 Bad Gateway</body></html>", ArtAnswer::Malformed, "", false},
    };
    for (const Case& c : cases) {
        ArtAnswer a = parseArtAnswer(c.body);
        EXPECT_EQ(a.kind, c.kind) << testing::PrintToString(c.body);
        EXPECT_EQ(a.url, c.url) << testing::PrintToString(c.body);
        EXPECT_EQ(a.png, c.png) << testing::PrintToString(c.body);
    }
}

}  // namespace
