// Shares end to end: the real server shares items of two small volumes with
// recipients, tells a stand-in registration server (regstub) over HTTPS, and
// serves share pages; every command is checked against its reply, the
// messages the stand-in received and the rows left in the databases.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"

namespace {

constexpr auto enc = queryEncode;

// Parses regstub's messages.jsonl one JSON value per line, in file order; unparsable lines are
// skipped, and a missing file gives an empty list.
std::vector<Json::Value> readMessages(const std::string& path) {
    std::vector<Json::Value> out;
    std::istringstream in(readFile(path));
    std::string line;
    Json::CharReaderBuilder b;
    while (std::getline(in, line)) {
        Json::Value v;
        std::string errs;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        if (r->parse(line.data(), line.data() + line.size(), &v, &errs)) out.push_back(v);
    }
    return out;
}

// SetUp gives each test a fresh regstub and home server; subclasses change the home server through
// homeCnf and trustStub, which SetUp reads while building the home config.
class SharesE2E : public ::testing::Test {
protected:
    // The home server's extra settings, and whether it trusts the stand-in.
    virtual std::string homeCnf() { return ""; }
    virtual bool trustStub() { return true; }

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The stand-in first, on a TLS port it picks, read from its start-up
        // file; the home server's account there is made at its first message.
        stub = std::make_unique<ServerUnderTest>("shares_stub_" + name, "httpsPort 0\nhttpsAnyPort 1\nvxRegServer 1\n");
        // regstub runs under the harness and writes regstub.log; its TLS port is the third field
        // of its start-up file, read after start.
        stub->setProgram(REGSTUB_PROGRAM, "regstub.log");
        ASSERT_TRUE(stub->start());
        stubPort = stub->tlsPort();
        ASSERT_GT(stubPort, 0) << stub->tstText();
        // myDCURL points the home server at regstub's TLS port on loopback.
        std::string cnf = "vxSessionTTL 0\nvxLogLevel 3\nmyDCURL https://127.0.0.1:" + std::to_string(stubPort) + "\n";
        // The CA file is regstub's own certificate in its work folder; UntrustedStub leaves this
        // line out.
        if (trustStub()) cnf += "vxCAFile " + stub->workDir() + "/u.cert.pem\n";
        home = std::make_unique<ServerUnderTest>("shares_" + name, cnf + homeCnf());
        lib = home->workDir() + "/lib";
        other = home->workDir() + "/other";
        // The same tree in both volumes, so equal paths have equal row numbers.
        for (const std::string& root : {lib, other}) {
            writeFile(root + "/Music/A/B/C/deep.txt", "deep in " + root);
            writeFile(root + "/Music2/beside.txt", "beside");
            writeFile(root + "/top.txt", "top file of " + root);
        }
        // Console sessions for bob and carol; their ids are collected from the console output at
        // the end.
        ASSERT_TRUE(home->start({"session bob", "session carol"}));
        std::istringstream tst(home->tstText());
        // The device is the first word of the start-up file; messages' from and d fields must
        // equal it.
        ASSERT_TRUE(tst >> device);
        for (const std::string& root : {lib, other}) {
            // Mount order fixes vols: lib is vols[0] and other is vols[1], which id() relies on.
            Json::Value v = reply("/jmnt?m=" + enc(root));
            ASSERT_EQ(v["s"].asInt(), 0) << v;
            vols.push_back(v["v"].asUInt());
            // Waits for the indexer's end line so rowOf finds the files written above.
            ASSERT_TRUE(home->waitForLog("index,end," + root + ",")) << home->log();
        }
        // carol is the later console line, so bob's line is expected to be printed once hers is.
        ASSERT_TRUE(eventually([&] { return home->consoleOutput().find("session carol ") != std::string::npos; }));
        std::istringstream out(home->consoleOutput());
        std::string word, user, sid;
        // Records each "session <user> <sid>" triple, word by word.
        while (out >> word)
            if (word == "session" && out >> user >> sid) sessions[user] = sid;
    }
    void TearDown() override {
        // Home goes down before regstub; the exit codes are not checked here.
        if (home) home->shutdown();
        if (stub) stub->shutdown();
        if (home) {
            std::string log = home->log();
            // Every test also requires that the log has no e,sql entry and holds none of the
            // tokens seen in replies.
            EXPECT_EQ(log.find("e,sql"), std::string::npos) << log;
            for (const std::string& t : tokens) EXPECT_EQ(log.find(t), std::string::npos) << "token in the log: " << t;
        }
    }

