// Playlists end to end: the real server indexes a folder of small plain
// files, and the jp... commands are checked against their replies and the
// rows they leave in the server's database.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"
#include "utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr auto enc = queryEncode;

// A pls row as stored.
struct PlsRow {
    bool found = false;
    std::string n, l, k, d;
    int64_t j = 0, m = 0;
    bool lNull = false;
};

using Strings = std::vector<std::string>;

class PlaylistsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        s = std::make_unique<ServerUnderTest>(std::string("pls_") + info->name(), "vxSessionTTL 0\n");
        lib = s->workDir() + "/lib";
        for (int k = 1; k <= 25; ++k) writeFile(lib + "/list/t" + std::to_string(100 + k).substr(1) + ".txt", "x");
        writeFile(lib + "/gone.txt", "soon deleted");
        writeFile(lib + "/sub/inner.txt", "y");
        ASSERT_TRUE(s->start());
        Json::Value v = reply("/jmnt?m=" + enc(lib));
        ASSERT_EQ(v["s"].asInt(), 0) << v;
        vol = v["v"].asUInt();
        ASSERT_TRUE(s->waitForLog("index,end," + lib + ",")) << s->log();
    }
    void TearDown() override {
        if (s) s->shutdown();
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
    // A command sent as a form, for parameters too long for a request line.
    Json::Value post(const std::string& command, const std::string& form) {
        HttpReply r = httpRequest(s->port(), "POST", "/" + command,
                                  "Content-Type: application/x-www-form-urlencoded\r\n", form);
        Json::Value v;
        EXPECT_TRUE(parseReply(r.body, &v)) << command << ": " << r.body;
        return v;
    }
    int status(const std::string& target) { return reply(target)["s"].asInt(); }

    // ".f<vol>x<row>" of a file of the library.
    std::string id(const std::string& file, char kind = 'f') {
        int64_t row = rowOf(lib, file);
        EXPECT_GT(row, 0) << file;
        return std::string(".") + kind + hexOf(vol) + "x" + hexOf(row);
    }
    std::string song(int k) { return id("list/t" + std::to_string(100 + k).substr(1) + ".txt"); }

    // Makes a playlist; its id (".p<hex>").
    std::string create(const std::string& name, const std::string& more = "") {
        Json::Value v = reply("/jpc?n=" + enc(name) + more);
        EXPECT_EQ(v["s"].asInt(), 0) << v;
        return v["i"].asString();
    }
    PlsRow stored(const std::string& plsId) {
        PlsRow row;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((s->workDir() + "/vx.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            std::string sql = "select n,l,k,d,j,m from pls where i=" +
                              std::to_string(std::stoll(plsId.substr(2), nullptr, 16)) + ";";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
                auto text = [&](int c) {
                    const unsigned char* t = sqlite3_column_text(st, c);
                    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                };
                row = {true, text(0), text(1), text(2), text(3), sqlite3_column_int64(st, 4),
                       sqlite3_column_int64(st, 5), sqlite3_column_type(st, 1) == SQLITE_NULL};
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return row;
    }
    // The "i" of every entry of a listing at detail 0.
    Strings entries(const std::string& plsId, const std::string& more = "") {
        Json::Value v = reply("/jpg?d=0&i=" + plsId + more);
        EXPECT_EQ(v["s"].asInt(), 0) << v;
        Strings out;
        for (const auto& e : v["l"]) out.push_back(e["i"].asString());
        return out;
    }
    // The record jpq writes for a playlist, and the whole reply.
    Json::Value record(const std::string& plsId, const std::string& query = "/jpq?d=1") {
        Json::Value v = reply(query);
        for (const auto& r : v["l"])
            if (r["i"].asString() == plsId) return r;
        return Json::Value();
    }

    std::unique_ptr<ServerUnderTest> s;
    std::string lib;
    uint32_t vol = 0;
};

const std::string kIncomplete = "{\"s\":-20,\"m\":\"Incomplete Request\"}\n";
const std::string kListNotFound = "{\"s\":-26,\"m\":\"List not found\"}\n";

TEST_F(PlaylistsE2E, KindsNamesAndTheListOfPlaylists) {
    // A kind other than "m" is fixed once set; a refused change stores nothing.
    const std::string x = create("kinds", "&k=x");
    EXPECT_EQ(stored(x).k, "m");
    EXPECT_EQ(status("/jpm?i=" + x + "&k=t"), 0);
    EXPECT_EQ(stored(x).k, "m");
    EXPECT_EQ(status("/jpm?i=" + x + "&k=p"), 0);
    EXPECT_EQ(stored(x).k, "p");
    EXPECT_EQ(status("/jpm?i=" + x + "&k=p&n=same+kind"), 0);
    EXPECT_EQ(raw("/jpm?i=" + x + "&k=s&n=renamed"), "{\"s\":-19,\"m\":\"Operation not allowed\"}\n");
    EXPECT_EQ(stored(x).k, "p");
    EXPECT_EQ(stored(x).n, "same kind");
    EXPECT_EQ(stored(create("t list", "&k=t")).k, "t");
    EXPECT_EQ(stored(create("w list", "&k=w")).k, "w");

    // Names and descriptions of any bytes come back as valid JSON; a single
    // quote shows doubled.
    const std::string names[] = {"Rock'n'roll", "say \"hi\" \\ back", "two\nlines\ttab", "caf\xe9 \xff\xfe",
                                 "\xc3\x89t\xc3\xa9 \xe2\x82\xac"};
    Strings ids;
    for (const std::string& n : names) ids.push_back(create(n, "&d=" + enc("about " + n)));
    std::string body = raw("/jpq?d=1");
    Json::Value all;
    ASSERT_TRUE(parseReply(body, &all)) << body;
    EXPECT_TRUE(vx::validUtf8(body)) << body;
    EXPECT_NE(body.find("\"n\":\"Rock''n''roll\""), std::string::npos) << body;
    const std::string shown[] = {"Rock''n''roll", "say \"hi\" \\ back", "two\nlines\ttab",
                                 "caf\xc3\xa9 \xc3\xbf\xc3\xbe", "\xc3\x89t\xc3\xa9 \xe2\x82\xac"};
    for (size_t k = 0; k < ids.size(); ++k) {
        Json::Value r = record(ids[k]);
        EXPECT_EQ(r["n"].asString(), shown[k]) << k;
        EXPECT_EQ(r["d"].asString(), "about " + shown[k]) << k;
        EXPECT_EQ(stored(ids[k]).n, names[k]) << k;
    }
    // Members in order; no "d" without a description, no "f" without entries.
    EXPECT_EQ(record(x).getMemberNames(), (Strings{"c", "i", "j", "k", "m", "n"}));
    EXPECT_NE(body.find("{\"i\":\"" + ids[0] + "\",\"n\":\"Rock''n''roll\",\"c\":"), std::string::npos);

    // The kind filter and the count; the cart is never listed.
    create(".cart");
    struct Case {
        std::string query;
        size_t listed;
        int count;  // -1: no "c"
    } cases[] = {
        {"", 8, -1},          {"k=p", 1, -1},         {"k=m", 5, -1},        {"k=q", 5, -1},
        {"k=t&l=0", 0, 1},    {"l=3", 3, 8},          {"l=3&o=6", 2, -1},    {"k=m&l=2&o=0", 2, 5},
        {"o=7", 1, -1},
    };
    for (const Case& c : cases) {
        Json::Value v = reply("/jpq?" + c.query);
        EXPECT_EQ(v["l"].size(), c.listed) << c.query;
        EXPECT_EQ(v.isMember("c") ? v["c"].asInt() : -1, c.count) << c.query;
    }

    // Bad input.
    EXPECT_EQ(raw("/jpc?d=no+name"), kIncomplete);
    EXPECT_EQ(raw("/jpm?n=x"), kListNotFound);
    EXPECT_EQ(raw("/jpm?i=bogus&n=x"), kListNotFound);
    EXPECT_EQ(status("/jpm?i=.p7777&n=x"), 0);  // no such playlist: nothing changes
    EXPECT_EQ(raw("/jpg?i=0"), kListNotFound);
    EXPECT_EQ(raw("/jpe?n=x"), kIncomplete);

    EXPECT_EQ(status("/jpx?i=" + x), 0);
    EXPECT_FALSE(stored(x).found);
    EXPECT_EQ(reply("/jpq")["l"].size(), 7u);
}

TEST_F(PlaylistsE2E, AppendsCountWhatTheyAddAndKeepTheLengthLimit) {
    const std::string p = create("append");
    EXPECT_TRUE(stored(p).lNull);
    // Repeated and invalid ids: only what was appended counts.
    const std::string f1 = song(1), f2 = song(2);
    EXPECT_EQ(status("/jpa?i=" + p + "&f=" + f1 + "," + f1 + ",bogus,.f" + hexOf(vol) + "x9999," +
                     id("sub", 'd') + "," + id("sub") + "," + f2 + ".txt"),
              0);
    EXPECT_EQ(stored(p).l, f1 + "," + id("sub", 'd') + "," + f2 + ".txt");
    EXPECT_EQ(stored(p).j, 3);
    EXPECT_EQ(status("/jpa?i=" + p + "&f=" + f1), 0);
    EXPECT_EQ(stored(p).j, 3);

    // Bad input leaves the row as it was.
    const PlsRow before = stored(p);
    EXPECT_EQ(raw("/jpa?i=" + p + "&f=bogus,.f" + hexOf(vol) + "x9999"), "{\"s\":-8,\"m\":\"File not found\"}\n");
    EXPECT_EQ(raw("/jpa?i=" + p), kIncomplete);
    EXPECT_EQ(raw("/jpa?f=" + f1), kIncomplete);
    EXPECT_EQ(raw("/jpa?i=.p7777&f=" + f1), kListNotFound);
    EXPECT_EQ(stored(p).l, before.l);

    // Up to 8099 characters; the entry that would make 8100 is refused whole.
    const std::string big = create("long");
    const std::string base = song(3);
    auto entryOf = [&](size_t n, size_t length) {  // distinct texts of one file
        std::string e = base + "." + std::to_string(n) + ".";
        return e + std::string(length - e.size(), 'a');
    };
    std::string form, list;
    for (size_t n = 0; list.size() < 8099 - 1 - 20 - 32; ++n) {
        std::string e = entryOf(n, 31);
        form += (form.empty() ? "" : "%2C") + enc(e);
        list += (list.empty() ? "" : ",") + e;
    }
    // The list then ends 21 characters short: room for "," and 20 more.
    std::string last = entryOf(1000, 8099 - 21 - 1 - list.size());
    form += "%2C" + enc(last);
    list += "," + last;
    ASSERT_EQ(list.size(), 8099u - 21);
    EXPECT_EQ(post("jpa", "i=" + big + "&f=" + form)["s"].asInt(), 0);
    const PlsRow full = stored(big);
    EXPECT_EQ(full.l, list);
    EXPECT_EQ(raw("/jpa?i=" + big + "&f=" + entryOf(2000, 21)), "{\"s\":-44,\"m\":\"Exceed Max Length\"}\n");
    EXPECT_EQ(stored(big).l, full.l);
    EXPECT_EQ(stored(big).j, full.j);
    EXPECT_TRUE(s->waitForLog("jpa,e,l:8100,j:" + std::to_string(full.j + 1)));
    EXPECT_EQ(status("/jpa?i=" + big + "&f=" + entryOf(2001, 20)), 0);
    EXPECT_EQ(stored(big).l.size(), 8099u);

    // Clients adding to one list at once lose no entry.
    const std::string shared = create("together");
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (int k = 0; k < 20; ++k)
                httpRequest(s->port(), "GET", "/jpa?i=" + shared + "&f=" + base + "." + std::to_string(c * 100 + k));
        });
    for (auto& t : clients) t.join();
    std::set<std::string> got;
    for (const std::string& e : entries(shared)) got.insert(e);
    EXPECT_EQ(got.size(), 80u);
    EXPECT_EQ(stored(shared).j, 80);
}

