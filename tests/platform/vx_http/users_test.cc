// Users and sessions at rest: sealed digests, digests of session ids, rows
// of an older form, the sign-in reply, sign-out and the request log.
#include <sys/stat.h>

#include <cstring>

#include "http.h"
#include "log.h"
#include "mask.h"
#include "seal.h"
#include "server_fixture.h"
#include "sessions.h"
#include "sql.h"
#include "test_client.h"

namespace {

// Gives the 20-byte vxSha1Cred1 digest of hpwd and t as 40 lower-case hex characters, the form
// that tlogin's c parameter is parsed from.
std::string credHex(const std::string& hpwd, const std::string& t) {
    std::string hex;
    for (uint8_t b : vxSha1Cred1(hpwd, t)) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// Every text of a table's rows, joined: what someone with a copy of vx.db reads.
std::string tableText(const char* table) {
    // Holds vxDBMutex because server threads share vxDB; a failed query returns an empty string,
    // which the find checks read as "absent".
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    std::string all;
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "select * from %s;", table) == 0)
        while (vxStepSQL(&q) == 1)
            for (int c = 0; c < q.columns(); ++c) all += q.text(c) + std::string("|");
    return all;
}

class UsersTest : public HttpServerTest {
protected:
    void configure() override {
        vxRegHttpIP("tlogin", [](HTTPREQ* req) {
            // A user whose digest cannot be opened has an empty hpwd and is refused with -23
            // before any credential check.
            auto u = vxLookupUser(plGetVal(req->params, "i"), 1, 0);
            if (!u || u->hpwd.empty()) return jerr(req, -23);
            uint8_t got[20];
            const char* c = plGetVal(req->params, "c");
            // c must decode to exactly 20 bytes and match the digest computed over the stored hpwd
            // and the client's t; every mismatch gives -23.
            if (!c || hex2Bin(c, got, 20) != 20 ||
                std::memcmp(vxSha1Cred1(u->hpwd, plGetVal(req->params, "t")).data(), got, 20) != 0)
                return jerr(req, -23);
            return vxAuthorize(req, *u);
        }, VXACC_PUBLIC, "c");
        vxRegHttpIP("tout", [](HTTPREQ* req) { return jerr(req, vxEndRequestSession(req)); }, VXACC_SESSION);
        vxRegHttpIP("tinfo", [](HTTPREQ* req) { return vxSessionInfo(req); }, VXACC_SESSION);
        vxRegHttpIP("tcopy", [](HTTPREQ* req) {
            // Makes a separate session from the one named by s and answers with its new id and
            // user; an unknown id gives -1. s is masked in the log like c.
            auto s = vxChkCPSession(plGetVal(req->params, "s"));
            if (!s) return jerr(req, -1);
            mpPutStrFmt(req->mp, "{\"s\":0,\"i\":%J,\"u\":%J}", s->id.c_str(), s->user.c_str());
            return 0;
        }, VXACC_PUBLIC, "s");
    }
};

TEST_F(UsersTest, DigestIsSealedAndSessionIdsAreStoredAsDigests) {
    std::string hpwd = vxSha1Hex("alicesecretquillmarten");
    ASSERT_EQ(vxAddUser("alice", VXUSER_PASSWORD, hpwd.c_str(), "Alice;Liddell", true), 0);
    // The stored row must not hold the digest in clear, yet a lookup must return it unchanged.
    EXPECT_EQ(tableText("vxuser").find(hpwd), std::string::npos);
    auto u = vxLookupUser("alice", 1, 0);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->hpwd, hpwd);
    EXPECT_EQ(u->type, VXUSER_PASSWORD);

    struct stat st{};
    ASSERT_EQ(::stat(path(kVXKeyFile).c_str(), &st), 0);
    // The seal key file may be read and written only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    HttpReply r = httpGet(port, "/tlogin?i=alice&t=65a1b2c3&c=" + credHex(hpwd, "65a1b2c3"));
    for (const char* m : {"s", "i", "u", "t", "w", "f", "l", "z"}) EXPECT_NE(jsonMember(r.body, m), "") << m << r.body;
    EXPECT_EQ(jsonMember(r.body, "f"), "Alice");
    EXPECT_EQ(jsonMember(r.body, "l"), "Liddell");
    EXPECT_EQ(jsonMember(r.body, "w"), "86400");
    EXPECT_EQ(jsonMember(r.body, "t").size(), 8u);
    EXPECT_NE(r.body.find("\"d\":[]"), std::string::npos) << r.body;
    std::string sid = jsonMember(r.body, "i");
    ASSERT_EQ(sid.size(), 40u);
    // The session table stores the SHA-256 hex of the 40-character id, never the id itself.
    EXPECT_EQ(tableText("vxsession").find(sid), std::string::npos);
    EXPECT_NE(tableText("vxsession").find(vxSha256Hex(sid)), std::string::npos);

    // Neither the credential nor the id reaches the log.
    std::string cred = credHex(hpwd, "65a1b2c3");
    httpGet(port, "/tcopy?s=" + sid);
    std::string log = readFile(vxLogPath());
    EXPECT_EQ(log.find(cred), std::string::npos);
    EXPECT_EQ(log.find(sid), std::string::npos);
    EXPECT_EQ(log.find(hpwd), std::string::npos);
    // The logged target keeps i and t but shows the credential as "*".
    EXPECT_NE(log.find("tlogin?i=alice&t=65a1b2c3&c=*"), std::string::npos);
}