    Json::Value reply(const std::string& target) {
        Json::Value v = commandReply(*home, target);
        // Each string t in a reply is remembered for the log check in TearDown.
        if (v.isMember("t") && v["t"].isString()) tokens.push_back(v["t"].asString());
        return v;
    }
    int status(const std::string& target) { return reply(target)["s"].asInt(); }
    void stubMode(const char* m) {
        // Sets regstub's reply mode; the tests use noack, drop1, close and ack.
        ASSERT_EQ(commandReply(*stub, std::string("/stubmode?m=") + m)["s"].asInt(), 0);
    }
    std::vector<Json::Value> messages() { return readMessages(stub->workDir() + "/messages.jsonl"); }

    // Builds dot, kind, volume in hex, 'x', row in hex: volume 1, row 26, kind f give .f1x1a. A
    // missing row is reported, but still yields row 0.
    std::string id(const std::string& root, const std::string& file, char kind = 'f') {
        int64_t row = rowOf(root, file);
        EXPECT_GT(row, 0) << file;
        // Any root other than lib maps to the second volume.
        uint32_t vol = root == lib ? vols[0] : vols[1];
        return std::string(".") + kind + hexOf(vol) + "x" + hexOf(row);
    }
    std::string db() { return home->workDir() + "/vx.db"; }
    std::vector<std::string> si(const std::string& what = "t,s,f") {
        // Rows of table si ordered by i, with the chosen columns joined by '|'.
        return dbRows(db(), "select " + what + " from si order by i;");
    }
    int page(const std::string& path, const std::string& headers = "", std::string* body = nullptr) {
        // Returns the status; the body is copied out only when a pointer is given.
        HttpReply r = home->get("/" + path, headers);
        if (body) *body = r.body;
        return r.status;
    }

    int stubPort = 0;
    std::unique_ptr<ServerUnderTest> stub, home;
    std::string lib, other, device;
    std::vector<uint32_t> vols;
    std::map<std::string, std::string> sessions;
    std::vector<std::string> tokens;
};

