/*
 * Keeps user accounts and login sessions, both in vxDB and, for sessions, in a map held in memory.
 * A client holds a random session id, and vxDB and the map know it only by the SHA-256 hex of that
 * id. vxChkSession recomputes that digest to find a session, refresh its last use, and end it once
 * the TTL has passed. vxInitSessions loads the seal key, creates and upgrades the tables, and
 * fills the map from vxDB. The sessions mutex is never held while vxDBMutex is taken, so rows of
 * ended sessions are deleted after it is released.
 */
#include "sessions.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <strings.h>
#include <openssl/evp.h>
#include <unordered_map>

#include "http.h"
#include "http_internal.h"
#include "console.h"
#include "hex_digit.h"
#include "log.h"
#include "seal.h"
#include "sql.h"
#include "strlist.h"

namespace {

// A session's last use reaches vxDB at most once a minute, so after a restart it may read up to
// that much earlier than it was.
constexpr time_t kStoreEvery = 60;    // seconds between writes of a session's last use
constexpr time_t kSweepEvery = 600;   // seconds between sweeps of ended sessions
// Addresses kept per session; vxResolveSession drops the oldest beyond this.
constexpr size_t kMaxAddrs = 16;

// The live sessions are found by the digest of their id, as vxDB keeps them.
struct Live {
    // Shared, so a request keeps its session object after the map drops it.
    std::shared_ptr<VXSession> s;
    time_t lastUse = 0;
    time_t stored = 0;  // the last use written to vxDB
    // Peers seen with this session, oldest first.
    std::vector<std::string> addrs;
};

struct Sessions {
    std::mutex mutex;
    std::unordered_map<std::string, Live> live;
    time_t lastSweep = 0;
};

Sessions& sessions() {
    static auto* s = new Sessions();
    return *s;
}

// A TTL of 0 means sessions never expire; otherwise a session last used at 1000 with a TTL of
// 86400 has ended from 87400 on.
bool expired(const Live& l, time_t now) {
    uint32_t ttl = vxSessionTTL();
    return ttl && now - l.lastUse >= static_cast<time_t>(ttl);
}

// Accepts exactly 40 hex digits; the n > 64 test ends the scan early on overlong input.
bool validSid(const char* sid) {
    if (!sid) return false;
    size_t n = 0;
    for (; sid[n]; ++n)
        if (!std::isxdigit(static_cast<unsigned char>(sid[n])) || n > 64) return false;
    return n == 40;
}

void dropStored(const std::string& key) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    doSqlExec(vxDB, "delete from vxsession where s='%Q';", key.c_str());
}

// Rows of an older form: text user types, clear digests, clear session ids.
// Caller holds vxDBMutex.
void migrateRows() {
    // User types stored as 'a', as empty text or below 1 all become type 1.
    doSqlExec(vxDB, "update vxuser set a=1 where a='a' or a='' or cast(a as int)<1;");
    std::vector<std::pair<int64_t, std::string>> clear;
    {
        VXSQL q;
        // Rows whose digest lacks the sealed prefix are collected first and updated once the query
        // is done.
        if (vxBeginSQL(&q, vxDB, "select i,p from vxuser where p<>'' and substr(p,1,3)<>'g1:';") == 0)
            while (vxStepSQL(&q) == 1) clear.emplace_back(q.i64(0), q.text(1));
    }
    int sealed = 0;
    for (const auto& [row, digest] : clear) {
        // Without a loaded key vxSeal gives "", so such rows stay clear and are tried again at the
        // next start.
        std::string s = vxSeal(digest);
        if (!s.empty() && doSqlExec(vxDB, "update vxuser set p='%s' where i=%Ld;", s.c_str(), row) == 0) ++sealed;
    }
    if (sealed) plog(1, "vx,users,sealed,%d", sealed);
    std::vector<std::string> ids;
    {
        VXSQL q;
        // 40-character keys are clear ids; each is replaced by its 64-character SHA-256 hex, which
        // this query no longer matches, and 'or replace' lets it win over a row already holding
        // that key.
        if (vxBeginSQL(&q, vxDB, "select s from vxsession where length(s)=40;") == 0)
            while (vxStepSQL(&q) == 1) ids.push_back(q.text(0));
    }
    for (const auto& id : ids)
        doSqlExec(vxDB, "update or replace vxsession set s='%s' where s='%Q';", vxSha256Hex(id).c_str(), id.c_str());
}

