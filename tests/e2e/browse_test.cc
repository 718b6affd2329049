// Browsing end to end: the real server indexes a copy of the fixture library,
// then its listings, look-ups and records are checked against the folders
// on disk and the rows the indexer stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr auto enc = queryEncode;

// The member names of every object two levels down ({"f":[{...},...]}), in
// the order the reply writes them: the JSON reader keeps no order.
std::vector<std::vector<std::string>> recordKeys(const std::string& body) {
    // Member names are found by scanning the raw text and counting every brace and bracket. The
    // outer object is depth 1, the "f" array depth 2, and each record depth 3. Every opening that
    // reaches depth 3 starts a new list. A nested object such as "p" goes to depth 4, so its
    // members are left out. For {"s":0,"f":[{"f":"a","p":{"p1":"x"}}]} the result is [["f","p"]].
    std::vector<std::vector<std::string>> records;
    int depth = 0;
    for (size_t k = 0; k < body.size(); ++k) {
        char c = body[k];
        if (c == '"') {
            size_t end = k + 1;
            while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
            // Values are strings too, but they are followed by ',' or '}'. Only a string followed
            // by ':' is a member name.
            size_t next = body.find_first_not_of(" \n", end + 1);
            if (depth == 3 && next != std::string::npos && body[next] == ':')
                records.back().push_back(body.substr(k + 1, end - k - 1));
            // Scanning resumes after the closing quote, so braces or brackets inside strings never
            // change the depth.
            k = end;
        } else if (c == '{' || c == '[') {
            // records.back() in the branch above is valid because names are only taken at depth 3,
            // which this line has already entered.
            if (++depth == 3) records.emplace_back();
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return records;
}

std::vector<std::string> paths(const Json::Value& reply, const char* member = "f") {
    std::vector<std::string> out;
    // A record without `member` contributes "" rather than being skipped, so the list keeps one
    // entry per record.
    for (const auto& r : reply["f"]) out.push_back(r[member].asString());
    return out;
}
using Strings = std::vector<std::string>;

// A row of a volume's fi as the indexer stored it: every column as text, and
// whether it was NULL.
struct StoredRow {
    std::vector<std::pair<std::string, std::string>> columns;  // table order
    std::set<std::string> nulls;
    std::string operator[](const std::string& name) const {
        // Linear search by column name. A missing column and a NULL one both give "", and `nulls`
        // tells them apart.
        for (const auto& [n, v] : columns)
            if (n == name) return v;
        return "";
    }
    // The "0" prefix lets an empty value (NULL or a missing column) parse as 0 instead of making
    // stoll throw. "12" becomes "012", which is still 12.
    int64_t num(const std::string& name) const { return std::stoll("0" + (*this)[name]); }
};

std::vector<StoredRow> storedRows(const std::string& dbPath, const std::string& sql) {
    std::vector<StoredRow> rows;
    sqlite3* db = nullptr;
    // The database is opened read-only while the server keeps it. If opening or preparing fails,
    // the result is simply an empty list.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                StoredRow r;
                for (int k = 0; k < sqlite3_column_count(st); ++k) {
                    // sqlite3_column_text returns null for SQL NULL. The text is then stored as ""
                    // and the column name goes into `nulls`. Names come from the statement, so
                    // "select i,f" yields columns "i" and "f".
                    const unsigned char* t = sqlite3_column_text(st, k);
                    r.columns.emplace_back(sqlite3_column_name(st, k), t ? reinterpret_cast<const char*>(t) : "");
                    if (!t) r.nulls.insert(sqlite3_column_name(st, k));
                }
                rows.push_back(std::move(r));
            }
        }
        // The statement is finalized and the handle closed even on failure. SQLite accepts a null
        // statement here and may hand back a handle from a failed open.
        sqlite3_finalize(st);
    }
    // Closing whether or not the open succeeded releases any handle SQLite allocated.
    sqlite3_close(db);
    return rows;
}

