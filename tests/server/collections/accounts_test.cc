// Sign-in and the session commands, preferences and the library-wide
// commands, served in process on loopback.
#include <json/json.h>

#include <algorithm>
#include <cstring>

#include "accounts.h"
#include "datfile.h"
#include "devices.h"
#include "invite.h"
#include "cfg.h"
#include "errors.h"
#include "library_commands.h"
#include "library_state.h"
#include "log.h"
#include "prefs.h"
#include "server_fixture.h"
#include "sessions.h"
#include "sql.h"
#include "tables.h"
#include "test_client.h"

namespace {

// Writes the 20 bytes as 40 lowercase hex digits, high nibble first: 0xAB becomes "ab".
std::string hexOf(const std::array<uint8_t, 20>& b) {
    std::string hex;
    for (uint8_t x : b) hex += "0123456789abcdef"[x >> 4], hex += "0123456789abcdef"[x & 15];
    return hex;
}

// Formats the low 32 bits of the time as 8 lowercase hex digits; for example, 0x5f5e100 becomes
// "05f5e100".
std::string t8(time_t t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<uint32_t>(t));
    return buf;
}

// The parser's success flag is ignored, and callers judge the reply by the fields they read.
Json::Value parse(const std::string& body) {
    Json::Value v;
    Json::Reader().parse(body, v);
    return v;
}

class AccountsTest : public HttpServerTest {
protected:
    // The SHA-1 hex of this text is the stored password for all three users and feeds every
    // credential below.
    std::string hpwd = vxSha1Hex("alicesecretquillmarten");

    void configure() override {
        // Registering the error table lets each reply's "d" text match jerrStr for its code.
        for (const VXErrorText& e : kVXErrorTable) vxRegErrStr(e.code, e.message);
        doSqlExec(vxDB, "%s", kCreateSm);
        setMyDeviceId(vxDeviceId());
        for (const auto* list : {&accountCommands(), &prefsCommands(), &libraryCommands()})
            for (const CommandImpl& c : *list) {
                std::string n = c.name;
                // Every command is public. "ja" gets "c", "jus" and "jip" get "s", and all others
                // get nullptr. The tests below check that the credential and session id never
                // reach the log.
                vxRegHttpIP(c.name, c.handler, VXACC_PUBLIC, n == "ja" ? "c" : n == "jus" || n == "jip" ? "s" : nullptr);
            }
        // One file inside the web folder and one beside it, for the jip path checks.
        writeFile(path("web/page.html"), "<p>page</p>");
        writeFile(path("outside.txt"), "not for clients");
        // alice is active, bob is unactivated (refused with -41) and carl has type 2, which
        // sign-in refuses with -37.
        ASSERT_EQ(vxAddUser("alice", VXUSER_PASSWORD, hpwd.c_str(), "Alice;Liddell", true), 0);
        ASSERT_EQ(vxAddUser("bob", VXUSER_PASSWORD, hpwd.c_str(), "", false), 0);
        ASSERT_EQ(vxAddUser("carl", 2, hpwd.c_str(), "", true), 0);
    }

    // Every reply must have status 200 and end in a newline, including error replies.
    Json::Value get(const std::string& target, const std::string& headers = "") {
        HttpReply r = httpGet(port, target, headers);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_TRUE(!r.body.empty() && r.body.back() == '\n') << target << ": " << r.body;
        return parse(r.body);
    }
    // The credential is vxSha1Cred1 of the stored hash and the server time from /jt. The returned
    // "i" is the 40-character session id.
    std::string signIn(const std::string& user) {
        std::string t = get("/jt")["t"].asString();
        Json::Value r = get("/ja?i=" + user + "&t=" + t + "&c=" + hexOf(vxSha1Cred1(hpwd, t)));
        return r["i"].asString();
    }
    static std::string cookie(const std::string& sid) {
        return std::string("Cookie: ") + kVXSessionCookie + "=" + sid + "\r\n";
    }
};