// Caller holds the sessions mutex (never vxDBMutex after it: the ended ids
// come back for the caller to drop from vxDB once it let go).
std::vector<std::string> sweep(Sessions& st, time_t now) {
    std::vector<std::string> ended;
    // Runs at most once per kSweepEvery; between sweeps an expired session stays in the map until
    // vxChkSession meets it.
    if (now - st.lastSweep < kSweepEvery) return ended;
    st.lastSweep = now;
    for (auto it = st.live.begin(); it != st.live.end();) {
        if (expired(it->second, now)) {
            ended.push_back(it->first);
            it = st.live.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

}  // namespace

uint32_t vxSessionTTL() { return vxHttpCfg().sessionTTL->u32(); }
uint32_t vxLoginWindow() { return vxHttpCfg().loginWindow->u32(); }

int vxInitSessions() {
    std::vector<Live> loaded;
    time_t now = ::time(nullptr);
    // The result is not checked: without a key, sealing fails later and sealed digests cannot be
    // opened.
    vxLoadSealKey(kVXKeyFile);
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        int rc = doSqlExec(vxDB,
                           "create table if not exists vxuser (i integer primary key autoincrement, "
                           "u text not null unique collate nocase, a int not null default 1, "
                           "p text not null default '', n text not null default '', r int not null default 1);");
        rc |= doSqlExec(vxDB,
                        "create table if not exists vxsession (s text primary key, u text not null, "
                        "c int not null, l int not null);");
        // rc joins both statements with |, so either failure ends start-up with a non-zero code.
        if (rc) return rc;
        migrateRows();
        uint32_t ttl = vxSessionTTL();
        // Rows last used a full TTL ago or earlier are deleted before loading; with a TTL of 0
        // none are.
        if (ttl) doSqlExec(vxDB, "delete from vxsession where l<%Ld;", static_cast<int64_t>(now - ttl));
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, "select s,u,c,l from vxsession;") == 0) {
            while (vxStepSQL(&q) == 1) {
                Live lv;
                lv.s = std::make_shared<VXSession>();
                lv.s->key = q.text(0);
                lv.s->user = q.text(1);
                lv.s->created = static_cast<time_t>(q.i64(2));
                // The stored time counts as both the last use and the last write.
                lv.lastUse = lv.stored = static_cast<time_t>(q.i64(3));
                loaded.push_back(std::move(lv));
            }
        }
    }
    auto& st = sessions();
    std::lock_guard<std::mutex> sl(st.mutex);
    // The map is replaced, not merged, so a repeated call drops any live session whose row is
    // gone.
    st.live.clear();
    for (auto& lv : loaded) st.live.emplace(lv.s->key, std::move(lv));
    // Starting the sweep clock now puts the first sweep kSweepEvery seconds later.
    st.lastSweep = now;
    return 0;
}

// ---- Users ----------------------------------------------------------------------------------

int vxAddUser(const char* name, int type, const char* hpwd, const char* nick, bool activated) {
    if (!name || !*name || type < 1) return -1;
    std::string sealed;
    // An empty digest is stored as ''; any other must seal, so without a key no user with a
    // password can be added.
    if (hpwd && *hpwd) {
        sealed = vxSeal(hpwd);
        if (sealed.empty()) return -1;
    }
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    return doSqlInsertUniq(vxDB, "insert into vxuser (u,a,p,n,r) values ('%Q',%d,'%s','%Q',%d);", name, type,
                           sealed.c_str(), nick ? nick : "", activated ? 1 : 0);
}

int vxSetUserActivated(const char* name, bool activated) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    // A null name is looked up as the empty name.
    return doSqlExec(vxDB, "update vxuser set r=%d where u='%Q';", activated ? 1 : 0, name ? name : "");
}

VXUserPtr vxLookupUser(const char* name, int activatedOnly, int flags) {
    if (!name || !*name) return nullptr;
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    VXSQL q;
    // The name column is declared collate nocase, so the match ignores ASCII case.
    if (vxBeginSQL(&q, vxDB, "select i,u,a,p,n,r from vxuser where u='%Q';", name) != 0 || vxStepSQL(&q) != 1)
        return nullptr;
    auto u = std::make_unique<VXUserInfo>();
    u->id = q.i64(0);
    u->name = q.text(1);
    u->type = static_cast<int>(q.i64(2));
    std::string stored = q.text(3);
    // A digest that cannot be opened leaves hpwd empty and is logged, rather than failing the
    // lookup.
    if (!stored.empty() && !vxUnseal(stored, &u->hpwd)) {
        u->hpwd.clear();
        plog(1, "e,vx,unseal,%s", u->name.c_str());
    }
    u->nick = q.text(4);
    u->activated = q.i64(5) != 0;
    // An inactive user is read in full and only then refused when activatedOnly is set.
    if (activatedOnly && !u->activated) return nullptr;
    return u;
}