// A line-fed test console: lines written after start reach the running
// server, whose answers land in its console output.
class ConsolePipe {
public:
    // The FIFO is created in the test's work folder. The mkfifo result is not checked; ok()
    // reports whether the following open succeeded.
    explicit ConsolePipe(const std::string& dir) : path_(dir + "/console.in") {
        ::mkfifo(path_.c_str(), 0600);
        // Held for reading and writing, so neither side's open waits for the other.
        fd_ = ::open(path_.c_str(), O_RDWR);
    }
    ~ConsolePipe() { close(); }
    bool ok() const { return fd_ >= 0; }
    // One write per line, newline appended. A short write fails the test.
    void send(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(::write(fd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // End of input: the console stops reading.
    void close() {
        // Resetting to -1 makes a second call, such as the one in the destructor, do nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

class BrowseE2E : public ::testing::Test {
protected:
    // Each test gets its own server and folder, named after the test, and a fresh copy of the
    // fixtures. Rows and ids therefore never carry over between tests.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        s = std::make_unique<ServerUnderTest>(std::string("browse_") + info->name(), "vxSessionTTL 0\n");
        lib = s->workDir() + "/lib";
        fs::create_directories(lib);
        for (const char* f : {"music", "video", "photos", "odd names", "subs"}) {
            // cp -rp keeps modes and timestamps, so sizes and times in the fixture copy match what
            // the indexer reads from disk.
            auto r = os::runProcess({"cp", "-rp", std::string(BRENLA_FIXTURE_DIR) + "/" + f, lib + "/"});
            ASSERT_TRUE(r.ok()) << r.output;
        }
    }
    void TearDown() override {
        // The server is shut down after every test, including failed ones.
        if (s) s->shutdown();
    }

    // Starts the server and mounts `folder` under the volume name; waits for
    // its first indexing to end. The volume number.
    uint32_t mount(const std::string& folder, const std::string& name) {
        // The folder and name are query-encoded because both may contain spaces and other special
        // characters, as "Family Library" does.
        Json::Value v = reply("/jmnt?m=" + enc(folder) + "&vname=" + enc(name));
        EXPECT_EQ(v["s"].asInt(), 0) << v;
        // Waiting for the "index,end,<folder>," log line means later listings and database reads
        // see a fully indexed volume.
        EXPECT_TRUE(s->waitForLog("index,end," + folder + ",")) << s->log();
        // Yields 0 when the reply has no "v". startAndMount rejects that.
        return v["v"].asUInt();
    }
    void startAndMount(const std::vector<std::string>& console = {}) {
        ASSERT_TRUE(s->start(console));
        vol = mount(lib, "Family Library");
        ASSERT_GT(vol, 0u);
    }

    std::string raw(const std::string& target) {
        HttpReply r = s->get(target);
        EXPECT_EQ(r.status, 200) << target;
        return r.body;
    }
    Json::Value reply(const std::string& target) {
        std::string body = raw(target);
        Json::Value v;
        EXPECT_TRUE(parseReply(body, &v)) << target << ": " << body;
        return v;
    }
    // The query parameter selecting this test's volume, such as "v=1" for volume 1.
    std::string v() const { return "v=" + std::to_string(vol); }
    // The indexer's database for the library: the file that storedRows and row read.
    std::string db() const { return lib + "/.tdb/ls"; }

    // The row of a stored path, and its ids.
    StoredRow row(const std::string& path) {
        // Single quotes are doubled for the SQL literal. For example, "it's a" becomes it''s a
        // inside the quotes.
        std::string quoted;
        for (char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        auto rows = storedRows(db(), "select * from fi where f='" + quoted + "';");
        // Exactly one row must match. Otherwise an empty StoredRow is returned, whose num() gives
        // 0.
        EXPECT_EQ(rows.size(), 1u) << path;
        return rows.empty() ? StoredRow{} : rows[0];
    }
    std::string idOf(const std::string& path, char kind = 'f', bool withExt = false) {
        StoredRow r = row(path);
        // The id is ".", the kind letter, hexOf of the volume, "x", and hexOf of the row's i
        // column. With withExt, the row's e column is appended. That column holds the dot, as the
        // ".mp3" check in ItemLookupsByIdAndPath shows.
        return std::string(".") + kind + hexOf(vol) + "x" + hexOf(r.num("i")) + (withExt ? r["e"] : "");
    }

    std::unique_ptr<ServerUnderTest> s;
    std::string lib;
    // Set by startAndMount. It stays 0 in tests that mount their own folder.
    uint32_t vol = 0;
};

TEST_F(BrowseE2E, FolderListingsFollowTheDepthAndNeverLeaveTheVolume) {
    startAndMount();
    // Without l, a listing holds only the folder's direct children. With l=2 it also holds their
    // children, sorted as whole paths.
    const Strings depth1 = {"music/Harbour Songs", "music/Night Drives", "music/loose"};
    const Strings depth2 = {"music/Harbour Songs",
                            "music/Harbour Songs/01 Morning Light.mp3",
                            "music/Harbour Songs/02 Tide and Stone.mp3",
                            "music/Night Drives",
                            "music/Night Drives/01 Neon Avenue.m4a",
                            "music/Night Drives/02 Afterglow.flac",
                            "music/Night Drives/cover.jpg",
                            "music/loose",
                            "music/loose/Field Recording.wav",
                            "music/loose/Rain on Glass.ogg",
                            "music/loose/back cover first.mp3",
                            "music/loose/untagged.mp3"};
    // The folder id lets the same folder be listed without a volume parameter, or with v=0.
    const std::string music = idOf("music", 'd');
    struct Case {
        std::string target;
        Strings listed;
    } cases[] = {
        {"/jls?" + v() + "&f=music", depth1},
        {"/jls?" + v() + "&f=music&l=1&d=2", depth1},
        {"/jls?" + v() + "&f=music&l=2", depth2},
        {"/jls?" + v() + "&f=music/&l=2", depth2},
        {"/jls?f=" + music + "&l=2&d=0", depth2},
        {"/jls?v=0&f=" + music, depth1},
        {"/" + music, depth1},  // the folder page
        {"/jls?" + v(), {"music", "odd names", "photos", "subs", "video"}},
        {"/jls?" + v() + "&f=" + enc("odd names"),
         {"odd names/Café \"Olé\" l'été.mp3", "odd names/it's a \"clip\".mp4", "odd names/it's a \"clip\".srt",
          "odd names/rock + roll 100% & more.mp3", "odd names/Été à Zürich.jpg"}},
        {"/jls?" + v() + "&f=missing", {}},
    };
    // Every case must succeed with s 0, even the missing folder, which lists nothing. Each reply
    // must carry a 64-bit "t".
    for (const auto& c : cases) {
        Json::Value r = reply(c.target);
        EXPECT_EQ(r["s"].asInt(), 0) << c.target;
        EXPECT_EQ(paths(r), c.listed) << c.target;
        EXPECT_TRUE(r["t"].isInt64()) << c.target;
    }

    // ".." in any spelling is refused before anything is listed.
    for (const char* f : {"..", "music/../photos", "music%2F..%2Fphotos", "music/%2e%2e/photos", "music/%2E%2E",
                          "music/%252e%252e/photos", "..%2F..%2Fetc"}) {
        // The whole body is compared, so a refused path returns only the error. That includes
        // double-encoded spellings such as %252e.
        std::string body = raw("/jls?" + v() + "&f=" + f);
        EXPECT_EQ(body, "{\"s\":-19,\"m\":\"Operation not allowed\"}\n") << f;
    }
}

TEST_F(BrowseE2E, TreeListsSubfoldersThenSaysWhetherMoreExist) {
    startAndMount();
    // Compact output lets a whole tree be compared as one string, members in the order jsoncpp
    // writes them.
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    auto tree = [&](const std::string& query) {
        Json::Value r = reply("/jlt?" + query);
        EXPECT_EQ(r["s"].asInt(), 0) << query;
        return Json::writeString(w, r["f"]);
    };
    // The "s" of a node is either the list of its subfolders or, at the depth limit, true or false
    // for whether any exist.
    auto node = [&](const std::string& path, const std::string& below) {
        return "{\"f\":" + Json::writeString(w, Json::Value(path)) + ",\"i\":\"" + idOf(path, 'd') +
               "\",\"s\":" + below + "}";
    };
    // Depth 1 from the top: the folders with their own subfolders, and those
    // say whether they have more (Film has Subs).
    EXPECT_EQ(tree(v() + "&l=1"),
              "[" + node("music", "[" + node("music/Harbour Songs", "false") + "," +
                                      node("music/Night Drives", "false") + "," + node("music/loose", "false") + "]") +
                  "," + node("odd names", "[]") + "," +
                  node("photos", "[" + node("photos/2021", "false") + "," + node("photos/large", "false") + "," +
                                     node("photos/small", "false") + "]") +
                  "," + node("subs", "[]") + "," + node("video", "[" + node("video/Film", "true") + "]") + "]");
    // Starting from a folder id, the same depth counts from that folder. With l=1, Film lists
    // Subs, and Subs is at the limit.
    EXPECT_EQ(tree("f=" + idOf("video", 'd') + "&l=1"),
              "[" + node("video/Film", "[" + node("video/Film/Subs", "false") + "]") + "]");
    // One level deeper, Subs is expanded, and its list is empty.
    EXPECT_EQ(tree("f=" + idOf("video", 'd') + "&l=2"),
              "[" + node("video/Film", "[" + node("video/Film/Subs", "[]") + "]") + "]");
    // A folder without subfolders: an empty list.
    Json::Value empty = reply("/jlt?" + v() + "&f=subs&l=1");
    EXPECT_EQ(empty["f"], Json::Value(Json::arrayValue));
    // Besides the empty "f", the reply has exactly two other members.
    EXPECT_EQ(empty.size(), 3u);
    // A well-formed folder id without a row gets only the error body.
    EXPECT_EQ(raw("/jlt?f=.d" + hexOf(vol) + "x99999"), "{\"s\":-30,\"m\":\"Folder not found\"}\n");
}

TEST_F(BrowseE2E, ItemLookupsByIdAndPath) {
    startAndMount();
    const std::string song = "music/Harbour Songs/01 Morning Light.mp3";
    const std::string plain = idOf(song), withExt = idOf(song, 'f', true);
    const std::string photo = idOf("photos/2021/IMG_0001.jpg", 'f', true);
    // The extension comes from the row, so the two ids differ only by ".mp3".
    ASSERT_EQ(withExt, plain + ".mp3");

    // Several ids: with and without extension, bad ones skipped, the
    // extension always the row's.
    std::string ids = plain + "," + "bogus," + photo + ",.f0x1,.fzz," + ".f" + hexOf(vol) + "x99999," +
                      ".f" + hexOf(vol + 7) + "x1," + withExt + "," + withExt + "-and-a-tail-past-31-chars," +
                      idOf("music", 'd') + ",.a" + hexOf(vol) + "x1";
    Json::Value found = reply("/jfi?d=1&f=" + enc(ids));
    // Results follow the request order, and duplicates are kept. Both spellings of the song come
    // back as the id with extension, and the folder id keeps its "d".
    EXPECT_EQ(paths(found, "i"), (Strings{withExt, photo, withExt, idOf("music", 'd')}));
    // A list with nothing valid still succeeds, with an empty "f".
    EXPECT_EQ(reply("/jfi?f=bogus")["f"].size(), 0u);

    // The item door's record reply.
    for (const std::string& page : {plain, withExt}) {
        // The item's own page answers with a record when j=f. Both id spellings must give the same
        // record and properties.
        Json::Value r = reply("/" + page + "?j=f&d=2");
        ASSERT_EQ(r["f"].size(), 1u) << page;
        EXPECT_EQ(r["f"][0]["i"].asString(), withExt);
        EXPECT_EQ(r["f"][0]["p"]["p1"].asString(), "Morning Light");
    }

    // The breadcrumb: the volume's root with its name, then each folder.
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    // The reply has just two members. "p" runs from the volume root, which has path "" and carries
    // the volume name as "m", down to the item's folder.
    Json::Value crumbs = reply("/jdi?f=" + withExt);
    EXPECT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(Json::writeString(w, crumbs["p"]),
              "[{\"i\":\"" + idOf("", 'd') + "\",\"m\":\"Family Library\",\"p\":\"\"},{\"i\":\"" + idOf("music", 'd') +
                  "\",\"p\":\"music\"},{\"i\":\"" + idOf("music/Harbour Songs", 'd') +
                  "\",\"p\":\"music/Harbour Songs\"}]");

    // A path as a Windows client writes it.
    struct Case {
        // Backslashes count as separators, and a trailing separator still names the folder. The
        // reply body is compared exactly.
        std::string f, id;
    } byPath[] = {
        {"music\\Harbour Songs\\01 Morning Light.mp3", plain},
        {"music\\Harbour Songs\\", idOf("music/Harbour Songs")},
        {"music/Harbour Songs/", idOf("music/Harbour Songs")},
        {"odd names/it's a \"clip\".mp4", idOf("odd names/it's a \"clip\".mp4")},
    };
    for (const auto& c : byPath)
        EXPECT_EQ(raw("/jrfi?" + v() + "&f=" + enc(c.f)), "{\"s\":0,\"f\":\"" + c.id + "\"}\n") << c.f;
}

TEST_F(BrowseE2E, RecordsOfEveryKindShowWhatTheIndexerStored) {
    startAndMount();
    // Jobs that run after indexing (album art) may still change rows: take
    // the listing between two equal reads of the tables.
    auto tables = [&] {
        // A text dump of every fi and aa row, used only to notice whether anything changed around
        // the listing request.
        std::string all;
        for (const char* sql : {"select * from fi;", "select * from aa;"})
            for (const auto& r : storedRows(db(), sql))
                for (const auto& [name, value] : r.columns) all += name + "=" + value + "\n";
        return all;
    };
    std::string body;
    // At most five tries. If the tables keep changing, the last body is used anyway.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string before = tables();
        body = raw("/jlv?" + v() + "&d=2");
        if (tables() == before) break;
    }
    Json::Value listing;
    ASSERT_TRUE(parseReply(body, &listing)) << body;
    // Key order is read from the raw body because Json::Value sorts member names.
    auto keys = recordKeys(body);
    auto rows = storedRows(db(), "select * from fi;");
    // Records and rows are matched by position, so the listing must come in the table's row order
    // and have one record per row.
    ASSERT_EQ(listing["f"].size(), rows.size());
    ASSERT_EQ(keys.size(), rows.size());
    EXPECT_EQ(listing["c"].asUInt(), rows.size());

    std::map<int64_t, int> artState;
    // Maps each art row's i to its f value, whose low four bits decide the "aa" member below.
    for (const auto& a : storedRows(db(), "select i,f from aa;")) artState[a.num("i")] = static_cast<int>(a.num("f"));
    std::set<std::string> kinds;
    for (size_t n = 0; n < rows.size(); ++n) {
        const StoredRow& r = rows[n];
        const Json::Value& rec = listing["f"][static_cast<int>(n)];
        // A row with an empty c column appears with kind "u".
        const std::string c = r["c"].empty() ? "u" : r["c"];
        kinds.insert(c);
        SCOPED_TRACE(r["f"] + " (" + c + ")");
        // The members every record carries, in the order the reply writes them. Optional ones are
        // appended below as each applies.
        Strings expectedKeys = {"f", "c", "s", "m", "v", "i", "r", "j", "o"};
        EXPECT_EQ(rec["f"].asString(), r["f"]);
        EXPECT_EQ(rec["c"].asString(), c);
        EXPECT_EQ(rec["s"].asInt64(), r.num("s"));
        EXPECT_EQ(rec["m"].asInt64(), r.num("m"));
        EXPECT_EQ(rec["v"].asString(), std::to_string(vol));
        EXPECT_EQ(rec["i"].asString(),
                  std::string(c == "d" ? ".d" : ".f") + hexOf(vol) + "x" + hexOf(r.num("i")) + r["e"]);
        EXPECT_EQ(rec["r"].asInt64(), r.num("r"));
        // The stored j packs the orientation into bits 21 and 22. For example, j = 0x600005 is
        // reported as "j" 5 and "o" 3.
        EXPECT_EQ(rec["j"].asInt64(), r.num("j") & 0x1FFFFF);
        EXPECT_EQ(rec["o"].asInt64(), (r.num("j") >> 21) & 3);
        if (c == "a") {
            expectedKeys.push_back("aa");
            int64_t art = r.num("pi");
            // count() comes first so a missing art row reads as state 0 without inserting one.
            int state = artState.count(art) ? artState[art] & 15 : 0;
            // No art id gives noart.jpg. A state of 1 to 14 gives the art's own id. State 0, state
            // 15, or no art row gives noartyet.jpg.
            std::string aa = art == 0                      ? "noart.jpg"
                             : state >= 1 && state <= 14 ? ".a" + hexOf(vol) + "x" + hexOf(art) + ".jpg"
                                                         : "noartyet.jpg";
            EXPECT_EQ(rec["aa"].asString(), aa);
        }
        expectedKeys.push_back("p");
        Json::Value props(Json::objectValue);
        // Every two-letter column starting with 'p' that has a non-empty value goes into "p".
        // Empty ones are left out entirely.
        for (const auto& [name, value] : r.columns)
            if (name.size() == 2 && name[0] == 'p' && !value.empty()) props[name] = value;
        EXPECT_EQ(rec["p"], props);
        // "k" and then "a" appear only when their columns are non-empty, and always after "p".
        if (!r["k"].empty()) {
            expectedKeys.push_back("k");
            EXPECT_EQ(rec["k"].asString(), r["k"]);
        }
        if (!r["a"].empty()) {
            expectedKeys.push_back("a");
            EXPECT_EQ(rec["a"].asString(), r["a"]);
        }
        EXPECT_EQ(keys[n], expectedKeys);
    }
    // The fixture library yields exactly these five kinds.
    EXPECT_EQ(kinds, (std::set<std::string>{"a", "d", "i", "u", "v"}));

    // Detail 0 and 1 of the same rows: the brief and the plain record.
    Json::Value brief = reply("/jlv?" + v() + "&d=0&pp=5");
    // getMemberNames is sorted, so this checks which members exist, not their order.
    for (const auto& rec : brief["f"]) EXPECT_EQ(rec.getMemberNames(), (Strings{"f", "i", "v"}));
    Json::Value plain = reply("/jlv?" + v() + "&d=1&c=v");
    ASSERT_GT(plain["f"].size(), 0u);
    for (const auto& rec : plain["f"]) EXPECT_FALSE(rec.isMember("p"));
}

TEST_F(BrowseE2E, VolumeListingPagesOfOneKind) {
    std::string many = s->workDir() + "/many";
    fs::create_directories(many);
    // Twenty-five copies of the same untagged track, named "track 01.mp3" through "track 25.mp3".
    for (int n = 1; n <= 25; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/track %02d.mp3", n);
        fs::copy_file(std::string(BRENLA_FIXTURE_DIR) + "/music/loose/untagged.mp3", many + name);
    }
    ASSERT_TRUE(s->start());
    uint32_t m = mount(many, "Many");
    ASSERT_GT(m, 0u);
    const std::string q = "/jlv?v=" + std::to_string(m);
    struct Case {
        std::string query;
        std::string pages;
        unsigned count;
    } cases[] = {
        {"&pp=10&c=a", "3", 10}, {"&pp=10&p=1&c=a", "3", 10}, {"&pp=10&p=2&c=a", "3", 5},
        {"&pp=10&p=3&c=a", "3", 0}, {"&c=audio", "1", 25},  // the first letter counts
        {"&pp=10&p=2", "3", 6},                             // the root folder's row too
        {"&pp=10&c=%27", "0", 0},                           // a quote is a kind with no rows
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        Json::Value r = reply(q + c.query);
        EXPECT_EQ(r["s"].asInt(), 0) << c.query;
        EXPECT_EQ(r["p"].asString(), c.pages) << c.query;
        EXPECT_EQ(r["c"].asUInt(), c.count) << c.query;
        EXPECT_EQ(r["f"].size(), c.count) << c.query;
        // Only queries ending in "&c=a" count; "&c=audio" does not, since rfind finds it at 0.
        // That makes the first four cases, including the empty page.
        if (c.query.rfind("&c=a") == c.query.size() - 4)
            for (const auto& rec : r["f"]) seen.insert(rec["i"].asString());
    }
    EXPECT_EQ(seen.size(), 25u);  // the pages of "a" hold every track once
}

TEST_F(BrowseE2E, RotationIsStoredInTheVolumeAndTheCombinedTable) {
    // The console FIFO exists before the server starts, so the server can read from it once it is
    // given as its console.
    ConsolePipe console(s->workDir());
    ASSERT_TRUE(console.ok());
    startAndMount({"help"});
    const std::string photo = "photos/2021/IMG_0002.jpg";
    const std::string id = idOf(photo, 'f', true);
    // The photo's flags with the orientation bits (0x600000) cleared. Every case expects these
    // bits untouched.
    const int64_t flags = row(photo).num("j") & ~int64_t{0x600000};
    int asked = 0;
    auto combined = [&]() -> int64_t {
        // The combined table lives in the server's memory: ask its console.
        std::string mark = "combined" + std::to_string(++asked);
        console.send("tdb 0 select '" + mark + "', j from fi where v=" + std::to_string(vol) +
                     " and i=" + std::to_string(row(photo).num("i")));
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            std::string out = s->consoleOutput();
            size_t at = out.find(mark + "|");
            // The answer counts only once a newline follows it, so the whole number after "mark|"
            // has arrived before stoll reads it.
            if (at != std::string::npos && out.find('\n', at) != std::string::npos)
                return std::stoll(out.substr(at + mark.size() + 1));
        }
        ADD_FAILURE() << "no console answer: " << s->consoleOutput();
        return -1;
    };
    struct Case {
        std::string o;
        int64_t orientation;
    } cases[] = {{"2", 2}, {"7", 0}, {"3", 3}, {"-1", 0}, {"1", 1}, {"", 0}};
    for (const auto& c : cases) {
        // The id list includes a bad id and a folder. The request still succeeds, and only the
        // photo changes.
        EXPECT_EQ(raw("/jor?o=" + c.o + "&f=bogus," + idOf("music", 'd') + "," + id), "{\"s\":0}\n");
        // Both the volume's database and the server's combined table must hold the flags with
        // orientation shifted to bit 21. For example, o=3 gives flags | 0x600000.
        EXPECT_EQ(row(photo).num("j"), flags | (c.orientation << 21)) << c.o;
        EXPECT_EQ(combined(), flags | (c.orientation << 21)) << c.o;
        Json::Value r = reply("/jfi?d=1&f=" + id);
        EXPECT_EQ(r["f"][0]["o"].asInt(), c.orientation) << c.o;
        // Lookups report orientation in "o" and give "j" without those bits.
        EXPECT_EQ(r["f"][0]["j"].asInt64(), flags) << c.o;
    }
    EXPECT_EQ(row("music").num("j"), 0);  // a folder id is no picture to turn
    // Closing before the test ends gives the server end of input on its console.
    console.close();
}

TEST_F(BrowseE2E, BadInputGetsTheErrorAndNothingElse) {
    startAndMount();
    const std::string other = std::to_string(vol + 5), hv = hexOf(vol);
    struct Case {
        std::string target;
        int code;
    } cases[] = {
        {"/jls", -20},
        {"/jls?" + v() + "&f=music/..", -19},
        {"/jls?v=" + other, -6},
        {"/jls?f=.d" + hv + "x99999", -8},
        {"/jls?f=" + idOf("music/loose/untagged.mp3"), -8},  // a file is no folder
        {"/jls?f=.dzz", -8},
        {"/jlt", -20},
        {"/jlt?v=" + other + "&f=music", -6},
        {"/jlt?f=.d" + hv + "x99999", -30},
        {"/jlv", -20},
        {"/jlv?pp=10", -5},
        {"/jlv?v=0", -5},
        {"/jlv?v=" + other, -6},
        {"/jfi", -20},
        {"/jfi?d=2", -20},
        {"/jdi", -20},
        {"/jdi?f=music", -20},
        {"/jdi?f=.f" + hv, -36},
        {"/jdi?f=.f" + hexOf(vol + 5) + "x1", -6},
        {"/jdi?f=.f" + hv + "x99999", -8},
        {"/jrfi", -20},
        {"/jrfi?" + v(), -20},
        {"/jrfi?f=music", -20},
        {"/jrfi?v=" + other + "&f=music", -6},
        {"/jrfi?" + v() + "&f=music/nothing", -8},
        {"/jor", -20},
        {"/jor?o=2", -20},
        {"/.d" + hv + "x99999", -8},  // the folder page of a missing row
    };
    // The row count is taken first so the end of the test can show that no failing request added
    // or removed a row.
    const size_t rows = storedRows(db(), "select * from fi;").size();
    for (const auto& c : cases) {
        Json::Value r = reply(c.target);
        EXPECT_EQ(r["s"].asInt(), c.code) << c.target;
        // Each error reply has exactly two members, so no partial data accompanies the code.
        EXPECT_EQ(r.size(), 2u) << c.target;  // "s" and "m" only
    }
    EXPECT_EQ(storedRows(db(), "select * from fi;").size(), rows);
}

}  // namespace
