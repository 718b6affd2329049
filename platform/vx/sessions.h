// Users and sessions, kept in the server database (tables vxuser and
// vxsession of vxDB) with the live sessions also held in memory.
//
// A session id is a bearer secret: vxsession keeps only its SHA-256, and a
// user's password digest (itself enough to sign in) is kept sealed under the
// key file vx.key beside vx.db (seal.h).
//
// A session lives while it is used: it ends vxSessionTTL() seconds after its
// last use. With vxSessionTTL() 0 (LAN-only use) commands that ask for a
// session are served without one; sessions that exist still resolve.
// Requires vxMainInit (vxDB open). Thread-safe.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct HTTPREQ;

struct VXSession {
    // 40 hexadecimal digits, the value of the cookie. Empty for a session
    // read back from vxDB at start: only its digest is stored.
    std::string id;
    std::string key;   // SHA-256 of the id (64 hex): how it is stored and found
    std::string user;  // user name
    time_t created = 0;
};

// User types (vxuser.a).
constexpr int VXUSER_PASSWORD = 1;

struct VXUserInfo {
    int64_t id = 0;        // row number: the user's number
    std::string name;
    int type = VXUSER_PASSWORD;
    std::string hpwd;      // password digest (40 lower-case hex), opened from its sealed form;
                           // "" when it cannot be opened (such a user cannot sign in)
    std::string nick;      // "first;last"
    bool activated = true;
};
using VXUserPtr = std::unique_ptr<VXUserInfo>;

// The name of the session cookie.
constexpr const char* kVXSessionCookie = "vxsid";

// Seconds a session lives after its last use (the vxSessionTTL key).
uint32_t vxSessionTTL();
// The sign-in window in seconds (the vxLoginWindow key).
uint32_t vxLoginWindow();

// The file of the sealing key, beside vx.db in the working directory.
constexpr const char* kVXKeyFile = "vx.key";

// Loads (or makes) the sealing key, makes the tables, brings old rows to the
// current form (text user types become 1, clear digests are sealed, clear
// session ids are replaced by their digest) and loads the live sessions;
// called by vxMainInit. Without a key users cannot be added or sign in.
int vxInitSessions();

// Users. Names compare without case.
int vxAddUser(const char* name, int type, const char* hpwd, const char* nick,
              bool activated);  // 0 added, 1 exists, -1 bad arguments or no key, else an SQLite code
int vxSetUserActivated(const char* name, bool activated);
// The user, or null. With activatedOnly a user not yet activated is null.
VXUserPtr vxLookupUser(const char* name, int activatedOnly, int flags);
// 1 when the name has a row, activated or not.
int vxUIDIsRegistered(const char* name);
// The user's number, 0 when unknown.
int64_t vxUserId0(const char* name);

// SHA-1 of the stored digest followed by the client's time text.
std::array<uint8_t, 20> vxSha1Cred1(const std::string& hpwd, const std::string& timeText);
// SHA-1 of text as 40 lower-case hexadecimal digits.
std::string vxSha1Hex(const std::string& text);
// Hexadecimal text to bytes: the number of bytes written (at most n); -1 on a
// character that is not a hex digit or an odd length.
int hex2Bin(const char* hex, uint8_t* out, size_t n);

// SHA-256 of text as 64 lower-case hexadecimal digits.
std::string vxSha256Hex(const std::string& text);

// Sessions.
// Makes a session for user, sets its cookie on the reply (setVXSIdCookie)
// and writes the sign-in reply into req->mp (no newline):
// {"s":0,"i":"<session id>","u":"<user>","t":"<request time, 8 hex>",
//  "w":<vxSessionTTL>,"f":"<first>","l":"<last>","z":0,"d":[<bound devices>]}
// Returns 0, or -17 when it cannot be stored.
int vxAuthorize(HTTPREQ* req, const VXUserInfo& user);
// Makes a session without a request (tests, service connection).
std::shared_ptr<VXSession> vxNewSession(const std::string& user);
// The live session of that id (refreshing its last use), or null.
std::shared_ptr<VXSession> vxChkSession(const char* sid, int flags);
// With a valid id, a new session of the same user (the old one lives on);
// null otherwise.
std::shared_ptr<VXSession> vxChkCPSession(const char* sid);
// Ends a session; 0 when it existed, -1 otherwise.
int vxDelAuthorize(const char* sid, int flags);
// The same by the session's key (the SHA-256 of its id).
int vxDelAuthorizeKey(const std::string& key);
// Sign-out: ends the request's session everywhere, clears the cookie on the
// reply and forgets the session in the request. 0, or -1 without a session.
int vxEndRequestSession(HTTPREQ* req);
// Adds the Set-Cookie line for sid to the reply (Secure over TLS) and makes
// it the request's session.
void setVXSIdCookie(HTTPREQ* req, const char* sid);
// Writes {"s":0,"u":"<user>","c":<made>,"l":<last use>,"e":<seconds left>}
// for the request's session (no newline); -1 without one. "e" is -1 while
// sessions do not expire (vxSessionTTL 0).
int vxSessionInfo(HTTPREQ* req);
// Number of live sessions (tests, status).
size_t vxSessionCount();
// The addresses that used a session (at most 16, oldest first).
std::vector<std::string> vxSessionAddrs(const VXSession& s);
// The registration's console commands: useradd <name> <digest> [first;last]
// [type], useractivate <name> 0|1. The digest is never echoed or logged.
void vxRegUserConsole();
// Resolves the request's session cookie into req->session (also noting the
// peer's address on the session). Called by the framework before any door.
void vxResolveSession(HTTPREQ* req);
// The values of the request's session cookies, in order (valid or not).
std::vector<std::string> vxSessionCookies(const HTTPREQ* req);
// The values of the request's cookies named `name`, in order.
std::vector<std::string> vxCookieValues(const HTTPREQ* req, std::string_view name);