TEST_F(SharesE2E, ShareToTwoRecipientsThenMoreThenFewerThenWithdraw) {
    std::string top = id(lib, "top.txt");
    // Two recipients, a name with quotes and markup, a message, and p1 holding '&'; each recipient
    // gets one message.
    Json::Value v = reply("/jss?t=bob,alice&f=" + top + "&n=" + enc("Rock'n'roll <b>") + "&m=hi&p1=" + enc("a&b"));
    ASSERT_EQ(v["s"].asInt(), 0) << v;
    std::string sid = v["i"].asString(), token = v["t"].asString();
    // 1 to 8 hex digits, a dot, then 40 hex digits.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{1,8}\\.[0-9a-f]{40}"))) << token;
    // The prefix is the device's first eight characters read as hex without leading zeros: a
    // device starting 0000abcd gives abcd.
    EXPECT_EQ(token.substr(0, token.find('.')), hexOf(std::stoll(device.substr(0, 8), nullptr, 16)));
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    auto siRows = si("i,t,s,a,f");
    ASSERT_EQ(siRows.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        // Each share message carries op 16, the device as from and d, the share id, the token and
        // the name unchanged.
        EXPECT_EQ(m[k]["op"].asInt(), 16);
        EXPECT_EQ(m[k]["from"].asString(), device);
        EXPECT_EQ(m[k]["d"].asString(), device);
        EXPECT_EQ(m[k]["s"].asString(), sid);
        EXPECT_EQ(m[k]["a"].asString(), token);
        EXPECT_EQ(m[k]["n"].asString(), "Rock'n'roll <b>");
        // p1 arrives as &1 followed by its value encoded again, so a&b becomes a%26b.
        EXPECT_EQ(m[k]["p"].asString(), "&1a%26b");
        // Message k matches si row k as q|t|sid|token|0, so messages follow si order.
        EXPECT_EQ(std::to_string(m[k]["q"].asUInt()) + "|" + m[k]["t"].asString() + "|" + sid + "|" + token + "|0",
                  siRows[k]);
    }
    // One counted share sets the file's r column to 1.
    EXPECT_EQ(fiColumn(lib, "top.txt", "r"), "1");

    // One recipient again, one new: the listed one is told again (f = 3),
    // the recipients gain only the new one.
    ASSERT_EQ(status("/jst?s=" + sid + "&t=bob,carol&m=again"), 0);
    // The pls row number is the id's hex after its two-character prefix: .s1a gives 26. alice
    // stays in the list and carol is appended.
    EXPECT_EQ(dbRows(db(), "select t from pls where i=" + std::to_string(std::stoll(sid.substr(2), nullptr, 16)))[0],
              "bob,alice,carol");
    EXPECT_EQ(si(), (std::vector<std::string>{"bob|" + sid + "|3", "alice|" + sid + "|0", "carol|" + sid + "|0"}));
    m = messages();
    ASSERT_EQ(m.size(), 4u);
    // Two new messages; the third goes to bob with the text again.
    EXPECT_EQ(m[2]["t"].asString() + m[2]["m"].asString(), "bobagain");

    // Fewer, with the id written another way: the canonical id goes out.
    std::string padded = ".s0" + sid.substr(2);
    ASSERT_EQ(status("/jsd?s=" + padded + "&t=alice"), 0);
    m = messages();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[4]["op"].asInt(), 17);
    EXPECT_EQ(m[4]["t"].asString() + "|" + m[4]["s"].asString(), "alice|" + sid);
    // alice's row goes; bob's and carol's stay.
    EXPECT_EQ(si("t").size(), 2u);

    // A playlist's number is no share: nothing of it goes.
    Json::Value pl = reply("/jpc?n=mine");
    // jsd on a playlist id still returns 0.
    ASSERT_EQ(status("/jsd?s=" + pl["i"].asString()), 0);
    EXPECT_EQ(dbRows(db(), "select count(*) from pls where n='mine'")[0], "1");

    // An entry the share never counted (added as to a playlist) stays at 0.
    ASSERT_EQ(status("/jpa?i=" + sid + "&f=" + id(lib, "Music2/beside.txt")), 0);

    // The whole share: one withdrawal for everyone, counts back down.
    ASSERT_EQ(status("/jsd?s=" + padded), 0);
    m = messages();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[5]["op"].asInt(), 17);
    // The withdrawal names no recipient: t is empty.
    EXPECT_EQ(m[5]["t"].asString() + "|" + m[5]["s"].asString(), "|" + sid);
    EXPECT_TRUE(si().empty());
    // No pls row with recipients is left, and both r columns are 0, including beside.txt added
    // through jpa.
    EXPECT_EQ(dbRows(db(), "select count(*) from pls where t!=''")[0], "0");
    EXPECT_EQ(fiColumn(lib, "top.txt", "r"), "0");
    EXPECT_EQ(fiColumn(lib, "Music2/beside.txt", "r"), "0");
}

TEST_F(SharesE2E, MissingAcknowledgementsAndRefusals) {
    std::string top = id(lib, "top.txt");
    // received is how many messages regstub must record; 0 means the count may grow by any amount.
    struct Case {
        const char* mode;
        const char* recipients;
        int status;
        size_t received;  // messages the stand-in saw
    } cases[] = {
        {"noack", "bob", -43, 1},
        {"drop1", "bob,alice", -43, 2},  // the first acknowledged, the second not
        {"close", "bob", -43, 0},  // cut: libcurl may send it again on a new connection
    };
    size_t seen = 0, shares = 0;
    for (const Case& c : cases) {
        stubMode(c.mode);
        auto t0 = std::chrono::steady_clock::now();
        // Every case expects -43.
        EXPECT_EQ(status("/jss?t=" + std::string(c.recipients) + "&f=" + top), c.status) << c.mode;
        // A reply without its acknowledgement fails at once, not after ten seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.mode;
        // A known count adds to the total; otherwise the count only has to grow, and the total is
        // reset to what regstub holds.
        if (c.received) {
            seen += c.received;
            EXPECT_EQ(messages().size(), seen) << c.mode;
        } else {
            EXPECT_GT(messages().size(), seen) << c.mode;
            seen = messages().size();
        }
        // Each failed jss still leaves one pls row.
        ++shares;
        // The share stays, for jst to try again.
        EXPECT_EQ(dbRows(db(), "select count(*) from pls where t!=''")[0], std::to_string(shares)) << c.mode;
    }
    stubMode("ack");

    // The stand-in holds another key for this device: 401, nothing received.
    ASSERT_TRUE(dbExec(stub->workDir() + "/vx.db", "update vxdevice set k='" + std::string(64, '0') + "';"));
    size_t before = messages().size();
    EXPECT_EQ(status("/jss?t=bob&f=" + top), -17);
    EXPECT_NE(home->log().find("e,svc,401,16"), std::string::npos);
    EXPECT_EQ(messages().size(), before);
    // regstub must exit with 0; a jss while it is down also gets -17.
    ASSERT_EQ(stub->shutdown(), 0);
    EXPECT_EQ(status("/jss?t=bob&f=" + top), -17);  // down
    // Both -17 attempts kept their rows, two beyond the counted ones.
    EXPECT_EQ(dbRows(db(), "select count(*) from pls where t!=''")[0], std::to_string(shares + 2));
}