TEST_F(UsersTest, CopyInfoAndSignOut) {
    auto s = vxNewSession("carol");
    std::string cookie = std::string("Cookie: ") + kVXSessionCookie + "=" + s->id + "\r\n";
    HttpReply copy = httpGet(port, "/tcopy?s=" + s->id);
    EXPECT_EQ(jsonMember(copy.body, "u"), "carol");
    std::string other = jsonMember(copy.body, "i");
    EXPECT_EQ(other.size(), 40u);
    EXPECT_NE(other, s->id);
    // Forty "b" characters name no session, so the copy is refused with -1.
    EXPECT_EQ(jsonMember(httpGet(port, "/tcopy?s=" + std::string(40, 'b')).body, "s"), "-1");

    HttpReply info = httpGet(port, "/tinfo", cookie);
    EXPECT_EQ(jsonMember(info.body, "u"), "carol");
    EXPECT_EQ(jsonMember(info.body, "c"), std::to_string(s->created));
    // e is the remaining lifetime in seconds; anything from 86000 to 86400 allows for time spent
    // since the session was created.
    int left = std::atoi(jsonMember(info.body, "e").c_str());
    EXPECT_GT(left, 86000);
    EXPECT_LE(left, 86400);

    HttpReply out = httpGet(port, "/tout", cookie);
    EXPECT_EQ(jsonMember(out.body, "s"), "0");
    // Sign-out sends a cookie with Max-Age=0, removes the session from lookups and drops its
    // stored key.
    EXPECT_NE(out.header("set-cookie").find("Max-Age=0"), std::string::npos) << out.header("set-cookie");
    EXPECT_EQ(vxChkSession(s->id.c_str(), 0), nullptr);
    EXPECT_EQ(tableText("vxsession").find(s->key), std::string::npos);
    // The copy is a session of its own and lives on.
    EXPECT_NE(vxChkSession(other.c_str(), 0), nullptr);
}

TEST_F(UsersTest, CookiesAreSecureOverTls) {
    for (bool tls : {false, true}) {
        auto s = vxNewSession("erin");
        HTTPREQ req;
        req.tls = tls;
        // Sets the session on a bare request. The second end call finds none and gives -1, and the
        // headers must hold both the setting and the clearing cookie.
        setVXSIdCookie(&req, s->id.c_str());
        ASSERT_TRUE(req.session);
        EXPECT_EQ(vxEndRequestSession(&req), 0);
        EXPECT_EQ(vxEndRequestSession(&req), -1);
        EXPECT_FALSE(req.session);
        for (const char* set : {"vxsid=" , "vxsid=;"}) EXPECT_NE(req.extraHeaders.find(set), std::string::npos);
        // The Secure flag appears exactly when the request came over TLS.
        EXPECT_EQ(req.extraHeaders.find("Secure") != std::string::npos, tls) << req.extraHeaders;
    }
}

