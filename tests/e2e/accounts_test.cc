// Sign-in and the session commands against the real server, with a user
// added on its console and a credential made as the control application
// makes it; what the server keeps and logs afterwards.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

// The control application's stored digest: lower-case name, password, salt word.
std::string passwordDigest(const std::string& user, const std::string& password) {
    // The caller lower-cases the name; every test here passes names that are already lower case.
    return sha1Hex(user + password + "quillmarten");
}

// Polls the console every 50 ms for up to 30 s; false if the text never appears.
bool waitForConsole(ServerUnderTest& s, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (s.consoleOutput().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// An extra request header line, CRLF included, as s.get takes it.
std::string cookieOf(const std::string& sid) { return "Cookie: vxsid=" + sid + "\r\n"; }

// Every byte the server keeps in its database files.
std::string databaseBytes(const std::string& dir) {
    // The write-ahead log and the journal are read too, since a secret could sit in either before
    // it reaches vx.db.
    std::string all;
    for (const char* f : {"/vx.db", "/vx.db-wal", "/vx.db-journal"})
        if (fs::exists(dir + f)) all += readFile(dir + f);
    return all;
}

TEST(AccountsE2E, SignInSessionsAndPreferencesOnARegistrationServer) {
    ServerUnderTest s("accounts", "vxRegServer 1\nvxLogLevel 3\n");
    const std::string user = "ann@example.com";
    const std::string digest = passwordDigest(user, "s3cret pass");
    ASSERT_TRUE(s.start({"useradd " + user + " " + digest + " Ann;Bee", "useradd bob " + digest,
                         "useractivate bob 0"}));
    // The echo of the last console line ("useractivate,bob,0,0") shows that all three lines have
    // run.
    ASSERT_TRUE(waitForConsole(s, "useractivate,bob,0,0"));
    EXPECT_NE(s.consoleOutput().find("useradd," + user + ",0"), std::string::npos);
    // The console echoes the name, never the digest.
    EXPECT_EQ(s.consoleOutput().find(digest), std::string::npos);

    // Each sign-in needs a fresh 8-character token from /jt.
    std::string t = commandReply(s, "/jt")["t"].asString();
    ASSERT_EQ(t.size(), 8u);
    // Only sha1(digest + t) is sent, so the digest itself never travels; a new t gives a new
    // credential.
    std::string cred = sha1Hex(digest + t);
    Json::Value in = commandReply(s, "/ja?i=ann%40example.com&t=" + t + "&c=" + cred);
    ASSERT_EQ(in["s"].asInt(), 0) << in;
    EXPECT_EQ(in["f"].asString(), "Ann");
    EXPECT_EQ(in["l"].asString(), "Bee");
    EXPECT_TRUE(in["d"].isArray());
    // The session id is used both as the vxsid cookie and as the s= parameter below.
    const std::string sid = in["i"].asString();
    const std::string cookie = cookieOf(sid);
    // Bob's credential is valid, but a deactivated user gets -41 and this text.
    Json::Value bob = commandReply(s, "/ja?i=bob&t=" + t + "&c=" + cred);
    EXPECT_EQ(bob["s"].asInt(), -41);
    EXPECT_EQ(bob["d"].asString(), "Unactivated user");

    // Without the cookie there is no session, so the reply is -1.
    EXPECT_EQ(commandReply(s, "/jsu")["s"].asInt(), -1);
    EXPECT_EQ(parseReply(s.get("/jsu", cookie).body, &in) ? in["u"].asString() : "", user);
    Json::Value iu;
    ASSERT_TRUE(parseReply(s.get("/jiu", cookie).body, &iu));
    EXPECT_EQ(iu["i"][0].asString(), "127.0.0.1");
    // /jus checks a session id given in the query rather than in a cookie.
    EXPECT_EQ(commandReply(s, "/jus?s=" + sid)["s"].asInt(), 0);

    // jip: a session is required and only the web folder is served.
    EXPECT_EQ(commandReply(s, "/jip?p=index.html")["s"].asInt(), -1);
    // Both a relative path out of the web folder and an absolute path are refused with -1.
    EXPECT_EQ(commandReply(s, "/jip?s=" + sid + "&p=../vx.cnf")["s"].asInt(), -1);
    EXPECT_EQ(commandReply(s, "/jip?s=" + sid + "&p=" + queryEncode(s.workDir() + "/vx.cnf"))["s"].asInt(), -1);
    EXPECT_EQ(s.get("/jip?s=" + sid + "&v=1").body, "*");

    // Preferences: other people's text is data, never SQL.
    auto reply = [&](const std::string& target) {
        Json::Value v;
        EXPECT_TRUE(parseReply(s.get(target, cookie).body, &v)) << target;
        return v;
    };
    // The preference name and value carry quotes and SQL text, and both are stored as given.
    EXPECT_EQ(reply("/jwp?p=" + queryEncode("Ann's list") + "&v=" + queryEncode("x');drop table vxuser;--"))["s"].asInt(), 0);
    EXPECT_EQ(reply("/jwp?p=" + queryEncode("x');drop table vxuser;--") + "&v=1")["s"].asInt(), 0);
    // The search "1 or 1" lists the two stored preferences, while the search with the drop-table
    // text is refused with -31.
    EXPECT_EQ(reply("/jsp?s=" + queryEncode("1 or 1"))["l"].size(), 2u);
    EXPECT_EQ(reply("/jsp?s=" + queryEncode("x');drop table vxuser;--"))["s"].asInt(), -31);
    // A quote inside the search's text is doubled, as in SQL.
    Json::Value named = reply("/jsp?s=" + queryEncode("p='Ann''s list'"));
    ASSERT_EQ(named["l"].size(), 1u);
    // The stored value comes back unchanged.
    EXPECT_EQ(named["l"][0]["v"].asString(), "x');drop table vxuser;--");

    // Sign-out ends the id for good.
    EXPECT_EQ(reply("/jlo")["s"].asInt(), 0);
    EXPECT_EQ(reply("/jsu")["s"].asInt(), -1);
    // The ended id also fails when given as s= to /jus.
    EXPECT_EQ(commandReply(s, "/jus?s=" + sid)["s"].asInt(), -1);
    // The user table is whole: the same credential signs in again.
    t = commandReply(s, "/jt")["t"].asString();
    Json::Value again = commandReply(s, "/ja?i=ann%40example.com&t=" + t + "&c=" + sha1Hex(digest + t));
    EXPECT_EQ(again["s"].asInt(), 0);
    const std::string sid2 = again["i"].asString();

    // The program ends with 1 after a shutdown.
    ASSERT_EQ(s.shutdown(), 1);
    std::string db = databaseBytes(s.workDir()), log = s.log();
    // The digest, both session ids and the credential appear in neither the database files nor the
    // log.
    for (const std::string& secret : {digest, sid, sid2, cred}) {
        EXPECT_EQ(db.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // The credential parameter is logged masked.
    EXPECT_NE(log.find("&c=*"), std::string::npos);
    EXPECT_TRUE(fs::exists(s.workDir() + "/vx.key"));
}

TEST(AccountsE2E, LibraryCommandsOnAHomeServer) {
    // A TTL of 0 lets the commands below run without a session.
    ServerUnderTest s("library_cmds", "vxSessionTTL 0\n");
    ASSERT_TRUE(s.start());
    std::string lib = s.workDir() + "/lib";
    fs::create_directories(lib + "/docs");
    writeFile(lib + "/docs/a.txt", "alpha");
    writeFile(lib + "/docs/b.txt", "beta");
    Json::Value m = commandReply(s, "/jmnt?m=" + queryEncode(lib) + "&vname=Lib");
    uint32_t vol = m["v"].asUInt();
    ASSERT_NE(vol, 0u) << m;
    // The row ids exist only once indexing has ended.
    ASSERT_TRUE(s.waitForLog("index,end," + lib + ","));
    int64_t row = rowOf(lib, "docs/a.txt");
    ASSERT_GT(row, 0);
    // A file id is ".f", the volume in hex, "x", then the row in hex.
    std::string id = ".f" + hexOf(vol) + "x" + hexOf(row);
    // /jki removes the library row but keeps the file on disk; the same id again, or an unknown
    // volume, gives -29.
    EXPECT_EQ(commandReply(s, "/jki?f=" + id)["s"].asInt(), 0);
    EXPECT_EQ(rowOf(lib, "docs/a.txt"), 0);
    EXPECT_TRUE(fs::exists(lib + "/docs/a.txt"));  // the file itself stays
    EXPECT_EQ(commandReply(s, "/jki?f=" + id)["s"].asInt(), -29);
    EXPECT_EQ(commandReply(s, "/jki?f=.f" + hexOf(vol + 5) + "x1")["s"].asInt(), -29);

    // With r= naming a folder that is not in the list, c=m changes nothing (m is 0). Adding with
    // a= then changes one entry, which c=l lists.
    EXPECT_EQ(commandReply(s, "/jgl?n=gl.x&c=m&r=/nowhere")["m"].asInt(), 0);
    EXPECT_EQ(commandReply(s, "/jgl?n=gl.x&c=l")["l"].size(), 0u);
    EXPECT_EQ(commandReply(s, "/jgl?n=gl.x&c=m&a=" + queryEncode(lib + "/docs"))["m"].asInt(), 1);
    EXPECT_EQ(commandReply(s, "/jgl?n=gl.x&c=l")["l"][0].asString(), lib + "/docs");

    Json::Value lg = commandReply(s, "/jlg?l=10&o=0");
    EXPECT_EQ(lg["s"].asInt(), 0);
    EXPECT_TRUE(lg["l"].isArray());
    // The count c equals the number of entries returned, here at most 10 from offset 0.
    EXPECT_EQ(lg["c"].asUInt(), lg["l"].size());
    EXPECT_TRUE(lg["t"].isIntegral());
    ASSERT_EQ(s.shutdown(), 1);
}

}  // namespace

namespace {

// Sign-out on a home server with a service connection also tells the
// registration server (message 14).
TEST(AccountsE2E, SignOutTellsTheRegistrationServer) {
    // The stand-in first, on a TLS port it picks; the home server's account
    // there is made at its first message.
    ServerUnderTest stub("accounts_stub", "httpsPort 0\nhttpsAnyPort 1\nvxRegServer 1\n");
    // This server runs REGSTUB_PROGRAM and logs to regstub.log.
    stub.setProgram(REGSTUB_PROGRAM, "regstub.log");
    ASSERT_TRUE(stub.start());
    // With httpsAnyPort the TLS port is picked at start, so it is read only afterwards.
    int stubPort = stub.tlsPort();
    ASSERT_GT(stubPort, 0) << stub.tstText();
    // The home server's service URL points at the stub's TLS port, and the stub's certificate file
    // is its CA.
    ServerUnderTest home("accounts_home", "vxLogLevel 3\nmyDCURL https://127.0.0.1:" + std::to_string(stubPort) +
                                              "\nvxCAFile " + stub.workDir() + "/u.cert.pem\n");
    const std::string digest = passwordDigest("dora", "pw");
    ASSERT_TRUE(home.start({"useradd dora " + digest}));
    // The first word of the home server's startup text is its device id.
    std::istringstream tst(home.tstText());
    std::string device;
    ASSERT_TRUE(tst >> device);
    ASSERT_TRUE(waitForConsole(home, "useradd,dora,0"));

    std::string t = commandReply(home, "/jt")["t"].asString();
    Json::Value in = commandReply(home, "/ja?i=dora&t=" + t + "&c=" + sha1Hex(digest + t));
    ASSERT_EQ(in["s"].asInt(), 0) << in;
    Json::Value out;
    ASSERT_TRUE(parseReply(home.get("/jlo", cookieOf(in["i"].asString())).body, &out));
    EXPECT_EQ(out["s"].asInt(), 0);
    // The message reaches the stub after /jlo has been answered, so its file is polled for up to
    // 20 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(stub.workDir() + "/messages.jsonl").find("\"op\":14") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The message must be exactly op 14 from the home server's device id.
    EXPECT_NE(readFile(stub.workDir() + "/messages.jsonl").find("{\"op\":14,\"from\":\"" + device + "\"}"),
              std::string::npos);
    home.shutdown();
    stub.shutdown();
}

}  // namespace