TEST_F(PlaylistsE2E, GroupsRemovalsAndMoves) {
    // A group on a list that never had one, and on an emptied list: the same.
    const std::string fresh = create("fresh");
    const std::string emptied = create("emptied");
    EXPECT_EQ(status("/jpa?i=" + emptied + "&f=" + song(1)), 0);
    EXPECT_EQ(status("/jpe?i=" + emptied), 0);
    EXPECT_EQ(stored(emptied).l, "");
    EXPECT_EQ(stored(emptied).j, 0);
    const std::string group = "&f=" + song(1) + ",bogus," + song(2) + "&p0=" + enc("Road trip, 100% & more") +
                              "&p3=" + enc("caf\xe9") + "&p0=second&px=no&p10=no";
    const std::string entry = ".g1&" + song(1) + "&" + song(2) + "&0Road+trip%2C+100%25+%26+more&3caf%E9";
    for (const std::string& p : {fresh, emptied}) {
        EXPECT_EQ(status("/jpag?i=" + p + group), 0);
        EXPECT_EQ(stored(p).l, entry) << p;
        EXPECT_EQ(stored(p).j, 1) << p;
    }
    Json::Value g = reply("/jpg?d=1&i=" + fresh)["l"][0];
    EXPECT_EQ(g["i"].asString(), ".g1");
    ASSERT_EQ(g["l"].size(), 2u);
    EXPECT_EQ(g["l"][1]["f"].asString(), "list/t02.txt");
    EXPECT_EQ(g["p0"].asString(), "Road trip, 100% & more");
    EXPECT_EQ(g["p3"].asString(), "caf\xc3\xa9");
    EXPECT_EQ(entries(fresh), Strings{".g1"});
    // Only invalid members: nothing stored. Bad input.
    EXPECT_EQ(status("/jpag?i=" + fresh + "&f=bogus&p0=x"), 0);
    EXPECT_EQ(stored(fresh).l, entry);
    EXPECT_EQ(raw("/jpag?i=.p7777&f=" + song(1)), kListNotFound);
    EXPECT_EQ(raw("/jpag?i=" + fresh), kIncomplete);

    // Removing: by key (a file with or without its extension, a group by its
    // number); the count goes down by what went.
    const std::string p = create("edit");
    EXPECT_EQ(status("/jpa?i=" + p + "&f=" + song(1) + "," + song(2) + ".txt," + song(3) + "," + song(4)), 0);
    EXPECT_EQ(status("/jpag?i=" + p + "&f=" + song(5)), 0);
    EXPECT_EQ(status("/jpag?i=" + p + "&f=" + song(6)), 0);
    EXPECT_EQ(stored(p).j, 6);
    EXPECT_EQ(status("/jpd?i=" + p + "&f=" + song(2) + "," + song(3) + ".txt,.g1," + song(9)), 0);
    EXPECT_EQ(entries(p), (Strings{song(1), song(4), ".g2"}));
    EXPECT_EQ(stored(p).j, 3);
    // A new group never takes a number still in use.
    EXPECT_EQ(status("/jpag?i=" + p + "&f=" + song(7)), 0);
    EXPECT_EQ(entries(p), (Strings{song(1), song(4), ".g2", ".g3"}));

    // Moves: "<entry>:<position>" pairs, applied in order.
    EXPECT_EQ(status("/jpr?i=" + p + "&r=" + enc(".g3:1," + song(1) + ".txt:99,nothing:1," + song(4) + ":0")), 0);
    EXPECT_EQ(entries(p), (Strings{".g3", song(4), ".g2", song(1)}));
    EXPECT_EQ(stored(p).j, 4);
    const PlsRow before = stored(p);
    EXPECT_EQ(status("/jpr?i=" + p + "&r=garbage"), 0);
    EXPECT_EQ(raw("/jpr?i=" + p), kIncomplete);
    EXPECT_EQ(raw("/jpr?i=.p7777&r=" + enc(".g3:2")), kListNotFound);
    EXPECT_EQ(raw("/jpd?i=.p7777&f=" + song(1)), kListNotFound);
    EXPECT_EQ(raw("/jpd?i=" + p), kIncomplete);
    EXPECT_EQ(stored(p).l, before.l);
    EXPECT_EQ(stored(p).m, before.m);

    // Removing the last entries leaves an empty list.
    EXPECT_EQ(status("/jpd?i=" + p + "&f=" + enc(".g3,.g2," + song(1) + "," + song(4))), 0);
    EXPECT_EQ(stored(p).l, "");
    EXPECT_EQ(stored(p).j, 0);
}