int vxUIDIsRegistered(const char* name) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    int64_t n = 0;
    doSqlCount(vxDB, &n, "select count(*) from vxuser where u='%Q';", name ? name : "");
    return n > 0;
}

int64_t vxUserId0(const char* name) {
    auto u = vxLookupUser(name, 0, 0);
    return u ? u->id : 0;
}

// ---- Digests --------------------------------------------------------------------------------

std::array<uint8_t, 20> vxSha1Cred1(const std::string& hpwd, const std::string& timeText) {
    // SHA-1 over the digest followed by the time text, with no separator.
    std::array<uint8_t, 20> out{};
    std::string text = hpwd + timeText;
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha1(), nullptr);
    return out;
}

namespace {
std::string digestHex(const std::string& text, const EVP_MD* md) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out, &len, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}
}  // namespace

std::string vxSha1Hex(const std::string& text) { return digestHex(text, EVP_sha1()); }
std::string vxSha256Hex(const std::string& text) { return digestHex(text, EVP_sha256()); }

// Reads digit pairs until the text ends or n bytes are written and returns the count; text beyond
// that is ignored. A non-hex or lone last digit gives -1, after earlier bytes are already written:
// "0a1" writes 0x0a, then returns -1.
int hex2Bin(const char* hex, uint8_t* out, size_t n) {
    auto val = vx::hexDigitValue;
    size_t i = 0;
    for (; hex[0] && i < n; hex += 2, ++i) {
        int h = val(hex[0]);
        int l = hex[1] ? val(hex[1]) : -1;
        if (h < 0 || l < 0) return -1;
        out[i] = static_cast<uint8_t>(h * 16 + l);
    }
    return static_cast<int>(i);
}

// ---- Sessions -------------------------------------------------------------------------------

std::shared_ptr<VXSession> vxNewSession(const std::string& user) {
    auto s = std::make_shared<VXSession>();
    s->id = hexRand(20);
    if (s->id.empty()) return nullptr;  // no random source: no guessable id either
    // vxDB gets only the digest; the clear id stays in the session object returned to the caller.
    s->key = vxSha256Hex(s->id);
    s->user = user;
    s->created = ::time(nullptr);
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        // The row is written before the session joins the map, so a failed insert leaves nothing
        // live.
        if (doSqlExec(vxDB, "insert into vxsession (s,u,c,l) values ('%s','%Q',%Ld,%Ld);", s->key.c_str(),
                      user.c_str(), static_cast<int64_t>(s->created), static_cast<int64_t>(s->created)) != 0)
            return nullptr;
    }
    auto& st = sessions();
    std::vector<std::string> ended;
    {
        std::lock_guard<std::mutex> l(st.mutex);
        // Creating a session is also when stale ones are swept; their rows are deleted once the
        // mutex is released.
        ended = sweep(st, s->created);
        Live lv;
        lv.s = s;
        lv.lastUse = lv.stored = s->created;
        st.live[s->key] = std::move(lv);
    }
    for (const auto& key : ended) dropStored(key);
    return s;
}

std::shared_ptr<VXSession> vxChkSession(const char* sid, int flags) {
    if (!validSid(sid)) return nullptr;
    const std::string key = vxSha256Hex(sid);
    auto& st = sessions();
    time_t now = ::time(nullptr);
    bool store = false;
    std::shared_ptr<VXSession> s;
    {
        std::lock_guard<std::mutex> l(st.mutex);
        auto it = st.live.find(key);
        if (it == st.live.end()) return nullptr;
        // An expired session found here is removed at once rather than waiting for the next sweep.
        if (expired(it->second, now)) {
            st.live.erase(it);
            store = true;  // dropped below, outside the sessions mutex
        } else {
            it->second.lastUse = now;
            // Writes the last use at most every kStoreEvery seconds: stored at 1000, a use at 1030
            // writes nothing and one at 1060 writes 1060.
            if (now - it->second.stored >= kStoreEvery) {
                it->second.stored = now;
                store = true;
            }
            s = it->second.s;
        }
    }
    if (!s) {
        if (store) dropStored(key);
        return nullptr;
    }
    if (store) {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        doSqlExec(vxDB, "update vxsession set l=%Ld where s='%s';", static_cast<int64_t>(now), key.c_str());
    }
    return s;
}