// Times 700 s behind and 120 s ahead are both refused with -24, as is a time that is not hex. Each
// refusal must leave its own line in the log.
TEST_F(AccountsTest, SignInAnswersEachRefusalWithItsCode) {
    time_t now = ::time(nullptr);
    std::string t = t8(now), good = hexOf(vxSha1Cred1(hpwd, t));
    std::string old = t8(now - 700), ahead = t8(now + 120);
    struct Case {
        std::string query;
        int code;
        const char* logLine;
    } cases[] = {
        {"i=alice&t=" + t, -20, "e,jAuth,args"},
        {"t=" + t + "&c=" + good, -20, "e,jAuth,args"},
        {"i=alice&c=" + good, -20, "e,jAuth,args"},
        {"i=alice&t=" + t + "&c=" + good.substr(0, 39), -20, "e,jAuth,args"},
        {"i=alice&t=" + t + "&c=" + std::string(40, 'g'), -20, "e,jAuth,args"},
        {"i=alice&t=" + old + "&c=" + hexOf(vxSha1Cred1(hpwd, old)), -24, "e,jAuth,badLoginTime,alice"},
        {"i=alice&t=" + ahead + "&c=" + hexOf(vxSha1Cred1(hpwd, ahead)), -24, "e,jAuth,badLoginTime,alice"},
        {"i=alice&t=xyz&c=" + good, -24, "e,jAuth,badLoginTime,alice"},
        {"i=alice&t=" + t + "&c=" + good + "&a=2", -37, "e,jAuth,userType,alice"},
        {"i=carl&t=" + t + "&c=" + good, -37, "e,jAuth,userType,carl"},
        {"i=alice&t=" + t + "&c=" + hexOf(vxSha1Cred1("other", t)), -23, "e,jAuth,failed,alice"},
        {"i=bob&t=" + t + "&c=" + good, -41, "e,jAuth,unactivatedUser,bob"},
        {"i=nobody&t=" + t + "&c=" + good, -22, "e,jAuth,invalidUser,nobody"},
    };
    for (const auto& c : cases) {
        Json::Value r = get("/ja?" + c.query);
        EXPECT_EQ(r["s"].asInt(), c.code) << c.query;
        EXPECT_EQ(r["d"].asString(), jerrStr(c.code)) << c.query;
        EXPECT_NE(readFile(vxLogPath()).find(c.logLine), std::string::npos) << c.logLine;
    }
    EXPECT_EQ(get("/ja?i=nobody&t=" + t + "&c=" + good)["d"].asString(), "Invalid user");
    EXPECT_EQ(get("/ja?i=bob&t=" + t + "&c=" + good)["d"].asString(), "Unactivated user");
    // No refused sign-in may leave a session behind.
    EXPECT_EQ(vxSessionCount(), 0u);

    // Type 0 means 1; the name compares without case; a longer credential is read for its first 20 bytes.
    for (const std::string& q : {"i=alice&t=" + t + "&c=" + good + "&a=0", "i=ALICE&t=" + t + "&c=" + good + "ff"}) {
        Json::Value r = get("/ja?" + q);
        EXPECT_EQ(r["s"].asInt(), 0) << q;
        EXPECT_EQ(r["i"].asString().size(), 40u);
        EXPECT_EQ(r["t"].asString().size(), 8u);
        EXPECT_EQ(r["w"].asInt(), 86400);
        EXPECT_EQ(r["f"].asString(), "Alice");
        EXPECT_EQ(r["l"].asString(), "Liddell");
        EXPECT_EQ(r["z"].asInt(), 0);
        EXPECT_TRUE(r["d"].isArray());
    }
    // Neither the credential nor the stored hash appears anywhere in the log.
    std::string log = readFile(vxLogPath());
    EXPECT_EQ(log.find(good), std::string::npos);
    EXPECT_EQ(log.find(hpwd), std::string::npos);
}

