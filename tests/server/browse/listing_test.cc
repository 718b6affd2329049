// The browsing commands in process over a scratch volume whose rows the
// tests write: folder listings and trees, item look-ups, the paged volume
// listing, rotation, and the refusals of bad input.
#include <sqlite3.h>

#include <set>

#include "browse_fixture.h"
#include "change_times.h"
#include "item_record.h"

namespace {

// Drives the browsing commands, through the fixture's run and json helpers, over a small indexed
// tree that ListingTest::SetUp writes. The tree holds a music folder with a song, a subfolder with
// a second song, a row whose name has a control byte, a photos folder and the root row. Most tests
// check the parsed reply, and paths returns the f member of each record in a reply's f array, in
// order. A few tests call dojls and dojfi directly on a bare request.
std::vector<std::string> paths(const Json::Value& reply) {
    std::vector<std::string> out;
    for (const auto& r : reply["f"]) out.push_back(r["f"].asString());
    return out;
}
using Paths = std::vector<std::string>;

class ListingTest : public BrowseTest {
protected:
    void SetUp() override {
        BrowseTest::SetUp();
        music = addFile("music", 'd');
        song = addFile("music/a.mp3", 'a');
        sub = addFile("music/sub", 'd');
        deep = addFile("music/sub/b.mp3", 'a');
        // Its control byte keeps it out of the jls listing, while the folder page that dojls
        // writes still returns it.
        addFile("music/bad\x01name.mp3", 'a');
        // This file exists on disk only and has no row, so no listing names it.
        std::ofstream(dir + "/vol/music/not indexed.txt") << "x";
        std::filesystem::create_directories(dir + "/vol/music/raw");  // a folder without a row
        photos = addFile("photos", 'd');
        // The root row has an empty f and class d. Its id lists the top level, and it heads every
        // breadcrumb.
        root = addRow("f,c", "'','d'");
    }
    std::string vq() const { return "v=" + std::to_string(vol); }
    int64_t music = 0, song = 0, sub = 0, deep = 0, photos = 0, root = 0;
};

// l=1 lists the same as no depth, and l=2 adds the grandchild. A folder id needs no v, and any
// extension on it is ignored.
TEST_F(ListingTest, FolderListingByPathOrIdAndDepth) {
    struct Case {
        std::string query;
        Paths listed;
    } cases[] = {
        {vq() + "&f=music", {"music/a.mp3", "music/sub"}},
        {vq() + "&f=music&l=1", {"music/a.mp3", "music/sub"}},
        {vq() + "&f=music&l=2", {"music/a.mp3", "music/sub", "music/sub/b.mp3"}},
        {vq() + "&f=/music/./", {"music/a.mp3", "music/sub"}},
        {vq(), {"music", "photos"}},
        {"f=" + id('d', music), {"music/a.mp3", "music/sub"}},
        {"v=0&f=" + id('d', sub, ".x"), {"music/sub/b.mp3"}},
        {"f=" + id('d', root), {"music", "photos"}},
        {vq() + "&f=music/a.mp3", {}},  // not a folder: nothing to list
    };
    for (const auto& c : cases) {
        Json::Value r = json("jls", c.query);
        EXPECT_EQ(r["s"].asInt(), 0) << c.query;
        EXPECT_EQ(paths(r), c.listed) << c.query;
        EXPECT_TRUE(r["t"].isInt64()) << c.query;
    }
    // Detail 0 is the brief record; detail 2 carries properties.
    Json::Value brief = json("jls", vq() + "&f=music/sub&d=0");
    // The brief record has three members: f, v and i.
    EXPECT_EQ(brief["f"][0].size(), 3u);
    EXPECT_EQ(brief["f"][0]["i"].asString(), id('f', deep, ".mp3"));
    EXPECT_TRUE(json("jls", vq() + "&f=music/sub&d=2")["f"][0].isMember("p"));
}

TEST_F(ListingTest, PathsThatLeaveTheVolumeAreRefused) {
    // Any .. is refused with -19 by both commands, even when decoded twice from %252e, when behind
    // an encoded backslash, or inside a name as in a..b.
    for (const char* f : {"..", "music/../photos", "music/%2e%2e/photos", "music/%252e%252e/photos",
                          "music%5C..%5Cphotos", "a..b"}) {
        std::string query = vq() + "&f=" + f;
        EXPECT_EQ(run("jls", query), "{\"s\":-19,\"m\":\"Operation not allowed\"}\n") << f;
        EXPECT_EQ(run("jlt", query), "{\"s\":-19,\"m\":\"Operation not allowed\"}\n") << f;
    }
}

TEST_F(ListingTest, AFolderThatBecameALinkOutOfTheVolumeIsNotWalked) {
    // Indexed while it was a folder, then replaced by a link to elsewhere,
    // where a file of the same name sits.
    int64_t away = addFile("music/away", 'd');
    addFile("music/away/secret.mp3", 'a');
    std::filesystem::rename(dir + "/vol/music/away", dir + "/outside");
    std::filesystem::create_directory_symlink(dir + "/outside", dir + "/vol/music/away");
    std::filesystem::create_directory_symlink(dir + "/vol/music/sub", dir + "/vol/inside");

    const std::string refused = "{\"s\":-19,\"m\":\"Operation not allowed\"}\n";
    // By path the link is refused. By id the row is found, but nothing behind the link is listed
    // by either command.
    EXPECT_EQ(run("jls", vq() + "&f=music/away"), refused);
    EXPECT_EQ(run("jlt", vq() + "&f=music/away"), refused);
    EXPECT_EQ(paths(json("jls", "f=" + id('d', away))), Paths{});
    EXPECT_EQ(json("jlt", "f=" + id('d', away))["f"].size(), 0u);
    HTTPREQ req;
    VXPKT mp;
    req.mp = &mp;
    // Called directly, dojls must not write the name of the file outside the volume either.
    dojls(&req, id('d', away).c_str(), 1);
    EXPECT_EQ(mp.data.find("secret"), std::string::npos) << mp.data;
    // A link that stays inside is walked (its entries have no rows of their own).
    EXPECT_EQ(json("jls", vq() + "&f=inside")["s"].asInt(), 0);
}

TEST_F(ListingTest, FolderPageKeepsRowsThatListingsLeaveOut) {
    HTTPREQ req;
    VXPKT mp;
    req.mp = &mp;
    dojls(&req, id('d', music).c_str(), 1);
    // dojls writes no final newline, so one is added before parse.
    mp.data += '\n';
    Json::Value page;
    ASSERT_TRUE(parse(mp.data, &page)) << mp.data;
    EXPECT_EQ(paths(page), (Paths{"music/a.mp3", "music/bad\x01name.mp3", "music/sub"}));
    mp.clear();
    dojls(&req, id('d', song).c_str(), 1);  // a file's row is no folder
    EXPECT_EQ(mp.data, "{\"s\":-8,\"m\":\"File not found\"}");
}

TEST_F(ListingTest, TreeListsSubfoldersToTheDepthThenSaysWhetherMoreExist) {
    const std::string d = id('d', addFile("music/sub/deeper", 'd'));
    std::filesystem::create_directories(dir + "/vol/music/sub/deeper/unindexed");
    auto tree = [&](const std::string& query) {
        Json::Value r = json("jlt", query);
        EXPECT_EQ(r["s"].asInt(), 0) << query;
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        return Json::writeString(w, r["f"]);
    };
    const std::string m = id('d', music), s = id('d', sub);
    // From the root the tree goes two levels deep. music/sub sits at the last level and has a
    // subfolder, so its s is true instead of a list, while photos has none and gets [].
    EXPECT_EQ(tree(vq()), "[{\"f\":\"music\",\"i\":\"" + m + "\",\"s\":[{\"f\":\"music/sub\",\"i\":\"" + s +
                              "\",\"s\":true}]},{\"f\":\"photos\",\"i\":\"" + id('d', photos) + "\",\"s\":[]}]");
    EXPECT_EQ(tree(vq() + "&f=music&l=1"), "[{\"f\":\"music/sub\",\"i\":\"" + s +
                                               "\",\"s\":[{\"f\":\"music/sub/deeper\",\"i\":\"" + d +
                                               "\",\"s\":true}]}]");  // true: an unindexed folder
    EXPECT_EQ(tree(vq() + "&f=photos"), "[]");
    // Depth 0 counts as 1: deeper is listed at level 0, so its own subfolders
    // are walked, and the one it has carries no row.
    EXPECT_EQ(tree("f=" + s + "&l=0"), "[{\"f\":\"music/sub/deeper\",\"i\":\"" + d + "\",\"s\":[]}]");
}

TEST_F(ListingTest, ItemsByIdSkipBadOnesAndWriteTheStoredExtension) {
    // Of these eleven ids only three name items: the song with its extension, deep without one,
    // and the music folder. The rest are skipped: a non-id, volume 0, an unreadable row, kind a, a
    // missing row, an extension over thirty-one characters, an empty entry and an unmounted
    // volume.
    std::string ids = id('f', song, ".mp3") + "," + id('f', deep) + ",bogus,.f0x1,.fzz," + id('a', 1) + "," +
                      id('f', 999) + "," + id('f', song, ".mp3-and-more-than-thirty-one-chars") + ",," +
                      id('d', music) + ",.f" + std::to_string(vol + 1) + "x1";
    Json::Value r = json("jfi", "d=1&f=" + ids);
    ASSERT_EQ(r["f"].size(), 3u) << r;
    EXPECT_EQ(r["f"][0]["i"].asString(), id('f', song, ".mp3"));
    // deep was asked for without an extension, yet its id comes back with the stored .mp3.
    EXPECT_EQ(r["f"][1]["i"].asString(), id('f', deep, ".mp3"));
    EXPECT_EQ(r["f"][2]["i"].asString(), id('d', music));
    EXPECT_EQ(json("jfi", "f=bogus")["f"].size(), 0u);

    struct Case {
        std::string id;
        std::string reply;  // a prefix of it
    } cases[] = {
        {".x1x1", "{\"s\":-36,"}, {".fzz", "{\"s\":-36,"}, {".f1", "{\"s\":-36,"}, {".f0x1", "{\"s\":-36,"},
        {".f" + std::to_string(vol + 1) + "x1", "{\"s\":-6,"}, {id('f', 999), "{\"s\":-8,"},
        {id('f', song), "{\"s\":0,\"f\":[{\"f\":\"music/a.mp3\""},
    };
    // Alone, each bad id gets its own code: -36 for an id that doesn't parse, -6 for an unmounted
    // volume and -8 for a missing row.
    for (const auto& c : cases) {
        HTTPREQ req;
        VXPKT mp;
        req.mp = &mp;
        dojfi(&req, c.id.c_str());
        EXPECT_EQ(mp.data.substr(0, c.reply.size()), c.reply) << c.id << ": " << mp.data;
    }
}

TEST_F(ListingTest, LookupsFollowAVolumeMountedAgain) {
    // Look-ups keep their statement per thread and volume: after the folder
    // is unmounted and mounted again they must read the new database.
    EXPECT_EQ(json("jfi", "d=2&f=" + id('f', song))["f"][0]["f"].asString(), "music/a.mp3");
    EXPECT_EQ(json("jfi", "d=1&f=" + id('f', song))["f"][0]["f"].asString(), "music/a.mp3");
    std::string mountPoint = mt->mntPt;
    mt.reset();
    ASSERT_TRUE(deleteVXMount(mountPoint));
    // Once the volume is unmounted the id names nothing, so the f array is empty.
    EXPECT_EQ(json("jfi", "d=1&f=" + id('f', song))["f"].size(), 0u);
    // Removing the volume's database folder makes the next mount start with an empty fi, so row 1
    // then names a different file.
    std::filesystem::remove_all(dir + "/vol/.tdb");
    PLSpace p;
    plParseQuery(&p, "m=" + dir + "/vol");
    bool existed = false;
    ASSERT_EQ(vxMountFolder(p, &vol, &existed), 0);
    mt = findVXMount(vol);
    ASSERT_TRUE(mt);
    int64_t other = addFile("other.mp3", 'a');
    ASSERT_EQ(other, 1);  // a fresh table: row 1 now names another file
    // Both details must read the new database; a statement kept from before the remount would
    // return the old file or nothing.
    for (const char* d : {"1", "2"}) {
        Json::Value r = json("jfi", std::string("d=") + d + "&f=" + id('f', other));
        ASSERT_EQ(r["f"].size(), 1u) << d;
        EXPECT_EQ(r["f"][0]["f"].asString(), "other.mp3") << d;
    }
}

TEST_F(ListingTest, BreadcrumbNamesTheVolumeAndEveryIndexedParent) {
    Json::Value r = json("jdi", "f=" + id('f', deep, ".mp3"));
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    // Only the root entry carries m, the display name given in SetUp. The item itself is not part
    // of its own breadcrumb.
    EXPECT_EQ(Json::writeString(w, r["p"]), "[{\"i\":\"" + id('d', root) + "\",\"m\":\"Holidays\",\"p\":\"\"},{\"i\":\"" +
                                                id('d', music) + "\",\"p\":\"music\"},{\"i\":\"" + id('d', sub) +
                                                "\",\"p\":\"music/sub\"}]");
    // A top-level folder's breadcrumb holds only the root.
    EXPECT_EQ(json("jdi", "f=" + id('d', music))["p"].size(), 1u);
}

TEST_F(ListingTest, ItemByPathNormalisesSeparators) {
    struct Case {
        std::string f;
        int64_t row;
    } cases[] = {{"music/sub", sub}, {"music\\sub\\", sub}, {"music/sub/", sub}, {"music/a.mp3", song}, {"", root}};
    // Backslashes and a trailing separator still find the row, and an empty f finds the root. The
    // reply id has no extension.
    for (const auto& c : cases)
        EXPECT_EQ(run("jrfi", vq() + "&f=" + c.f), "{\"s\":0,\"f\":\"" + id('f', c.row) + "\"}\n") << c.f;
}

TEST_F(ListingTest, VolumeListingPagesAndBindsTheClass) {
    // With the seven SetUp rows this makes 30 rows, 25 of them audio.
    for (int n = 0; n < 22; ++n) addRow("f,c", "'t" + std::to_string(n) + ".mp3','a'");
    addRow("f,c", "'x.mkv','v'");
    // 25 audio rows: a.mp3, b.mp3, the bad name and the 22 above.
    struct Case {
        std::string query;
        std::string pages;
        unsigned count;
    } cases[] = {
        {"pp=10&c=a", "3", 10}, {"pp=10&p=2&c=a", "3", 5}, {"pp=10&p=3&c=a", "3", 0},
        {"c=a", "1", 25},       {"c=also", "1", 25},       {"", "1", 30},
        {"pp=10&c='", "0", 0},  {"c=' or 1=1 or c='", "1", 0}, {"pp=7", "5", 7},
    };
    // p counts from 0: with pp=10, page 2 holds the last 5 audio rows and page 3 holds none.
    // Without pp, every match comes on one page. c=also counts the same as c=a, and ' or 1=1 or
    // c=' matches no row rather than every row. pp=7 gives 5 pages for 30 rows.
    for (const auto& c : cases) {
        Json::Value r = json("jlv", vq() + "&" + c.query);
        EXPECT_EQ(r["p"].asString(), c.pages) << c.query;
        EXPECT_EQ(r["c"].asUInt(), c.count) << c.query;
        EXPECT_EQ(r["f"].size(), c.count) << c.query;
    }
    // Pages follow the table's order without gaps or repeats.
    std::set<std::string> seen;
    for (int p = 0; p < 4; ++p) {
        Json::Value page = json("jlv", vq() + "&pp=8&p=" + std::to_string(p));
        for (const auto& rec : page["f"]) seen.insert(rec["i"].asString());
    }
    EXPECT_EQ(seen.size(), 30u);
}

TEST_F(ListingTest, VolumeListingWaitsForABusyDatabase) {
    // A writer holds readers back only in rollback-journal mode, which a
    // database keeps on a network file system; with the log they read on.
    ASSERT_EQ(doSqlExec(mt->db, "pragma journal_mode=delete;"), 0);
    // A second connection takes the exclusive lock, so the listing's reads fail as busy.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((std::string(mt->tdbDir) + "/.tdb/ls").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
    // With no timeout, each busy read goes straight to the wait hook. The hook commits on its
    // second call, so the listing must retry past two waits.
    sqlite3_busy_timeout(mt->db, 0);
    int waits = 0;
    setListingBusyWait([&] {
        if (++waits == 2) sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr);
    });
    Json::Value r = json("jlv", vq());
    // The hook and timeout are restored before the checks, so later tests see the defaults.
    setListingBusyWait(nullptr);
    sqlite3_busy_timeout(mt->db, kSqlBusyTimeoutMs);
    sqlite3_close(other);
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(r["c"].asUInt(), 7u);
}