std::shared_ptr<VXSession> vxChkCPSession(const char* sid) {
    auto s = vxChkSession(sid, 0);
    // A valid session yields a second, separate session for the same user; the first stays live.
    return s ? vxNewSession(s->user) : nullptr;
}

namespace {
int endSession(const std::string& key) {
    auto& st = sessions();
    bool had;
    {
        std::lock_guard<std::mutex> l(st.mutex);
        had = st.live.erase(key) > 0;
    }
    // The stored row is deleted even when no live session had the key; the result still reports -1
    // then.
    dropStored(key);
    return had ? 0 : -1;
}

// Secure only on TLS connections, since a browser would not send a Secure cookie over plain HTTP.
std::string cookieAttrs(const HTTPREQ* req) { return req->tls ? "; Path=/; HttpOnly; Secure" : "; Path=/; HttpOnly"; }
}  // namespace

int vxDelAuthorize(const char* sid, int flags) {
    if (!validSid(sid)) return -1;
    return endSession(vxSha256Hex(sid));
}

int vxDelAuthorizeKey(const std::string& key) { return endSession(key); }

int vxEndRequestSession(HTTPREQ* req) {
    if (!req->session) return -1;
    int rc = endSession(req->session->key);
    req->session.reset();
    // An empty value with Max-Age=0 asks the browser to delete the cookie; the Path matches the
    // one it was set with.
    req->extraHeaders += std::string("Set-Cookie: ") + kVXSessionCookie + "=" + cookieAttrs(req) +
                         "; Max-Age=0\r\n";
    return rc;
}

void setVXSIdCookie(HTTPREQ* req, const char* sid) {
    // Only well-formed ids are sent; the request also picks up the live session, so later code in
    // the same request sees it.
    if (!validSid(sid)) return;
    req->extraHeaders += std::string("Set-Cookie: ") + kVXSessionCookie + "=" + sid + cookieAttrs(req) + "\r\n";
    auto& st = sessions();
    std::lock_guard<std::mutex> l(st.mutex);
    auto it = st.live.find(vxSha256Hex(sid));
    if (it != st.live.end()) req->session = it->second.s;
}

int vxSessionInfo(HTTPREQ* req) {
    if (!req->session) return -1;
    time_t now = ::time(nullptr), last = now;
    auto& st = sessions();
    {
        std::lock_guard<std::mutex> l(st.mutex);
        auto it = st.live.find(req->session->key);
        if (it == st.live.end()) return -1;
        last = it->second.lastUse;
    }
    uint32_t ttl = vxSessionTTL();
    // Seconds left before expiry, never below 0, or -1 when sessions do not expire: last use 1000,
    // TTL 86400 and now 2000 give 85400.
    int64_t left = ttl ? std::max<int64_t>(0, static_cast<int64_t>(last) + ttl - now) : -1;
    mpPutStrFmt(req->mp, "{\"s\":0,\"u\":%J,\"c\":%Ld,\"l\":%Ld,\"e\":%Ld}", req->session->user.c_str(),
                static_cast<int64_t>(req->session->created), static_cast<int64_t>(last), left);
    return 0;
}

size_t vxSessionCount() {
    auto& st = sessions();
    std::lock_guard<std::mutex> l(st.mutex);
    return st.live.size();
}

std::vector<std::string> vxSessionAddrs(const VXSession& s) {
    auto& st = sessions();
    std::lock_guard<std::mutex> l(st.mutex);
    auto it = st.live.find(s.key);
    // Returns a copy, so the caller reads it without the lock.
    return it == st.live.end() ? std::vector<std::string>() : it->second.addrs;
}