TEST_F(UsersTest, OlderRowsAreBroughtToTheCurrentForm) {
    std::string hpwd = vxSha1Hex("daveq");
    std::string oldSid(40, 'c');
    // Serving stops first so no request touches the tables while vxuser is replaced by an older
    // layout holding the digest in clear.
    ASSERT_EQ(stopServing(), 0);
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        doSqlExec(vxDB, "drop table vxuser;");
        doSqlExec(vxDB, "create table vxuser (i integer primary key autoincrement, u text not null unique collate "
                        "nocase, a text not null default 'a', p text not null default '', n text not null default "
                        "'', r int not null default 1);");
        doSqlExec(vxDB, "insert into vxuser (u,p,n) values ('dave','%s','D;Q');", hpwd.c_str());
        doSqlExec(vxDB, "insert into vxsession (s,u,c,l) values ('%s','dave',%Ld,%Ld);", oldSid.c_str(),
                  static_cast<int64_t>(::time(nullptr)), static_cast<int64_t>(::time(nullptr)));
    }
    // Loading brings both rows to the current form: the digest is sealed and the session id
    // replaced by its digest, while lookups by the old values still work.
    ASSERT_EQ(vxInitSessions(), 0);
    startServing();
    EXPECT_EQ(tableText("vxuser").find(hpwd), std::string::npos);
    EXPECT_EQ(tableText("vxsession").find(oldSid), std::string::npos);
    auto u = vxLookupUser("dave", 1, 0);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->type, 1);
    EXPECT_EQ(u->hpwd, hpwd);
    auto s = vxChkSession(oldSid.c_str(), 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user, "dave");

    // Under another key the digest cannot be opened, and the user cannot sign in.
    ASSERT_EQ(stopServing(), 0);
    // Dropping the key and removing its file makes the next load create a new key, which cannot
    // open the digest sealed before.
    vxDropSealKey();
    ::unlink(path(kVXKeyFile).c_str());
    ASSERT_EQ(vxInitSessions(), 0);
    startServing();
    u = vxLookupUser("dave", 1, 0);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->hpwd, "");
    // With hpwd empty, even a credential computed over an empty digest is refused with -23.
    EXPECT_EQ(jsonMember(httpGet(port, "/tlogin?i=dave&t=1&c=" + credHex("", "1")).body, "s"), "-23");
}

TEST(Seal, OpensOnlyWhatItSealedUnaltered) {
    // A folder per process id keeps parallel runs from sharing one key file.
    std::string dir = std::string(BRENLA_TEST_TMP) + "/seal." + std::to_string(::getpid());
    ::mkdir(BRENLA_TEST_TMP, 0755);
    ::mkdir(dir.c_str(), 0755);
    std::string keyFile = dir + "/k";
    ::unlink(keyFile.c_str());
    ASSERT_EQ(vxLoadSealKey(keyFile), 0);
    std::string sealed = vxSeal("0123456789abcdef0123456789abcdef01234567");
    ASSERT_TRUE(vxIsSealed(sealed));
    // Two seals of the same text differ, so the stored value reveals nothing about repeats.
    EXPECT_NE(sealed, vxSeal("0123456789abcdef0123456789abcdef01234567"));  // a fresh nonce each time
    std::string clear;
    ASSERT_TRUE(vxUnseal(sealed, &clear));
    EXPECT_EQ(clear, "0123456789abcdef0123456789abcdef01234567");

    std::string flipped = sealed;
    // Flips one middle character between '0' and '1'; that, a truncated value, and inputs with a
    // wrong or empty body must all fail to open.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == '0' ? '1' : '0';
    for (const std::string& bad : {flipped, sealed.substr(0, sealed.size() - 2), std::string("g1:zz"),
                                   std::string("plain"), std::string("g1:")})
        EXPECT_FALSE(vxUnseal(bad, &clear)) << bad;

    // The same key file opens it again; a new one does not.
    ASSERT_EQ(vxLoadSealKey(keyFile), 0);
    EXPECT_TRUE(vxUnseal(sealed, &clear));
    ::unlink(keyFile.c_str());
    // Once the file is removed, loading makes a new key, and the old seal no longer opens.
    ASSERT_EQ(vxLoadSealKey(keyFile), 0);
    EXPECT_FALSE(vxUnseal(sealed, &clear));
    vxDropSealKey();
    // With no key loaded, sealing yields an empty string.
    EXPECT_EQ(vxSeal("x"), "");
}

// secrets is a comma-separated list of names, matched after decoding and never by substring. Each
// repeat is masked and an empty value becomes "*". A name without "=" stays as it is, and no list
// leaves the target unchanged.
TEST(RequestLog, SecretParametersAreMasked) {
    struct Case {
        const char* target;
        const char* secrets;
        const char* shown;
    } cases[] = {
        {"/ja?i=bob&t=65a1&c=00ff", "c", "/ja?i=bob&t=65a1&c=*"},
        {"/ja?c=00ff&c=11", "c", "/ja?c=*&c=*"},
        {"/ja?%63=00ff", "c", "/ja?%63=*"},  // an encoded name is the same parameter
        {"/ja?cc=1&xc=2", "c", "/ja?cc=1&xc=2"},
        {"/jrd?d=ab&t=tok&a=1", "s,t", "/jrd?d=ab&t=*&a=1"},
        {"/jus?s=", "s", "/jus?s=*"},
        {"/jus", "s", "/jus"},
        {"/jus?s", "s", "/jus?s"},
        {"/jls?s=1", nullptr, "/jls?s=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(vxMaskTarget(c.target, c.secrets), c.shown) << c.target;
}

}  // namespace