// No vxCAFile in the home config, so regstub's certificate file is not given to the home server.
class UntrustedStub : public SharesE2E {
    bool trustStub() override { return false; }
};

TEST_F(UntrustedStub, CertificateNotTrustedFails) {
    // -17 comes back, regstub records nothing, and one si row remains.
    EXPECT_EQ(status("/jss?t=bob&f=" + id(lib, "top.txt")), -17);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(si("t").size(), 1u);
}

TEST_F(SharesE2E, GroupCartListsAndSearch) {
    std::string top = id(lib, "top.txt"), beside = id(lib, "Music2/beside.txt");
    // Group share of top, beside and .f99x1, with p0 holding a space and kind w.
    Json::Value g = reply("/jssg?t=bob&f=" + top + "," + beside + ",.f99x1&p0=" + enc("x y") + "&k=w");
    ASSERT_EQ(g["s"].asInt(), 0) << g;
    // Decoded like the share id in the first test.
    std::string gid = std::to_string(std::stoll(g["i"].asString().substr(2), nullptr, 16));
    // The stored list holds only top and beside, p0 as 0x+y, and the kind after '|'.
    EXPECT_EQ(dbRows(db(), "select l,k from pls where i=" + gid)[0], ".g1&" + top + "&" + beside + "&0x+y|w");
    EXPECT_EQ(fiColumn(lib, "top.txt", "r"), "0");  // a group share counts nothing
    EXPECT_EQ(messages().back()["p"].asString(), "");
    // With .f99x1 alone, jssg returns -29.
    EXPECT_EQ(status("/jssg?t=bob&f=.f99x1"), -29);

    // The cart becomes the share; the next jsc is a new cart.
    Json::Value cart = reply("/jsc");
    ASSERT_EQ(cart["s"].asInt(), 0);
    // The cart is empty, so jcs gives -28.
    EXPECT_EQ(status("/jcs?t=bob"), -28);  // still empty
    ASSERT_EQ(status("/jpa?i=" + cart["i"].asString() + "&f=" + top), 0);
    Json::Value shared = reply("/jcs?t=alice&n=cart");
    ASSERT_EQ(shared["s"].asInt(), 0) << shared;
    // The share keeps the cart's number; only the two-character prefix may differ.
    EXPECT_EQ(shared["i"].asString().substr(2), cart["i"].asString().substr(2));
    EXPECT_EQ(fiColumn(lib, "top.txt", "r"), "1");
    // The next jsc returns a new cart id.
    EXPECT_NE(reply("/jsc")["i"].asString(), cart["i"].asString());

    // Text with quotes and pattern characters, taken literally.
    ASSERT_EQ(status("/jss?t=" + enc("o'brien,x*y") + "&f=" + beside), 0);
    // * matches only the literal x*y recipient; the quoted SQL text matches nothing.
    struct Search {
        std::string q;
        size_t found;
    } searches[] = {{"q=t&t=" + enc("o'brien"), 1}, {"q=t&t=" + enc("x*y"), 1}, {"q=t&t=*", 1},
                    {"q=t&t=" + enc("' or '1'='1"), 0}, {"q=f&t=" + beside, 2}, {"q=t&t=b", 2}};
    for (const Search& s : searches) {
        Json::Value r = reply("/jsq?" + s.q);
        EXPECT_EQ(r["s"].asInt(), 0) << s.q;
        EXPECT_EQ(r["l"].size(), s.found) << s.q << r;
    }
    // An unknown q kind gives -20.
    EXPECT_EQ(status("/jsq?q=x&t=a"), -20);

    // Three shares: paging, the total with the first page, the kind filter.
    Json::Value first = reply("/jsl?l=2&o=0");
    EXPECT_EQ(first["l"].size(), 2u);
    // c, the total of three, comes only with the page at offset 0.
    EXPECT_EQ(first["c"].asInt(), 3);
    Json::Value rest = reply("/jsl?l=2&o=2");
    EXPECT_EQ(rest["l"].size(), 1u);
    EXPECT_FALSE(rest.isMember("c"));
    // Only the group share made with k=w is listed.
    Json::Value kinds = reply("/jsl?k=w");
    ASSERT_EQ(kinds["l"].size(), 1u);
    EXPECT_EQ(kinds["l"][0]["i"].asString(), g["i"].asString());
}

