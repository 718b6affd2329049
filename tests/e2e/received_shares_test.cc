// Received shares end to end: a home server shares with a registration
// server (the same program, vxRegServer 1) over HTTPS on loopback; the
// recipients list, mark and delete what they received there.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "server_harness.h"
#include "test_services.h"

namespace {

constexpr auto enc = queryEncode;

// The ids the console printed for "session <user>" lines.
std::map<std::string, std::string> sessionsOf(ServerUnderTest& s) {
    std::map<std::string, std::string> out;
    std::istringstream in(s.consoleOutput());
    std::string word, user, sid;
    while (in >> word)
        if (word == "session" && in >> user >> sid) out[user] = sid;
    return out;
}

class ReceivedSharesE2E : public ::testing::Test {
protected:
    virtual std::string regCnf() { return "mainServer 1\n"; }
    // Recipients with a session on the registration server.
    virtual std::vector<std::string> regUsers() { return {"bob", "carol"}; }
    // More lines for the registration server's console.
    virtual std::vector<std::string> regConsole() { return {}; }
    virtual std::string homeCnf() { return "vxSessionTTL 0\n"; }

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The registration server first, on a TLS port it picks; the home
        // server learns it from its start-up file.
        reg = std::make_unique<ServerUnderTest>(
            "recv_reg_" + name, "httpsPort 0\nhttpsAnyPort 1\nvxRegServer 1\nvxLogLevel 3\nshareTTL 86400\n" + regCnf());
        std::vector<std::string> console = regConsole();
        for (const std::string& u : regUsers()) console.push_back("session " + u);
        ASSERT_TRUE(reg->start(console));
        int https = reg->tlsPort();
        ASSERT_GT(https, 0) << reg->tstText();
        home = std::make_unique<ServerUnderTest>(
            "recv_home_" + name, homeCnf() + "vxLogLevel 3\nshareTTL 86400\nmyDCURL https://127.0.0.1:" +
                                     std::to_string(https) + "\nvxCAFile " + reg->workDir() + "/u.cert.pem\n");
        lib = home->workDir() + "/lib";
        writeFile(lib + "/top.txt", "top");
        ASSERT_TRUE(home->start({"useradd ann " + std::string(40, 'a') + " Ann;Lee", "session ann"}));
        std::istringstream htst(home->tstText());
        ASSERT_TRUE(htst >> device);
        Json::Value v = commandReply(*home, "/jmnt?m=" + enc(lib));
        ASSERT_EQ(v["s"].asInt(), 0) << v;
        vol = v["v"].asUInt();
        ASSERT_TRUE(home->waitForLog("index,end," + lib + ",")) << home->log();
        for (ServerUnderTest* s : {reg.get(), home.get()})
            ASSERT_TRUE(waitForConsole(*s, s == reg.get() ? regUsers().back() : "ann"));
        regSessions = sessionsOf(*reg);
        homeSessions = sessionsOf(*home);
    }
    void TearDown() override {
        if (home) home->shutdown();
        if (reg) reg->shutdown();
        if (reg) {
            EXPECT_EQ(reg->log().find("e,sql"), std::string::npos) << reg->log();
        }
    }

