// Which door takes a request, and who may pass it.
#include <cstring>
#include <sys/stat.h>

#include "http.h"
#include "server_fixture.h"
#include "sessions.h"
#include "test_client.h"

namespace {

// %J writes the name as a quoted JSON string. Returning 0 tells the server that the handler wrote
// its own reply.
int replyWithName(HTTPREQ* req, const char* name) {
    mpPutStrFmt(req->mp, "{\"s\":0,\"c\":%J}\n", name);
    return 0;
}

class DoorTest : public HttpServerTest {
protected:
    void configure() override {
        writeFile(path("web/index.html"), "<p>home</p>");
        // A web file named like the command lets the first case show that the registered command
        // takes the request instead.
        writeFile(path("web/tcmd"), "the web folder must not win over a command");
        writeFile(path("web/.sys/denied.html"), "denied page");
        writeFile(path("item.bin"), "item file bytes");
        writeFile(path("secret.txt"), "outside the web folder");
        // The command is registered with a name, a handler and access flags.
        vxRegHttpIP("tcmd", [](HTTPREQ* r) { return replyWithName(r, "tcmd"); }, VXACC_PUBLIC);
        vxRegHttpIP("j.m3u8", [](HTTPREQ* r) { return replyWithName(r, "j.m3u8"); }, VXACC_PUBLIC);
        // The page finder: dot pages are ours; ".s" with no hex digit gets a
        // system page, ".n" lacks a session, ".z" may not be served.
        vxRegHttpFindPageInt([](HTTPREQ* req) -> const char* {
            // Returning nullptr leaves the request to the later doors. For a page that does not
            // start with a dot, that means the web folder.
            const std::string& p = req->page;
            if (p.empty() || p[0] != '.') return nullptr;
            // The rfind(".s", 0) == 0 test is a starts-with check. ".s" (too short) and ".sq" ('q'
            // is not hex) are caught, while a page such as ".s1" falls through to the item door.
            if (p.rfind(".s", 0) == 0 && (p.size() < 3 || !std::isxdigit(static_cast<unsigned char>(p[2])))) {
                req->flags |= VXREQ_SYSPAGE;
                // The returned path is relative to the web folder, so the reply is
                // web/.sys/denied.html.
                return ".sys/denied.html";
            }
            if (p == ".n") {
                req->flags |= VXREQ_NOSESSION;
                req->pageType = 1;
                // The returned pointer is into req->page, so it stays valid as long as the request
                // does. The test expects this page to come back as a 403 "Invalid session".
                return p.c_str();
            }
            if (p == ".z") {
                req->flags |= VXREQ_DENIED;
                // With the denied flag set, nullptr yields a 404 with an empty body rather than a
                // turn at the web folder.
                return nullptr;
            }
            // Parameters are parsed only for pages headed to the item door, which is how ".x?j=s"
            // finds j below.
            vxHttpParseParams(req);
            return p.c_str();
        });
        // The path is captured by value because the lambda is called long after configure returns.
        std::string item = path("item.bin");
        // The item door's return values are: 1 to serve the file at pageWithPath, 0 when it wrote
        // its own reply, and -1 when the page is not its own. For ".q", -1 with no web file gives
        // 404.
        vxRegHttpInt([item](HTTPREQ* req, const char* page) {
            if (std::strcmp(page, ".f1") == 0) {
                req->pageWithPath = item;
                // The test expects the plain filename to replace each byte of é and each quote
                // with '_' and to keep the space. The filename* form percent-encodes all of them
                // as UTF-8.
                req->contentDisposition = "caf\xc3\xa9 \"x\".bin";
                return 1;
            }
            if (std::strcmp(page, ".fgone") == 0) {
                // Naming a file that is missing gives a 404, the same as an unknown page.
                req->pageWithPath = "/no/such/file";
                return 1;
            }
            if (std::strcmp(page, ".x") == 0) {
                mpPutStrFmt(req->mp, "{\"s\":0,\"x\":%J}\n", plGetVal(req->params, "j"));
                return 0;
            }
            return -1;
        });
    }
};

TEST_F(DoorTest, EachPageReachesItsDoor) {
    struct Case {
        const char* target;
        int status;
        const char* bodyHas;
    } cases[] = {
        {"/tcmd", 200, "\"c\":\"tcmd\""},          // a command wins over a web file of that name
        {"/tcmd?a=1&b=x+y", 200, "\"c\":\"tcmd\""},
        {"/j.m3u8?f=.f1", 200, "\"c\":\"j.m3u8\""},  // names with dots are commands too
        {"/.f1", 200, "item file bytes"},            // item door: 1 serves pageWithPath
        {"/.x?j=s", 200, "\"x\":\"s\""},             // item door: 0 sent its own reply
        {"/.s", 200, "denied page"},                 // finder substitutes a system page
        {"/.sq", 200, "denied page"},
        {"/.n", 403, "Invalid session"},             // finder: no session
        {"/.z", 404, ""},                            // finder: refused
        {"/.q", 404, ""},                            // finder yes, item door no, no web file
        {"/.fgone", 404, ""},                        // item door names a file that is not there
        {"/", 200, "<p>home</p>"},                   // not ours: the web folder
        {"/index.html", 200, "<p>home</p>"},
        {"/nothing.html", 404, ""},
    };
    for (const auto& c : cases) {
        HttpReply r = httpGet(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        // An empty bodyHas always matches, so the 404 cases check only the status.
        EXPECT_NE(r.body.find(c.bodyHas), std::string::npos) << c.target << ": " << r.body;
    }
}

TEST_F(DoorTest, RepliesCarryTheirTypeAndDownloadName) {
    HttpReply cmd = httpGet(port, "/tcmd");
    EXPECT_EQ(cmd.header("content-type"), httpConstContentJSON);
    EXPECT_EQ(cmd.body, "{\"s\":0,\"c\":\"tcmd\"}\n");

    HttpReply file = httpGet(port, "/.f1");
    EXPECT_EQ(file.header("content-type"), httpConstContentBinary);
    // Only the item file's reply is expected to advertise byte ranges; a later range request for a
    // web file depends on this.
    EXPECT_EQ(file.header("accept-ranges"), "bytes");
    EXPECT_EQ(file.header("content-disposition"),
              "attachment; filename=\"caf__ _x_.bin\"; filename*=UTF-8''caf%C3%A9%20%22x%22.bin");

    HttpReply page = httpGet(port, "/");
    EXPECT_EQ(page.header("content-type"), httpConstContentHTML);
    // The web folder's pages run only the folder's own scripts: no inline
    // script, so text a page shows can never become one.
    const std::string policy = page.header("content-security-policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    // Commands and library files are not pages of the folder.
    EXPECT_EQ(cmd.header("content-security-policy"), "");
    EXPECT_EQ(file.header("content-security-policy"), "");
}

TEST_F(DoorTest, WebFolderNeverServesOutsideItself) {
    // A link inside the folder that leads out is refused like a missing page.
    ASSERT_EQ(::symlink(path("secret.txt").c_str(), path("web/leak.txt").c_str()), 0);
    // This link points at the test directory, so web/up/secret.txt would reach the file outside
    // the folder if links were followed.
    ASSERT_EQ(::symlink(dir.c_str(), path("web/up").c_str()), 0);
    const char* targets[] = {"/leak.txt", "/up/secret.txt", "/up/", "/../secret.txt",
                             "/%2e%2e/secret.txt", "/.sys/%2e%2e/%2e%2e/secret.txt",
                             "/..%2fsecret.txt", "/a%5c..%5csecret.txt", "/web/../../secret.txt"};
    for (const char* t : targets) {
        HttpReply r = httpGet(port, t);
        // Either refusal is accepted: 400 for paths rejected while parsing, such as encoded dots
        // or slashes, and 404 for paths that fail to resolve inside the folder.
        EXPECT_TRUE(r.status == 404 || r.status == 400) << t << " " << r.status;
        // "outside" appears only in secret.txt, so finding it in any body would mean the file
        // leaked.
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << t;
    }
}

// ---- Access flags --------------------------------------------------------------------------

class AccessTest : public HttpServerTest {
protected:
    void configure() override {
        writeFile(path("web/index.html"), "home");
        for (uint32_t f : {0u, 2u, 4u, 8u, 12u, 24u}) {
            std::string name = "c" + std::to_string(f);
            // The handler captures nothing and replies with the request's page, so the body shows
            // which registered command ran. The table in FlagsDecideWhoPasses is the only
            // statement here of what each flag value admits.
            vxRegHttpIP(name.c_str(), [](HTTPREQ* r) { return replyWithName(r, r->page.c_str()); }, f);
        }
        // A sign-in like the server's: time text "t", credential "c" (hex).
        vxRegHttpIP("tlogin", [](HTTPREQ* req) {
            const char* user = plGetVal(req->params, "i");
            const char* t = plGetVal(req->params, "t");
            const char* c = plGetVal(req->params, "c");
            // A full credential is 40 hex characters, that is 20 bytes; a shorter or missing field
            // gives -20.
            if (!user || !t || !c || std::strlen(c) < 40) return jerr(req, -20);
            uint8_t got[20];
            // hex2Bin returns the number of bytes written, or -1 for a bad digit or an odd length,
            // so anything but exactly 20 is refused.
            if (hex2Bin(c, got, sizeof got) != 20) return jerr(req, -20);
            auto u = vxLookupUser(user, 1, 0);
            // A name that is registered but not returned by this look-up, such as bob, who is not
            // activated, gets -41; an unknown name gets -22.
            if (!u) return jerr(req, vxUIDIsRegistered(user) ? -41 : -22);
            // The expected credential is SHA-1 over the stored digest followed by the time text,
            // as the Credentials test shows, and it is compared over all 20 bytes.
            auto want = vxSha1Cred1(u->hpwd, t);
            if (std::memcmp(want.data(), got, 20) != 0) return jerr(req, -23);
            return vxAuthorize(req, *u);
        }, VXACC_PUBLIC);
        vxRegHttpIP("tlogout", [](HTTPREQ* req) {
            // With no session an empty id is passed, so whatever the call returns is what the
            // reply reports.
            int rc = vxDelAuthorize(req->session ? req->session->id.c_str() : "", 1);
            return jerr(req, rc);
        }, VXACC_SESSION);
        vxRegHttpIP("twho", [](HTTPREQ* req) {
            std::string addrs;
            if (req->session)
                for (const auto& a : vxSessionAddrs(*req->session)) addrs += a + " ";
            mpPutStrFmt(req->mp, "{\"s\":0,\"u\":%J,\"a\":%J}\n", req->session ? req->session->user.c_str() : "",
                        addrs.c_str());
            return 0;
        }, VXACC_SESSION);
        vxRegErrStr(-20, "Incomplete Request");
        vxRegErrStr(-23, "Authentication failed");
    }

    // A failed sign-in sets no cookie, and the function then returns "". If the cookie has no ';',
    // substr with npos returns the whole of it.
    std::string signIn(const char* user, const char* hpwd) {
        std::string t = "65a1b2c3";
        auto cred = vxSha1Cred1(hpwd, t);
        std::string hex;
        // Each byte becomes two lower-case hex digits, the high nibble first.
        for (uint8_t b : cred) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        HttpReply r = httpGet(port, std::string("/tlogin?i=") + user + "&t=" + t + "&c=" + hex);
        std::string cookie = r.header("set-cookie");
        size_t semi = cookie.find(';');
        return cookie.substr(0, semi);
    }
};

TEST_F(AccessTest, FlagsDecideWhoPasses) {
    auto session = vxNewSession("alice");
    // Another cookie comes first, so the server must pick its own cookie out of several.
    std::string cookie = std::string("Cookie: other=1; ") + kVXSessionCookie + "=" + session->id + "\r\n";
    struct Case {
        const char* cmd;
        uint32_t ttl;
        bool withSession;
        const char* from;  // source address; 127.0.0.2 is not the control application
        bool served;
    } cases[] = {
        {"/c0", 86400, false, "127.0.0.2", true},
        {"/c4", 86400, false, "127.0.0.2", true},
        {"/c2", 86400, false, "127.0.0.1", true},
        {"/c2", 86400, false, "127.0.0.2", false},
        {"/c2", 0, true, "127.0.0.2", false},
        {"/c8", 86400, false, "127.0.0.1", false},
        {"/c8", 86400, true, "127.0.0.2", true},
        {"/c8", 0, false, "127.0.0.2", true},  // LAN-only use: no session needed
        {"/c12", 86400, false, "127.0.0.1", false},
        {"/c12", 86400, true, "127.0.0.1", true},
        {"/c24", 86400, false, "127.0.0.1", false},
        {"/c24", 0, false, "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        // The lifetime changes between cases without a restart, so each request sees the value set
        // just before it.
        setU32("vxSessionTTL", c.ttl);
        HttpReply r = httpGet(port, c.cmd, c.withSession ? cookie : "", c.from);
        // A refused command still answers 200; the refusal appears only in the JSON body.
        EXPECT_EQ(r.status, 200) << c.cmd;
        if (c.served) {
            EXPECT_EQ(jsonMember(r.body, "s"), "0") << c.cmd << " ttl " << c.ttl << " from " << c.from;
        } else {
            EXPECT_EQ(r.body, "{\"s\":-1,\"m\":\"Invalid session\"}\n")
                << c.cmd << " ttl " << c.ttl << " from " << c.from;
        }
    }
}

TEST_F(AccessTest, StartTokenPassesForASessionFromLoopbackOnly) {
    setU32("vxSessionTTL", 86400);
    std::string token = vxStartToken();
    ASSERT_FALSE(token.empty());
    std::string wrong = token;
    // Flipping the last character gives a wrong token of the same length, so length alone cannot
    // decide the outcome.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        const char* cmd;
        std::string token;
        const char* from;
        bool served;
    } cases[] = {
        {"/c8", token, "127.0.0.1", true},
        {"/c8", token, "127.0.0.2", false},   // only the control application's own address
        {"/c8", wrong, "127.0.0.1", false},
        {"/c8", token.substr(0, token.size() - 1), "127.0.0.1", false},
        {"/c8", token + "0", "127.0.0.1", false},
        {"/c8", "", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        HttpReply r = httpGet(port, c.cmd, "X-Brenla-Token: " + c.token + "\r\n", c.from);
        EXPECT_EQ(jsonMember(r.body, "s"), c.served ? "0" : "-1") << c.cmd << " " << c.token << " " << c.from;
    }
    // Only the owner may read the file that holds it.
    struct stat st{};
    ASSERT_EQ(::stat(vxStartupFilePath().c_str(), &st), 0);
    // Only the owner's read and write bits may be set on the startup file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccessTest, Ipv6LoopbackIsTheControlApplication) {
    HttpReply r = httpGet(port, "/c2", "", nullptr, "::1");
    EXPECT_EQ(jsonMember(r.body, "s"), "0") << r.body;
}

TEST_F(AccessTest, SignInGivesASessionThatEndsOnSignOut) {
    // The stored digest is the SHA-1 hex of the password, and signIn uses that digest as hpwd to
    // build the credential.
    std::string hpwd = vxSha1Hex("alicesecretquillmarten");
    ASSERT_EQ(vxAddUser("alice", 1, hpwd.c_str(), "Alice;A", true), 0);
    ASSERT_EQ(vxAddUser("bob", 1, hpwd.c_str(), "", false), 0);
    ASSERT_EQ(vxAddUser("Alice", 1, "x", "", true), 1);  // names compare without case

    EXPECT_EQ(signIn("alice", "wrong"), "");
    EXPECT_EQ(signIn("bob", hpwd.c_str()), "");  // not activated
    // Signing in with a different case succeeds, and the check below shows the session holds the
    // stored name, "alice".
    std::string cookie = signIn("ALICE", hpwd.c_str());
    ASSERT_EQ(cookie.rfind(std::string(kVXSessionCookie) + "=", 0), 0u) << cookie;

    HttpReply who = httpGet(port, "/twho", "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(jsonMember(who.body, "u"), "alice");
    // The session records each address it has been used from, and the test client comes from
    // 127.0.0.1.
    EXPECT_NE(jsonMember(who.body, "a").find("127.0.0.1"), std::string::npos);
    // A made-up id of the right shape is no session.
    HttpReply forged = httpGet(port, "/twho", std::string("Cookie: ") + kVXSessionCookie + "=" +
                                                  std::string(40, 'a') + "\r\n");
    EXPECT_EQ(jsonMember(forged.body, "s"), "-1");

    HttpReply out = httpGet(port, "/tlogout", "Cookie: " + cookie + "\r\n");
    // jerr's reply has no trailing newline, unlike the bodies mpPutStrFmt writes above.
    EXPECT_EQ(out.body, "{\"s\":0}");
    HttpReply after = httpGet(port, "/twho", "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(jsonMember(after.body, "s"), "-1");
}

TEST_F(AccessTest, SessionsOutliveARestartAndEndAfterTheirLifetime) {
    auto s = vxNewSession("carol");
    std::string cookie = std::string("Cookie: ") + kVXSessionCookie + "=" + s->id + "\r\n";
    EXPECT_EQ(jsonMember(httpGet(port, "/twho", cookie).body, "u"), "carol");
    ASSERT_EQ(stopServing(), 0);
    // A new run reads the sessions back from the database.
    ASSERT_EQ(vxInitSessions(), 0);
    startServing();
    EXPECT_EQ(jsonMember(httpGet(port, "/twho", cookie).body, "u"), "carol");

    // With a lifetime of 1 second, the 2.5-second sleep expires the session both for requests and
    // for a direct vxChkSession check.
    setU32("vxSessionTTL", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // well past the lifetime
    EXPECT_EQ(jsonMember(httpGet(port, "/twho", cookie).body, "s"), "-1");
    EXPECT_EQ(vxChkSession(s->id.c_str(), 0), nullptr);
}

TEST(Credentials, Sha1OfStoredDigestAndTimeText) {
    // SHA-1("abc") is the classic test vector; the credential is over the
    // stored digest followed by the time text.
    EXPECT_EQ(vxSha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The credential over "ab" and "c" equals SHA-1("abc"), so it is the digest of the stored
    // digest and the time text joined together.
    auto c = vxSha1Cred1("ab", "c");
    uint8_t want[20];
    ASSERT_EQ(hex2Bin("a9993e364706816aba3e25717850c26c9cd0d89d", want, 20), 20);
    EXPECT_EQ(std::memcmp(c.data(), want, 20), 0);
    uint8_t out[4];
    EXPECT_EQ(hex2Bin("0g", out, 4), -1);
    // "abc" is refused for its odd length, even though every digit in it is valid.
    EXPECT_EQ(hex2Bin("abc", out, 4), -1);
}

}  // namespace