TEST_F(SharesE2E, SharePages) {
    std::string music = id(lib, "Music", 'd'), top = id(lib, "top.txt");
    // Shares the Music folder, top.txt, and the literal text <script> as a third entry.
    Json::Value v = reply("/jss?t=bob&f=" + music + "," + top + "," + enc("<script>"));
    ASSERT_EQ(v["s"].asInt(), 0) << v;
    std::string base = v["i"].asString() + "/" + v["t"].asString();

    HttpReply listing = home->get("/" + base);
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.headers["content-type"].substr(0, 9), "text/html");
    EXPECT_EQ(listing.headers["x-content-type-options"], "nosniff");
    EXPECT_NE(listing.body.find("\"i\":\"\\u003cscript\\u003e\""), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find('<'), std::string::npos);
    Json::Value l;
    ASSERT_TRUE(parseReply(listing.body, &l)) << listing.body;
    // All three entries are listed, the unresolvable one included.
    EXPECT_EQ(l["l"].size(), 3u);
    EXPECT_EQ(l["k"].asString(), "m");

    std::string body;
    // top.txt is fetched with .txt after its id; deep.txt is fetched through the shared Music
    // folder.
    EXPECT_EQ(page(base + "/" + top + ".txt", "", &body), 200);
    EXPECT_EQ(body, readFile(lib + "/top.txt"));
    EXPECT_EQ(page(base + "/" + id(lib, "Music/A/B/C/deep.txt"), "", &body), 200);
    EXPECT_EQ(body, readFile(lib + "/Music/A/B/C/deep.txt"));

    std::string token = v["t"].asString();
    std::string changed = token;
    // Flips the last character between 0 and 1, so the token differs by one digit.
    changed.back() = changed.back() == '0' ? '1' : '0';
    // Each path must give 404 and a "not available" body: files outside the share, the other
    // volume, a changed or shortened token, malformed ids, and an unknown name.
    const std::string refused[] = {
        base + "/" + id(lib, "Music2/beside.txt"),       // beside the shared folder
        base + "/" + id(other, "Music/A/B/C/deep.txt"),  // same rows, another volume
        base + "/" + id(other, "top.txt"),
        v["i"].asString() + "/" + changed + "/" + top,
        v["i"].asString() + "/" + changed,
        v["i"].asString() + "/" + enc("x' or '1'='1"),
        v["i"].asString() + "/" + token.substr(0, token.size() - 1),
        ".s" + std::string(17, 'f') + "/" + token,
        ".sz/" + token,
        base + "/nothing",
    };
    for (const std::string& p : refused) {
        EXPECT_EQ(page(p, "", &body), 404) << p;
        EXPECT_NE(body.find("not available"), std::string::npos) << p;
    }

    // A share of a volume's root covers that volume, and only it.
    Json::Value root = reply("/jss?t=bob&f=" + id(lib, "", 'd'));
    ASSERT_EQ(root["s"].asInt(), 0);
    std::string rbase = root["i"].asString() + "/" + root["t"].asString() + "/";
    EXPECT_EQ(page(rbase + id(lib, "Music/A/B/C/deep.txt")), 200);
    EXPECT_EQ(page(rbase + id(lib, "Music2/beside.txt")), 200);
    // The other volume stays refused.
    EXPECT_EQ(page(rbase + id(other, "top.txt")), 404);

    // A private share: only its recipients, signed in.
    Json::Value priv = reply("/jss?t=bob&l=1&f=" + top);
    ASSERT_EQ(priv["s"].asInt(), 0);
    ASSERT_EQ(priv["t"].asString()[0], 'p');
    std::string pbase = priv["i"].asString() + "/" + priv["t"].asString() + "/" + top;
    // No cookie gives 404, carol's session gives 404 since she is not a recipient, and bob's gives
    // 200.
    EXPECT_EQ(page(pbase), 404);
    EXPECT_EQ(page(pbase, "Cookie: vxsid=" + sessions["carol"] + "\r\n"), 404);
    EXPECT_EQ(page(pbase, "Cookie: vxsid=" + sessions["bob"] + "\r\n"), 200);

    // The invitation's landing page.
    auto hit = si("d,s,a,t")[0];
    std::vector<std::string> f;
    std::stringstream ss(hit);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
    HttpReply yes = home->get("/forme?d=" + f[0] + "&s=" + f[1] + "&a=" + f[2] + "&t=" + f[3]);
    EXPECT_EQ(yes.status, 200);
    EXPECT_NE(yes.body.find("shared with you"), std::string::npos);
    // An extra x on a gives 404.
    HttpReply no = home->get("/forme?d=" + f[0] + "&s=" + f[1] + "&a=" + f[2] + "x&t=" + f[3]);
    EXPECT_EQ(no.status, 404);
}

