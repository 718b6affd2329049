// Users and sessions, kept in the server database (tables vxuser and
// vxsession of vxDB) with the live sessions also held in memory.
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
#include <vector>

struct HTTPREQ;

struct VXSession {
    std::string id;    // 40 hexadecimal digits, the value of the cookie
    std::string user;  // user name
    time_t created = 0;
};

struct VXUserInfo {
    int64_t id = 0;        // row number: the user's number
    std::string name;
    std::string auth;      // auth type ("a": password digest)
    std::string hpwd;      // stored password digest (40 lower-case hex)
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

// Makes the tables and loads the live sessions; called by vxMainInit.
int vxInitSessions();

// Users. Names compare without case.
int vxAddUser(const char* name, const char* auth, const char* hpwd, const char* nick,
              bool activated);  // 0 added, 1 exists, else an SQLite code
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

// Sessions.
// Makes a session for user, sets its cookie on the reply (setVXSIdCookie)
// and writes the sign-in reply {"s":0,"i":"<session id>","u":"<user>"} into
// req->mp. Returns 0, or -17 when it cannot be stored.
int vxAuthorize(HTTPREQ* req, const VXUserInfo& user);
// Makes a session without a request (tests, service connection).
std::shared_ptr<VXSession> vxNewSession(const std::string& user);
// The live session of that id (refreshing its last use), or null.
std::shared_ptr<VXSession> vxChkSession(const char* sid, int flags);
// Ends a session; 0 when it existed, -1 otherwise.
int vxDelAuthorize(const char* sid, int flags);
// Adds the Set-Cookie line for sid to the reply and makes it the request's
// session.
void setVXSIdCookie(HTTPREQ* req, const char* sid);
// The addresses that used a session (at most 16, oldest first).
std::vector<std::string> vxSessionAddrs(const VXSession& s);
// Resolves the request's session cookie into req->session (also noting the
// peer's address on the session). Called by the framework before any door.
void vxResolveSession(HTTPREQ* req);