TEST_F(PlaylistsE2E, PagesFirstEntriesAndListsThatHoldThemselves) {
    // 25 entries, a group of three at place 15.
    const std::string p = create("paged");
    std::string ids;
    for (int k = 1; k <= 14; ++k) ids += (k > 1 ? "," : "") + song(k);
    EXPECT_EQ(status("/jpa?i=" + p + "&f=" + ids), 0);
    EXPECT_EQ(status("/jpag?i=" + p + "&f=" + song(15) + "," + song(16) + "," + song(17) + "&p1=mix"), 0);
    ids.clear();
    for (int k = 18; k <= 25; ++k) ids += (k > 18 ? "," : "") + song(k);
    ids += "," + id("sub", 'd') + "," + id("gone.txt");
    EXPECT_EQ(status("/jpa?i=" + p + "&f=" + ids), 0);
    EXPECT_EQ(stored(p).j, 25);

    Json::Value page = reply("/jpg?i=" + p + "&pp=10&p=2&d=1");
    ASSERT_EQ(page["l"].size(), 10u);
    EXPECT_EQ(page["l"][0]["f"].asString(), "list/t11.txt");
    EXPECT_EQ(page["l"][4]["i"].asString(), ".g1");
    ASSERT_EQ(page["l"][4]["l"].size(), 3u);
    EXPECT_EQ(page["l"][4]["l"][2]["f"].asString(), "list/t17.txt");
    EXPECT_EQ(page["l"][4]["p1"].asString(), "mix");
    EXPECT_EQ(page["l"][9]["f"].asString(), "list/t22.txt");
    struct Case {
        std::string query;
        size_t listed;
    } cases[] = {{"", 25}, {"&pp=10", 10}, {"&pp=10&p=3", 5}, {"&pp=10&p=4", 0}, {"&p=2", 25},
                 {"&pp=4294967295&p=4294967295", 0}};
    for (const Case& c : cases) EXPECT_EQ(entries(p, c.query).size(), c.listed) << c.query;
    // The record's first entry shows one group member at most.
    const std::string grouped = create("group first");
    EXPECT_EQ(status("/jpag?i=" + grouped + "&f=" + song(1) + "," + song(2)), 0);
    EXPECT_EQ(record(grouped)["f"]["l"].size(), 1u);

    // A first entry whose file is gone writes "f":{}; listings skip it.
    const std::string gone = create("gone first");
    EXPECT_EQ(status("/jpa?i=" + gone + "&f=" + id("gone.txt") + "," + song(1)), 0);
    EXPECT_EQ(record(gone)["f"]["f"].asString(), "gone.txt");
    fs::remove(lib + "/gone.txt");
    EXPECT_EQ(status("/jix?f=" + enc(lib)), 0);
    ASSERT_TRUE(s->waitForLog("index,end," + lib + ",", 2)) << s->log();
    ASSERT_EQ(rowOf(lib, "gone.txt"), 0);
    EXPECT_NE(raw("/jpq?d=1").find("\"j\":2,\"k\":\"m\",\"f\":{}}"), std::string::npos);
    EXPECT_EQ(reply("/jpg?d=1&i=" + gone)["l"].size(), 1u);
    EXPECT_EQ(entries(gone).size(), 2u);  // detail 0 shows every entry as it stands
    EXPECT_EQ(entries(p, "&pp=10&p=3").size(), 5u);
    EXPECT_EQ(reply("/jpg?d=1&i=" + p + "&pp=10&p=3")["l"].size(), 4u);

    // Playlists that hold themselves, directly and through another: each is
    // written once where it comes back, and not followed again.
    const std::string a = create("a"), b = create("b");
    EXPECT_EQ(status("/jpa?i=" + a + "&f=" + a + "," + song(1)), 0);
    EXPECT_EQ(status("/jpa?i=" + b + "&f=" + a), 0);
    EXPECT_EQ(status("/jpa?i=" + a + "&f=" + b), 0);
    Json::Value listA = reply("/jpg?d=1&i=" + a);
    ASSERT_EQ(listA["l"].size(), 3u);
    EXPECT_EQ(listA["l"][0]["i"].asString(), a);
    EXPECT_FALSE(listA["l"][0].isMember("f"));
    EXPECT_EQ(listA["l"][2]["i"].asString(), b);
    EXPECT_EQ(listA["l"][2]["f"]["i"].asString(), a);
    EXPECT_FALSE(listA["l"][2]["f"].isMember("f"));
    Json::Value recA = record(a);
    EXPECT_EQ(recA["f"]["i"].asString(), a);
    EXPECT_FALSE(recA["f"].isMember("f"));
    Json::Value recB = record(b);
    EXPECT_EQ(recB["f"]["i"].asString(), a);
    EXPECT_EQ(recB["f"]["f"]["i"].asString(), a);
    EXPECT_FALSE(recB["f"]["f"].isMember("f"));

    // A deleted playlist's entries show nothing; its own listing is empty.
    EXPECT_EQ(status("/jpx?i=" + b), 0);
    EXPECT_EQ(reply("/jpg?d=1&i=" + a)["l"].size(), 2u);
    EXPECT_EQ(reply("/jpg?d=1&i=" + b)["l"].size(), 0u);
}

}  // namespace