class ShortLivedShares : public SharesE2E {
    // Sets shareTTL and txCacheCleanupInt to 1 in the home config.
    std::string homeCnf() override { return "shareTTL 1\ntxCacheCleanupInt 1\n"; }
};

TEST_F(ShortLivedShares, PagesRefusedOnceExpiredAndTheTaskRemovesThem) {
    std::string top = id(lib, "top.txt");
    Json::Value v = reply("/jss?t=bob&f=" + top);
    ASSERT_EQ(v["s"].asInt(), 0);
    std::string p = v["i"].asString() + "/" + v["t"].asString() + "/" + top;
    EXPECT_EQ(fiColumn(lib, "top.txt", "r"), "1");
    // Refused as soon as its lifetime has passed, whether or not the task ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(page(p), 404);
    // The cleanup task must then remove the pls and si rows and reset r to 0, each polled for up
    // to 60 s.
    EXPECT_TRUE(eventually([&] { return dbRows(db(), "select count(*) from pls where t!=''")[0] == "0"; }));
    EXPECT_TRUE(si().empty());
    EXPECT_TRUE(eventually([&] { return fiColumn(lib, "top.txt", "r") == "0"; }));
}

TEST_F(SharesE2E, BadInputChangesNothing) {
    std::string top = id(lib, "top.txt");
    std::string big(10000, 'x');
    struct Case {
        std::string query;
        int status;
    } cases[] = {
        {"jss?t=bob&f=" + top + "&n=" + big, -44},
        {"jss?t=bob&f=" + top + "&m=" + big, -44},
        {"jss?t=" + big + "&f=" + top, -44},
        {"jss?t=bob%00x&f=" + top, -3},
        {"jss?t=bob&f=" + enc("x' or '1'='1"), -29},
        {"jss?t=,,&f=" + top, -20},
        {"jss?t=bob", -20},
        {"jst?s=" + enc("1' or '1'='1") + "&t=bob", -20},
        {"jsd?s=" + enc("%27;drop table pls;"), 0},
    };
    for (const Case& c : cases) {
        // As a form: the long fields do not fit a request line.
        size_t q = c.query.find('?');
        // The part before '?' is the target; the rest goes out as the form body.
        HttpReply r = httpRequest(home->port(), "POST", "/" + c.query.substr(0, q),
                                  "Content-Type: application/x-www-form-urlencoded\r\n", c.query.substr(q + 1));
        Json::Value v;
        // Diagnostics show only the first 60 characters of the query.
        ASSERT_TRUE(parseReply(r.body, &v)) << c.query.substr(0, 60);
        EXPECT_EQ(v["s"].asInt(), c.status) << c.query.substr(0, 60);
    }
    // No case left a pls or si row or a message; the injection-like jsd returned 0 and deleted
    // nothing.
    EXPECT_EQ(dbRows(db(), "select count(*) from pls")[0], "0");
    EXPECT_TRUE(si().empty());
    EXPECT_TRUE(messages().empty());
    // Quotes, percent signs and markup are kept as they are.
    Json::Value v = reply("/jss?t=" + enc("a'b,c%d") + "&f=" + top + "&n=" + enc("<i>'%'</i>"));
    ASSERT_EQ(v["s"].asInt(), 0);
    // Recipients a'b and c%d get one message each, in that order, and the name is kept as sent.
    EXPECT_EQ(messages()[1]["t"].asString(), "c%d");
    EXPECT_EQ(messages()[0]["n"].asString(), "<i>'%'</i>");
}

}  // namespace