    static bool waitForConsole(ServerUnderTest& s, const std::string& user) {
        for (int k = 0; k < 400; ++k) {
            if (s.consoleOutput().find("session " + user + " ") != std::string::npos) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    static Json::Value call(const ServerUnderTest& s, const std::string& target, const std::string& sid) {
        HttpReply r = s.get(target, sid.empty() ? "" : "Cookie: vxsid=" + sid + "\r\n");
        Json::Value v;
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_TRUE(parseReply(r.body, &v)) << target << ": " << r.body;
        return v;
    }
    // As the sharer ann on the home server.
    Json::Value share(const std::string& target) { return call(*home, target, homeSessions["ann"]); }
    // As a recipient on the registration server.
    Json::Value recv(const std::string& user, const std::string& target) {
        return call(*reg, target, regSessions[user]);
    }
    // The jms requests the registration server logged.
    size_t jmsAsked() {
        std::string log = reg->log();
        size_t n = 0;
        for (size_t at = log.find(",GET,/jms"); at != std::string::npos; at = log.find(",GET,/jms", at + 1)) ++n;
        return n;
    }
    std::string top() { return ".f" + hexOf(vol) + "x" + hexOf(rowOf(lib, "top.txt")); }
    std::string regDb() { return reg->workDir() + "/vx.db"; }
    std::vector<std::string> regSi(const std::string& what) {
        return dbRows(regDb(), "select " + what + " from si order by t;");
    }

    std::unique_ptr<ServerUnderTest> reg, home;
    std::string lib, device;
    uint32_t vol = 0;
    std::map<std::string, std::string> regSessions, homeSessions;
};

TEST_F(ReceivedSharesE2E, ShareListMarkShareAgainWithdrawDelete) {
    Json::Value v = share("/jss?t=bob,carol&f=" + top() + "&n=Holiday&m=" + enc("hi <there>") + "&p1=" + enc("a&b"));
    ASSERT_EQ(v["s"].asInt(), 0) << v << home->log();
    std::string sid = v["i"].asString(), token = v["t"].asString();
    EXPECT_EQ(dbRows(regDb(), "select count(*) from vxdevice where d='" + device + "'")[0], "1");

    Json::Value l = recv("bob", "/jms?l=10");
    ASSERT_EQ(l["s"].asInt(), 0) << l;
    ASSERT_EQ(l["l"].size(), 1u) << l;
    EXPECT_EQ(l["c"].asInt(), 1);
    EXPECT_TRUE(l["t"].isIntegral());
    const Json::Value& r = l["l"][0];
    EXPECT_EQ(r["i"].asString(), sid);
    EXPECT_EQ(r["t"].asString(), token);
    EXPECT_EQ(r["d"].asString(), device);
    EXPECT_EQ(r["f"].asInt(), 0);
    EXPECT_EQ(r["n"].asString(), "Holiday");
    EXPECT_EQ(r["m"].asString(), "hi <there>");
    EXPECT_EQ(r["r"].asString(), "ann");
    EXPECT_EQ(r["fn"].asString() + "|" + r["ln"].asString(), "Ann|Lee");
    EXPECT_EQ(r["p1"].asString(), "a&b");
    EXPECT_EQ(r["v"].asInt(), 86400);

    // Conditions stay inside the user's own rows; what the authorizer
    // refuses is -31; no session is -1.
    struct Case {
        std::string spec;
        int status;
        size_t count;
    } cases[] = {{"1 or 1", 0, 1}, {"f=0", 0, 1}, {"f=1", 0, 0}, {"t='carol' or 1", 0, 1},
                 {"1) or (1", 0, 1}, {"load_extension('x')", -31, 0}, {"f=(", -31, 0}};
    for (const Case& c : cases) {
        Json::Value q = recv("bob", "/jms?s=" + enc(c.spec));
        EXPECT_EQ(q["s"].asInt(), c.status) << c.spec << q;
        if (c.status == 0) {
            EXPECT_EQ(q["l"].size(), c.count) << c.spec << q;
        }
    }
    EXPECT_EQ(call(*reg, "/jms", "")["s"].asInt(), -1);

    // Read marks: r and u, anything else -7; another user's share is untouched.
    EXPECT_EQ(recv("bob", "/jsf?i=" + sid + "&d=" + device + "&s=r")["s"].asInt(), 0);
    EXPECT_EQ(recv("bob", "/jsf?i=" + sid + "&d=" + device + "&s=x")["s"].asInt(), -7);
    EXPECT_EQ(regSi("t,f"), (std::vector<std::string>{"bob|1", "carol|0"}));

    // Shared again: one row, f 3, u renewed and c kept (each row's own: the
    // two may have come in different seconds).
    ASSERT_TRUE(dbExec(regDb(), "update si set c=c-100,u=u-100;"));
    std::vector<std::string> created = regSi("c");
    ASSERT_EQ(share("/jst?s=" + sid + "&t=bob")["s"].asInt(), 0);
    EXPECT_EQ(regSi("t,f,u>c"), (std::vector<std::string>{"bob|3|1", "carol|0|0"}));
    EXPECT_EQ(regSi("c"), created);

    // Withdrawn for carol alone: her row stays, marked 4.
    ASSERT_EQ(share("/jsd?s=" + sid + "&t=carol")["s"].asInt(), 0);
    EXPECT_EQ(regSi("t,f"), (std::vector<std::string>{"bob|3", "carol|4"}));
    Json::Value c = recv("carol", "/jms");
    ASSERT_EQ(c["l"].size(), 1u);
    EXPECT_EQ(c["l"][0]["f"].asInt(), 4);

    // Deleting: the user's own row once, then -29; no id -20; another
    // server's share of the same id is not touched.
    EXPECT_EQ(recv("bob", "/jds")["s"].asInt(), -20);
    EXPECT_EQ(recv("bob", "/jds?i=" + sid + "&d=other")["s"].asInt(), -29);
    EXPECT_EQ(recv("bob", "/jds?i=" + enc(sid + "' or '1'='1"))["s"].asInt(), -29);
    EXPECT_EQ(recv("bob", "/jds?i=" + sid)["s"].asInt(), 0);
    EXPECT_EQ(recv("bob", "/jds?i=" + sid)["s"].asInt(), -29);
    EXPECT_EQ(regSi("t"), (std::vector<std::string>{"carol"}));
}

TEST_F(ReceivedSharesE2E, AnotherKeyForAKnownDeviceIsRefused) {
    ASSERT_EQ(share("/jss?t=bob&f=" + top())["s"].asInt(), 0);
    ASSERT_TRUE(dbExec(regDb(), "update vxdevice set k='" + std::string(64, '0') + "';"));
    EXPECT_EQ(share("/jss?t=carol&f=" + top())["s"].asInt(), -17);
    EXPECT_TRUE(reg->waitForLog("w,svc,badkey," + device + ","));
    EXPECT_EQ(regSi("t"), (std::vector<std::string>{"bob"}));
}

// A home server hands jms, jds and jsf with a session cookie to the
// registration server and gives its answer back unchanged.
TEST_F(ReceivedSharesE2E, RelayedThroughTheHomeServer) {
    Json::Value v = share("/jss?t=bob&f=" + top() + "&n=Relay");
    ASSERT_EQ(v["s"].asInt(), 0) << v;
    std::string sid = v["i"].asString();
    Json::Value direct = recv("bob", "/jms?l=5");
    Json::Value relayed = call(*home, "/jms?l=5", regSessions["bob"]);
    ASSERT_EQ(relayed["s"].asInt(), 0) << relayed;
    EXPECT_EQ(relayed["l"], direct["l"]);
    EXPECT_EQ(relayed["c"].asInt(), 1);
    // No session there: the home server holds no received shares.
    EXPECT_EQ(call(*home, "/jms", "")["s"].asInt(), -1);
    EXPECT_EQ(call(*home, "/jms", std::string(40, 'f'))["s"].asInt(), -1);
    // A session of the home server itself is not sent away.
    size_t asked = jmsAsked();
    EXPECT_EQ(share("/jms")["s"].asInt(), -1);
    EXPECT_EQ(jmsAsked(), asked);
    // The read mark too: it changes the recipient's row there, none here.
    std::string homeSi = "select * from si order by i";
    std::vector<std::string> sent = dbRows(home->workDir() + "/vx.db", homeSi);
    Json::Value mark = call(*home, "/jsf?i=" + sid + "&d=" + device + "&s=r", regSessions["bob"]);
    EXPECT_EQ(mark["s"].asInt(), 0) << mark;
    EXPECT_EQ(regSi("f"), std::vector<std::string>{"1"});
    EXPECT_EQ(call(*home, "/jsf?i=" + sid + "&d=" + device + "&s=x", regSessions["bob"])["s"].asInt(), -7);
    EXPECT_EQ(dbRows(home->workDir() + "/vx.db", homeSi), sent);
    EXPECT_EQ(call(*home, "/jds?i=" + sid, regSessions["bob"])["s"].asInt(), 0);
    EXPECT_TRUE(regSi("t").empty());
}

// A browser signs in to the registration server through the home server
// (sessions on there): the session comes back in a cookie of its own, beside
// the local one, and the relay sends it as the session of jms, jsf and jds.
class ServiceSignInE2E : public ReceivedSharesE2E {
protected:
    std::string homeCnf() override { return "vxSessionTTL 3600\n"; }
    std::vector<std::string> regConsole() override { return {"useradd bob " + digest("bob", "pw-bob") + " Bob;Bo"}; }
    static std::string digest(const std::string& user, const std::string& password) {
        return sha1Hex(user + password + "quillmarten");
    }
    static HttpReply post(const ServerUnderTest& s, const std::string& page, const std::string& form,
                          const std::string& cookies, const std::string& more = "") {
        return httpRequest(s.port(), "POST", page,
                           "Content-Type: application/x-www-form-urlencoded\r\n" +
                               (cookies.empty() ? "" : "Cookie: " + cookies + "\r\n") + more,
                           form);
    }
    HttpReply signIn(const std::string& password, const std::string& cookies, const std::string& more = "") {
        return post(*home, "/jsvi", "i=bob&p=" + digest("bob", password), cookies, more);
    }
    // jms at the registration server with that session: its status.
    int recvWith(const std::string& sid) { return call(*reg, "/jms", sid)["s"].asInt(); }
    static Json::Value json(const HttpReply& r) {
        Json::Value v;
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(parseReply(r.body, &v)) << r.body;
        return v;
    }
    Json::Value with(const std::string& target, const std::string& cookies) {
        return json(home->get(target, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n"));
    }
};

TEST_F(ServiceSignInE2E, SignInRelayCoexistenceAndSignOut) {
    Json::Value shared = share("/jss?t=bob&f=" + top() + "&n=Through");
    ASSERT_EQ(shared["s"].asInt(), 0) << shared;
    const std::string local = "vxsid=" + homeSessions["ann"];

    // Refusals: no cookie, and the registration server's code passed on.
    struct Refusal {
        std::string what, form, cookies, more;
        int status;
    } refusals[] = {
        {"no local session", "i=bob&p=" + digest("bob", "pw-bob"), "", "", -1},
        {"wrong password", "i=bob&p=" + digest("bob", "wrong"), local, "", -23},
        {"unknown user", "i=nobody&p=" + digest("nobody", "pw-bob"), local, "", -22},
        {"no digest", "i=bob&p=pw-bob", local, "", -20},
        {"another site's page", "i=bob&p=" + digest("bob", "pw-bob"), local, "Origin: http://evil.test\r\n", -19},
    };
    for (const Refusal& c : refusals) {
        HttpReply r = post(*home, "/jsvi", c.form, c.cookies, c.more);
        EXPECT_EQ(json(r)["s"].asInt(), c.status) << c.what << r.body;
        EXPECT_EQ(r.headers.count("set-cookie"), 0u) << c.what;
    }

    HttpReply in = signIn("pw-bob", local, "Origin: http://127.0.0.1\r\n");
    Json::Value v = json(in);
    ASSERT_EQ(v["s"].asInt(), 0) << in.body << home->log();
    EXPECT_EQ(v["u"].asString(), "bob");
    EXPECT_FALSE(v.isMember("i")) << "the id stays in the cookie";
    const std::string cookie = in.headers["set-cookie"];
    ASSERT_EQ(cookie.rfind("vxsvc=", 0), 0u) << cookie;
    const std::string svcSid = cookie.substr(6, cookie.find(';') - 6);
    EXPECT_EQ(svcSid.size(), 40u) << cookie;
    EXPECT_EQ(cookie.substr(6 + svcSid.size()), "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(svcSid, homeSessions["ann"]);
    const std::string both = local + "; vxsvc=" + svcSid;

    // The two cookies coexist: the listing comes from the registration
    // server, the local commands still see ann.
    Json::Value listed = with("/jms?l=5", both);
    ASSERT_EQ(listed["s"].asInt(), 0) << listed;
    EXPECT_EQ(listed["l"], recv("bob", "/jms?l=5")["l"]);
    ASSERT_EQ(listed["l"].size(), 1u);
    EXPECT_EQ(listed["l"][0]["n"].asString(), "Through");
    EXPECT_EQ(with("/jsf?i=" + shared["i"].asString() + "&d=" + device + "&s=r", both)["s"].asInt(), 0);
    EXPECT_EQ(regSi("f"), std::vector<std::string>{"1"});
    // Without the local session (sessions are on here) the service cookie
    // goes nowhere; without the service cookie there is nothing to list.
    size_t asked = jmsAsked();
    EXPECT_EQ(with("/jms", "vxsvc=" + svcSid)["s"].asInt(), -1);
    EXPECT_EQ(with("/jms", local)["s"].asInt(), -1);
    EXPECT_EQ(jmsAsked(), asked);
    // jsu, relayed for other clients, is still answered by the local session.
    EXPECT_EQ(with("/jsu", both)["u"].asString(), "ann");

    // Neither the digest nor the credential made from it is written anywhere.
    for (ServerUnderTest* s : {home.get(), reg.get()}) {
        std::string log = s->log();
        EXPECT_EQ(log.find(digest("bob", "pw-bob")), std::string::npos) << log;
        EXPECT_EQ(log.find(digest("bob", "wrong")), std::string::npos);
        EXPECT_EQ(log.find("pw-bob"), std::string::npos);
    }
    EXPECT_NE(home->log().find("svc,signin,bob,"), std::string::npos) << home->log();

    // Sign-out: the cookie cleared, the session ended there too.
    HttpReply out = post(*home, "/jsvo", "", both);
    EXPECT_EQ(json(out)["s"].asInt(), 0);
    EXPECT_EQ(out.headers["set-cookie"], "vxsvc=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_EQ(with("/jms", both)["s"].asInt(), -1);
    EXPECT_EQ(with("/jsu", both)["u"].asString(), "ann");

    // The registration server gone: an error, no cookie.
    reg->shutdown();
    reg.reset();
    HttpReply down = signIn("pw-bob", local);
    EXPECT_EQ(json(down)["s"].asInt(), -17) << down.body;
    EXPECT_EQ(down.headers.count("set-cookie"), 0u);
}

// LAN-only use (sessions off): the service sign-in is open, as the rest.
class OpenServiceSignInE2E : public ServiceSignInE2E {
protected:
    std::string homeCnf() override { return "vxSessionTTL 0\n"; }
};

TEST_F(OpenServiceSignInE2E, NeedsNoLocalSession) {
    ASSERT_EQ(share("/jss?t=bob&f=" + top())["s"].asInt(), 0);
    HttpReply in = signIn("pw-bob", "");
    ASSERT_EQ(json(in)["s"].asInt(), 0) << in.body;
    const std::string cookie = in.headers["set-cookie"];
    Json::Value listed = with("/jms", cookie.substr(0, cookie.find(';')));
    EXPECT_EQ(listed["s"].asInt(), 0) << listed;
    EXPECT_EQ(listed["l"].size(), 1u);
    // Signing out of this server ends the service session with it.
    HttpReply out = httpRequest(home->port(), "GET", "/jlo",
                                "Cookie: vxsid=" + homeSessions["ann"] + "; " + cookie.substr(0, cookie.find(';')) + "\r\n");
    EXPECT_EQ(json(out)["s"].asInt(), 0);
    EXPECT_TRUE(poll([&] { return recvWith(cookie.substr(6, 40)) == -1; })) << reg->log();
}

// The home server's device key is made once and kept: after a restart its
// messages are still taken by the account made at its first one.
TEST_F(ReceivedSharesE2E, HomeServerRestartKeepsItsDeviceKey) {
    ASSERT_EQ(share("/jss?t=bob&f=" + top())["s"].asInt(), 0);
    std::string account = "select k from vxdevice where d='" + device + "'";
    std::vector<std::string> key = dbRows(regDb(), account);
    ASSERT_EQ(key.size(), 1u);
    std::string before = homeSessions["ann"];
    ASSERT_GE(home->shutdown(), 0);
    ASSERT_TRUE(home->start({"session ann"}));
    ASSERT_TRUE(poll([&] { return sessionsOf(*home)["ann"] != before; })) << home->consoleOutput();
    homeSessions = sessionsOf(*home);
    Json::Value v = share("/jss?t=carol&f=" + top());
    EXPECT_EQ(v["s"].asInt(), 0) << v << home->log();
    EXPECT_EQ(regSi("t"), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(dbRows(regDb(), account), key);
    EXPECT_EQ(reg->log().find("badkey"), std::string::npos);
    // Kept sealed: the database alone does not give it away.
    std::vector<std::string> stored = dbRows(home->workDir() + "/vx.db", "select v from cfg where p='vxDeviceKey'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].substr(0, 3), "g1:");
}

class NoRecordsE2E : public ReceivedSharesE2E {
protected:
    std::string regCnf() override { return "mainServer 3\n"; }
};

TEST_F(NoRecordsE2E, AcknowledgedButNothingStored) {
    ASSERT_EQ(share("/jss?t=bob&f=" + top())["s"].asInt(), 0);
    EXPECT_TRUE(regSi("t").empty());
    Json::Value l = recv("bob", "/jms");
    EXPECT_EQ(l["s"].asInt(), 0);
    EXPECT_EQ(l["l"].size(), 0u);
}

// Shares are removed by the periodic task once their lifetime, counted from
// the first message, has passed (the row's times are moved back rather than
// waiting a day; the task runs every second here).
class ExpiryE2E : public ReceivedSharesE2E {
protected:
    std::string regCnf() override { return "mainServer 1\ntxCacheCleanupInt 1\n"; }
};

TEST_F(ExpiryE2E, ThePeriodicTaskEmptiesTheListPastItsLifetime) {
    ASSERT_EQ(share("/jss?t=bob,carol&f=" + top())["s"].asInt(), 0);
    ASSERT_EQ(recv("bob", "/jms")["l"].size(), 1u);
    ASSERT_TRUE(dbExec(regDb(), "update si set c=c-86401,u=u-86401 where t='bob';"));
    EXPECT_TRUE(poll([&] { return recv("bob", "/jms")["l"].empty(); })) << reg->log();
    EXPECT_EQ(regSi("t"), std::vector<std::string>{"carol"});
    EXPECT_EQ(recv("carol", "/jms")["l"].size(), 1u);
}

// The recipient's devices are told through the push-gateway stand-in: one
// push per distinct token, so two devices sharing one get a single push.
class PushE2E : public ReceivedSharesE2E {
protected:
    std::string regCnf() override {
        auto cert = os::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", gateway.dir() + "/key.pem",
                                    "-out", gateway.dir() + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                                    "-addext", "subjectAltName=IP:127.0.0.1"});
        EXPECT_TRUE(cert.ok()) << cert.output;
        EXPECT_TRUE(gateway.start());
        return "mainServer 1\nsbinTimeLimit 5\npushURL https://127.0.0.1:" + std::to_string(gateway.port()) +
               "/3/device/\npushCAFile " + gateway.dir() + "/cert.pem\n";
    }
    void TearDown() override {
        ReceivedSharesE2E::TearDown();
        gateway.stop();
    }
    Service gateway{"recv_push_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                    "push_gateway.py", {"@/cert.pem", "@/key.pem"}};
};

TEST_F(PushE2E, OnePushForTwoDevicesSharingAToken) {
    for (const char* q : {"d=dev1&t=TOKA&a=1", "d=dev2&t=TOKA&a=1"})
        ASSERT_EQ(recv("bob", std::string("/jrd?") + q)["s"].asInt(), 0) << q;
    ASSERT_EQ(recv("carol", "/jrd?d=dev3&t=TOKC&a=1")["s"].asInt(), 0);
    // One after the other: carol's push comes after everything of bob's.
    ASSERT_EQ(share("/jss?t=bob&f=" + top() + "&n=Pics&m=hi")["s"].asInt(), 0);
    ASSERT_EQ(share("/jss?t=carol&f=" + top())["s"].asInt(), 0);
    ASSERT_TRUE(reg->waitForLog("iosnotify,carol,")) << reg->log();
    ASSERT_TRUE(poll([&] { return gatewayRequests(gateway).size() >= 2; }));
    auto posts = gatewayRequests(gateway);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["path"].asString(), "/3/device/TOKA");
    EXPECT_EQ(posts[1]["path"].asString(), "/3/device/TOKC");
    Json::Value push;
    ASSERT_TRUE(Json::Reader().parse(posts[0]["body"].asString(), push));
    EXPECT_EQ(push["share"].asString(), "Pics");
    EXPECT_EQ(push["message"].asString(), "hi");
    EXPECT_EQ(push["last"].asString(), "Lee");
}

// Invitations go out through an SMTP sink: one mail per recipient with the
// link to the share; a sink that answers 451 gets the mail again later.
class ShareMailE2E : public ReceivedSharesE2E {
protected:
    std::string regCnf() override {
        EXPECT_TRUE(sink.start());
        return "mainServer 1\nmailRetrySeconds 1\nmailFrom noreply@brenla.test\nsmtpURL smtp://127.0.0.1:" +
               std::to_string(sink.port()) + "\n" + extraCnf();
    }
    virtual std::string extraCnf() { return ""; }
    std::vector<std::string> regUsers() override { return {"dan@mail.test"}; }
    void TearDown() override {
        ReceivedSharesE2E::TearDown();
        sink.stop();
    }
    Service sink{"recv_smtp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                 "smtp_sink.py"};
};

TEST_F(ShareMailE2E, OneMailPerRecipientWithTheLinkAndRetries) {
    Json::Value v = share("/jss?t=dan@mail.test,eve@mail.test&f=" + top() + "&n=Holiday&m=hello");
    ASSERT_EQ(v["s"].asInt(), 0) << v;
    std::string sid = v["i"].asString(), token = v["t"].asString();
    ASSERT_TRUE(poll([&] { return mails(sink).size() == 2; })) << reg->log();
    for (const std::string& m : mails(sink)) {
        std::string body = base64Decode(m.substr(m.find("\r\n\r\n")));
        EXPECT_NE(body.find("Ann Lee (ann)"), std::string::npos) << body;
        EXPECT_NE(body.find("\"Holiday\""), std::string::npos) << body;
        EXPECT_NE(body.find("hello"), std::string::npos) << body;
        std::string to = m.find("X-Envelope-To: dan@") != std::string::npos ? "dan" : "eve";
        EXPECT_NE(body.find("/forme?d=" + device + "&s=" + sid + "&a=" + token + "&t=" + to + "%40mail.test"),
                  std::string::npos)
            << body;
    }
    EXPECT_TRUE(poll([&] { return dbRows(regDb(), "select count(*) from si where q=0")[0] == "0"; }));

    // 451 for a while: the row waits (q 0) and its mail arrives once.
    writeFile(sink.dir() + "/mode", "451");
    ASSERT_EQ(share("/jss?t=fay@mail.test&f=" + top())["s"].asInt(), 0);
    ASSERT_TRUE(reg->waitForLog("w,mail,send,451,fay@mail.test"));
    EXPECT_EQ(dbRows(regDb(), "select q from si where t='fay@mail.test'")[0], "0");
    writeFile(sink.dir() + "/mode", "");
    ASSERT_TRUE(poll([&] { return mails(sink).size() == 3; })) << reg->log();
    EXPECT_TRUE(poll([&] { return dbRows(regDb(), "select q from si where t='fay@mail.test'")[0] == "1"; }));
    EXPECT_EQ(mails(sink).size(), 3u);
}

// With vxTesting bit 0x20000 only recipients on the allowed list get mail;
// every row is still marked.
class AllowedOnlyMailE2E : public ShareMailE2E {
protected:
    std::string extraCnf() override { return "vxTesting 131072\n"; }
};

TEST_F(AllowedOnlyMailE2E, MailsOnlyTheAllowedRecipient) {
    ASSERT_TRUE(dbExec(regDb(), "insert into al (t,j) values ('eve@mail.test','m');"));
    ASSERT_EQ(share("/jss?t=dan@mail.test,eve@mail.test&f=" + top())["s"].asInt(), 0);
    ASSERT_TRUE(poll([&] { return dbRows(regDb(), "select count(*) from si where q=1")[0] == "2"; })) << reg->log();
    auto m = mails(sink);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("X-Envelope-To: eve@mail.test"), std::string::npos);
}

}  // namespace