TEST_F(AccountsTest, SessionCommandsNeedASessionEvenInLanOnlyUse) {
    // With the session TTL at 0, every session command without a cookie still gets -1.
    setU32("vxSessionTTL", 0);
    for (const char* cmd : {"/jlo", "/jsu", "/jiu", "/jsp?s=1", "/jwp?p=a&v=b"})
        EXPECT_EQ(get(cmd)["s"].asInt(), -1) << cmd;
    setU32("vxSessionTTL", 86400);

    std::string sid = signIn("alice");
    ASSERT_EQ(sid.size(), 40u);
    Json::Value su = get("/jsu", cookie(sid));
    EXPECT_EQ(su["u"].asString(), "alice");
    // e is the remaining lifetime, just under the 86400 TTL right after sign-in.
    EXPECT_GT(su["e"].asInt(), 86000);
    Json::Value iu = get("/jiu", cookie(sid));
    ASSERT_TRUE(iu["i"].isArray());
    EXPECT_EQ(iu["i"][0].asString(), "127.0.0.1");

    // jus takes the session id in the query and sets it as the cookie; an unknown or missing id
    // gets -1.
    HttpReply us = httpGet(port, "/jus?s=" + sid);
    EXPECT_EQ(parse(us.body)["s"].asInt(), 0);
    EXPECT_NE(us.header("set-cookie").find(sid), std::string::npos);
    EXPECT_EQ(get("/jus?s=" + std::string(40, 'a'))["s"].asInt(), -1);
    EXPECT_EQ(get("/jus")["s"].asInt(), -1);

    // jlo expires the cookie with Max-Age=0 and ends the session, so both later uses of sid fail.
    HttpReply lo = httpGet(port, "/jlo", cookie(sid));
    EXPECT_EQ(parse(lo.body)["s"].asInt(), 0);
    EXPECT_NE(lo.header("set-cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(get("/jsu", cookie(sid))["s"].asInt(), -1);
    EXPECT_EQ(get("/jus?s=" + sid)["s"].asInt(), -1);
}

// p is read inside the web folder. "..", an absolute path, "./" and "//" are refused with -1, as
// is a missing or unknown s. Without p the reply is ".", and v=1 gives "*".
TEST_F(AccountsTest, JipServesOnlyTheWebFolderAndOnlyWithASession) {
    std::string sid = signIn("alice");
    struct Case {
        std::string query;
        std::string body;  // "" : the -1 reply
    } cases[] = {
        {"p=page.html", ""},
        {"s=" + std::string(40, 'a') + "&p=page.html", ""},
        {"s=" + sid + "&p=../outside.txt", ""},
        {"s=" + sid + "&p=" + dir + "/outside.txt", ""},
        {"s=" + sid + "&p=./page.html", ""},
        {"s=" + sid + "&p=a//page.html", ""},
        {"s=" + sid + "&p=page.html", "<p>page</p>"},
        {"s=" + sid, "."},
        {"s=" + sid + "&v=1", "*"},
    };
    for (const auto& c : cases) {
        HttpReply r = httpGet(port, "/jip?" + c.query);
        if (c.body.empty())
            EXPECT_EQ(parse(r.body)["s"].asInt(), -1) << c.query << ": " << r.body;
        else
            EXPECT_EQ(r.body, c.body) << c.query;
    }
    // "i" gives a new session of the same user as the cookie.
    HttpReply copy = httpGet(port, "/jip?i=1&s=" + sid);
    EXPECT_EQ(copy.body, ".");
    std::string set = copy.header("set-cookie");
    // The new cookie's value is the 40 characters after its first "=".
    std::string other = set.substr(set.find('=') + 1, 40);
    EXPECT_NE(other, sid);
    EXPECT_EQ(get("/jsu", cookie(other))["u"].asString(), "alice");
    // The session id, sent as "s", must not reach the log.
    EXPECT_EQ(readFile(vxLogPath()).find(sid), std::string::npos);
}

TEST_F(AccountsTest, TimeDeviceRandomTextAndPortMapping) {
    Json::Value t = get("/jt");
    EXPECT_EQ(t["t"].asString().size(), 8u);
    // The hex time from /jt must be within 2 s of the local clock.
    EXPECT_LE(std::labs(std::strtol(t["t"].asCString(), nullptr, 16) - static_cast<long>(::time(nullptr))), 2);
    Json::Value ad = get("/jad");
    EXPECT_EQ(ad["d"].asString(), vxDeviceId());
    EXPECT_EQ(ad["p"].asInt(), port);
    EXPECT_TRUE(ad["l"].isString());
    EXPECT_EQ(httpGet(port, "/jad").body.find(vxStartToken()), std::string::npos);

    struct Case {
        const char* n;
        size_t len;
    } cases[] = {{"1", 1}, {"7", 7}, {"256", 256}, {"1000", 256}};
    for (const auto& c : cases) {
        std::string r = get(std::string("/jrh?n=") + c.n)["r"].asString();
        EXPECT_EQ(r.size(), c.len) << c.n;
        EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Without n the text is the device id, a "-" and 40 hex digits.
    std::string d = get("/jrh")["r"].asString();
    EXPECT_EQ(d.substr(0, vxDeviceId().size() + 1), vxDeviceId() + "-");
    EXPECT_EQ(d.size(), vxDeviceId().size() + 41);
    EXPECT_EQ(get("/jrh?n=-1")["s"].asInt(), -20);
    EXPECT_EQ(get("/jrh?n=x")["s"].asInt(), -20);

    // jmudp needs s, and its value becomes vxMUDPStat.
    EXPECT_EQ(get("/jmudp")["s"].asInt(), -20);
    EXPECT_EQ(get("/jmudp?s=0")["s"].asInt(), 0);
    EXPECT_EQ(vxMUDPStat(), 0u);
    EXPECT_EQ(get("/jmudp?s=3")["s"].asInt(), 0);
    EXPECT_EQ(vxMUDPStat(), 3u);
}

TEST_F(AccountsTest, PreferencesBindTheirValuesAndReadOnlyTheirTable) {
    std::string alice = cookie(signIn("alice"));
    EXPECT_EQ(get("/jsp?s=1", alice)["l"].size(), 0u);  // no table yet
    // Names and values are bound, so quotes and statement text are stored as plain preference
    // data.
    EXPECT_EQ(get("/jwp?p=it's&v=a%22b", alice)["s"].asInt(), 0);
    EXPECT_EQ(get("/jwp?p=x%27);drop%20table%20vxuser;--&v=1", alice)["s"].asInt(), 0);
    EXPECT_EQ(get("/jwp?v=1", alice)["s"].asInt(), -20);
    // The filter "1 or 1" is allowed and returns both stored rows.
    Json::Value all = get("/jsp?s=1%20or%201", alice);
    ASSERT_EQ(all["l"].size(), 2u) << all;
    Json::Value one = get("/jsp?s=p%3D%27it%27%27s%27", alice);
    ASSERT_EQ(one["l"].size(), 1u);
    EXPECT_EQ(one["l"][0]["v"].asString(), "a\"b");

    // Filters that leave their place in the statement or reach other tables get -31, and so does a
    // bare "p=".
    for (const char* bad : {"x%27);drop%20table%20vxuser;--", "1)%20union%20select%20u,p%20from%20vxuser%20where%20(1",
                            "1;%20delete%20from%20p1", "(select%20count(*)%20from%20vxsession)>0", "p%3D"})
        EXPECT_EQ(get(std::string("/jsp?s=") + bad, alice)["s"].asInt(), -31) << bad;
    // vxuser still exists and alice is still found, so the stored drop text never ran.
    EXPECT_TRUE(vxLookupUser("alice", 1, 0));
    EXPECT_EQ(get("/jsp?s=1", alice)["l"].size(), 2u);
    EXPECT_EQ(get("/jsp", alice)["s"].asInt(), -20);
}

TEST_F(AccountsTest, ExclusionListChangesAndMessages) {
    const std::string tooLong(256, 'x');
    struct Case {
        std::string list;
        const char *remove, *add;
        int changes;
        std::string after;
    } cases[] = {
        {"", "/a", nullptr, 0, ""},
        {"/a|/b", "/c", nullptr, 0, "/a|/b"},
        {"/a|/b", "/a", nullptr, 1, "/b"},
        {"/a|/b", "/a|/b", nullptr, 2, ""},
        {"/a", nullptr, "/a|/b||/c", 2, "/a|/b|/c"},
        {"/a", "/a", "/a", 2, "/a"},
        {"", nullptr, tooLong.c_str(), 0, ""},
    };
    for (const auto& c : cases) {
        std::string list = c.list;
        // The return value is the number of items removed plus added. "/a" removed and then added
        // back counts 2 and leaves "/a". The added list is split on "|" with empty items skipped,
        // and a 256-byte item is refused.
        EXPECT_EQ(changeExcludeList(&list, c.remove, c.add), c.changes) << c.list;
        EXPECT_EQ(list, c.after) << c.list;
    }

    // Removing an absent item changes nothing, so nothing is stored under gl.x.
    EXPECT_EQ(get("/jgl?n=gl.x&c=m&r=/nothere")["m"].asInt(), 0);
    EXPECT_EQ(getVXCfg("gl.x", "unset"), "unset");  // stored nothing
    EXPECT_EQ(get("/jgl?n=other&c=l")["s"].asInt(), -20);
    EXPECT_EQ(get("/jgl?n=gl.x&c=z")["s"].asInt(), -7);
    // %7C decodes to "|", so two items are added.
    EXPECT_EQ(get("/jgl?n=gl.x&c=m&a=/x/y%7C/z")["m"].asInt(), 2);
    Json::Value l = get("/jgl?n=gl.x&c=l");
    ASSERT_EQ(l["l"].size(), 2u);
    EXPECT_EQ(l["l"][1].asString(), "/z");

    // Five messages with c = 10, 20, 30, 40 and 50.
    for (int i = 1; i <= 5; ++i) doSqlExec(vxDB, "insert into sm (c,m) values (%d,'m%d');", i * 10, i);
    Json::Value all = get("/jlg");
    EXPECT_EQ(all["l"].size(), 5u);
    EXPECT_FALSE(all.isMember("c"));
    // s=20 keeps the three rows with c above 20, in ascending order. The first page starts at 30
    // and reports c=3.
    Json::Value page = get("/jlg?s=20&l=2&o=0");
    ASSERT_EQ(page["l"].size(), 2u);
    EXPECT_EQ(page["l"][0]["c"].asInt(), 30);
    EXPECT_EQ(page["c"].asInt(), 3);
    // A page with a nonzero offset carries no count; offset 4 leaves the fifth message.
    EXPECT_FALSE(get("/jlg?l=2&o=2").isMember("c"));
    EXPECT_EQ(get("/jlg?l=2&o=4")["l"].size(), 1u);
    EXPECT_EQ(get("/jlg?s=x")["s"].asInt(), -20);
    // jki refuses both kinds of id with -29.
    EXPECT_EQ(get("/jki?f=.f1x2")["s"].asInt(), -29);
    EXPECT_EQ(get("/jki?f=.d1x2")["s"].asInt(), -29);
}

}  // namespace

namespace {

TEST(OutsideScriptFiles, LinesInOrderCutAndReadBackAsData) {
    IOSNotice n{std::string(200, 'r'), "ann@example.com", "Ann's", "B\"$(id)", "Pics\nBcc: x",
                std::string(4000, '\xc3') };
    // The odd bytes become A9, so each C3 A9 pair is one "é", 2000 in all.
    for (size_t i = 1; i < n.message.size(); i += 2) n.message[i] = '\xa9';  // 2000 times "é"
    IOSDevice d{"dev1", "TOKA", 2};
    std::string text = iosNotifyDat(n, d);
    std::vector<std::string> keys;
    // Each key is the text from a line start up to its "=". The loop then moves past the next "\n"
    // and stops when find returns npos, because npos + 1 wraps to 0.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) keys.push_back(text.substr(at, text.find('=', at) - at));
    EXPECT_EQ(keys, (std::vector<std::string>{"userId", "deviceId", "deviceToken", "apnMode", "sharerId",
                                              "sharerFName", "sharerLName", "shareName", "sharerMsg"}));
    // Exactly nine newlines means values holding "\n" do not add lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    auto v = readDatText(text);
    // The 200-character user id comes back cut to 127 characters.
    EXPECT_EQ(v["userId"], std::string(127, 'r'));
    EXPECT_EQ(v["sharerLName"], "B\"$(id)");
    EXPECT_EQ(v["shareName"], "Pics\nBcc: x");
    EXPECT_EQ(v["apnMode"], "2");
    // 6143 encoded characters hold 1023 whole "é" (six characters each).
    EXPECT_EQ(v["sharerMsg"].size(), 2046u);

    std::string inv = inviteDat("bob@example.com", "Ann's \"list\"", "hi\n$(id)", "ann", "Ann", "");
    auto iv = readDatText(inv);
    EXPECT_EQ(iv["invitee"], "bob@example.com");
    EXPECT_EQ(iv["shareName"], "Ann's \"list\"");
    EXPECT_EQ(iv["shareMsg"], "hi\n$(id)");
    // The invite file has six lines, even though the message holds a newline.
    EXPECT_EQ(std::count(inv.begin(), inv.end(), '\n'), 6);
}

}  // namespace