TEST_F(ListingTest, RotationWritesTheVolumeAndTheCombinedTable) {
    // Both tables start with flags 0x10000 and rotation 3, so each case shows what is kept and
    // what is replaced.
    doSqlExec(mt->db, "update fi set j=%d where i=%Ld;", 0x10000 | (3 << 21), song);
    doSqlExec(vxTMPDB, "update fi set j=%d where i=%Ld;", 0x10000 | (3 << 21), song);
    auto flags = [&](sqlite3* db, int64_t row) {
        int64_t j = -1;
        doSqlCount(db, &j, "select j from fi where i=%Ld and v=%u;", row, vol);
        return j;
    };
    uint32_t before = imageModTime();
    struct Case {
        const char* o;
        int64_t j;
    } cases[] = {{"1", 0x10000 | (1 << 21)}, {"7", 0x10000},      {"3", 0x10000 | (3 << 21)},
                 {"", 0x10000},               {"2", 0x10000 | (2 << 21)}, {"4294967297", 0x10000}};
    // o from 1 to 3 is stored at bit 21 with 0x10000 kept, while 7, an empty o and 4294967297
    // clear the rotation. Bad ids and folder ids in the list still leave a reply of status 0.
    for (const auto& c : cases) {
        EXPECT_EQ(run("jor", "o=" + std::string(c.o) + "&f=bogus," + id('d', music) + "," + id('f', song, ".mp3")),
                  "{\"s\":0}\n");
        EXPECT_EQ(flags(mt->db, song), c.j) << c.o;
        EXPECT_EQ(flags(vxTMPDB, song), c.j) << c.o;
    }
    EXPECT_EQ(flags(mt->db, music), 0);  // folder ids are not rotated
    // Rotating sets the image change time, which must not go back and must be nonzero.
    EXPECT_GE(imageModTime(), before);
    EXPECT_GT(imageModTime(), 0u);
}