int vxAuthorize(HTTPREQ* req, const VXUserInfo& user) {
    auto s = vxNewSession(user.name);
    // -17 when no session could be made: no random id or a failed insert.
    if (!s) return -17;
    setVXSIdCookie(req, s->id.c_str());
    // The peer is recorded straight away, so a new session's list starts with the login address.
    if (!req->peer.empty()) {
        auto& st = sessions();
        std::lock_guard<std::mutex> l(st.mutex);
        auto it = st.live.find(s->key);
        if (it != st.live.end()) it->second.addrs.push_back(req->peer);
    }
    // The nick holds first and last names split at the first ';': "Ann;Lee" gives Ann and Lee, and
    // a nick without ';' is all first name.
    size_t semi = user.nick.find(';');
    std::string first = user.nick.substr(0, semi);
    std::string last = semi == std::string::npos ? "" : user.nick.substr(semi + 1);
    // t is the low 32 bits of req->time as eight hex digits, w the session TTL.
    mpPutStrFmt(req->mp, "{\"s\":0,\"i\":%J,\"u\":%J,\"t\":\"%08x\",\"w\":%u,\"f\":%J,\"l\":%J,\"z\":0,\"d\":[]}",
                s->id.c_str(), user.name.c_str(), static_cast<uint32_t>(req->time), vxSessionTTL(), first.c_str(),
                last.c_str());
    plog(2, "auth,session,%s,%s", user.name.c_str(), req->peer.c_str());
    return 0;
}

std::vector<std::string> vxSessionCookies(const HTTPREQ* req) { return vxCookieValues(req, kVXSessionCookie); }

std::vector<std::string> vxCookieValues(const HTTPREQ* req, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [hname, value] : req->headers) {
        // Only headers named exactly "cookie", in any case, are read, and every such header is
        // searched.
        if (hname.size() != 6 || strncasecmp(hname.c_str(), "cookie", 6) != 0) continue;
        std::string_view v = value;
        size_t at = 0;
        while (at < v.size()) {
            size_t end = v.find(';', at);
            if (end == std::string_view::npos) end = v.size();
            std::string_view pair = v.substr(at, end - at);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            // A pair such as "name=" passes and gives an empty value; every match is kept, in
            // header order.
            if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
                out.emplace_back(pair.substr(name.size() + 1));
            at = end + 1;
        }
    }
    return out;
}

void vxResolveSession(HTTPREQ* req) {
    // The first cookie that names a live session wins; a browser may send several with the same
    // name.
    for (const std::string& sid : vxSessionCookies(req)) {
        auto s = vxChkSession(sid.c_str(), 0);
        if (!s) continue;
        req->session = s;
        auto& st = sessions();
        std::lock_guard<std::mutex> l(st.mutex);
        auto it = st.live.find(s->key);
        if (it != st.live.end()) {
            auto& a = it->second.addrs;
            // Each new peer is appended once; at 16 the oldest is dropped first, so the list keeps
            // the latest 16.
            if (std::find(a.begin(), a.end(), req->peer) == a.end()) {
                if (a.size() >= kMaxAddrs) a.erase(a.begin());
                a.push_back(req->peer);
            }
        }
        return;
    }
}

// ---- Console --------------------------------------------------------------------------------

namespace {
// Checks for 40 hex digits and lower-cases them in place.
bool isDigest(std::string& d) {
    if (d.size() != 40) return false;
    for (char& c : d) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return true;
}
}  // namespace

void vxRegUserConsole() {
    vxRegTestCmd("useradd",
                 [](const std::vector<std::string>& w, const std::string&) {
                     if (w.size() < 2) return tlog("useradd,args");
                     std::string digest = w[1];
                     if (!isDigest(digest)) return tlog("useradd,%s,baddigest", w[0].c_str());
                     // A type that atoi cannot read gives 0, which vxAddUser rejects with -1.
                     int type = w.size() > 3 ? std::atoi(w[3].c_str()) : VXUSER_PASSWORD;
                     int rc = vxAddUser(w[0].c_str(), type, digest.c_str(), w.size() > 2 ? w[2].c_str() : "", true);
                     tlog("useradd,%s,%d", w[0].c_str(), rc);
                 },
                 "<name> <digest> [first;last] [type]: add an activated user");
    vxRegTestCmd("useractivate",
                 [](const std::vector<std::string>& w, const std::string&) {
                     if (w.size() < 2 || (w[1] != "0" && w[1] != "1")) return tlog("useractivate,args");
                     // An unknown name gives -1 without any update.
                     int rc = vxUIDIsRegistered(w[0].c_str()) ? vxSetUserActivated(w[0].c_str(), w[1] == "1") : -1;
                     tlog("useractivate,%s,%s,%d", w[0].c_str(), w[1].c_str(), rc);
                 },
                 "<name> 0|1: (de)activate a user");
}