TEST_F(ListingTest, BadInputWritesOnlyTheErrorReply) {
    const std::string other = std::to_string(vol + 1);
    struct Case {
        const char* command;
        std::string query;
        int code;
    } cases[] = {
        {"jls", "", -20},
        {"jls", "v=" + other, -6},
        {"jls", "f=" + id('d', 999), -8},
        {"jls", "v=0&f=" + id('f', song), -8},
        {"jls", "l=1", -8},
        {"jlt", "", -20},
        {"jlt", "f=" + id('d', 999), -30},
        {"jlt", "v=" + other + "&f=music", -6},
        {"jlv", "", -20},
        {"jlv", "pp=1", -5},
        {"jlv", "v=" + other, -6},
        {"jfi", "", -20},
        {"jfi", "d=1", -20},
        {"jdi", "", -20},
        {"jdi", "f=abc", -20},
        {"jdi", "f=.f1", -36},
        {"jdi", "f=.f" + other + "x1", -6},
        {"jdi", "f=" + id('f', 999), -8},
        {"jrfi", "", -20},
        {"jrfi", vq(), -20},
        {"jrfi", "f=music", -20},
        {"jrfi", "v=" + other + "&f=music", -6},
        {"jrfi", vq() + "&f=nothing/here", -8},
        {"jor", "", -20},
        {"jor", "o=1", -20},
    };
    // Each reply must be exactly the error record, with jerrStr's message and a newline, and
    // nothing written before it.
    for (const auto& c : cases) {
        std::string reply = run(c.command, c.query);
        EXPECT_EQ(reply, "{\"s\":" + std::to_string(c.code) + ",\"m\":\"" + jerrStr(c.code) + "\"}\n")
            << c.command << "?" << c.query;
    }
}

}  // namespace
