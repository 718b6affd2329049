// A browser's session at the registration server, held for it by the home
// server: the sign-in goes once through the home server (the password digest
// is used for that one exchange and kept nowhere), and the session id the
// registration server made comes back to the browser in a cookie of its own
// (kVXServiceCookie: HttpOnly, SameSite=Strict, Path=/), beside the cookie
// of a local session. The relay (vxServerReq) sends its value on as the
// session of jms, jsf and jds; the registration server checks it there.
#pragma once
#include <string>

struct HTTPREQ;

// The name of the service session cookie; never the local one's.
constexpr const char* kVXServiceCookie = "vxsvc";

// The registration server's address (myDCURL, no trailing '/') on a home
// server with a service; "" on a registration server or without one.
std::string vxServiceBase();
// True when sid may go into a Cookie header: 1 to 128 letters and digits.
bool vxRelayableSid(const std::string& sid);
// The request's service session id (the first relayable value of the
// cookie), or "".
std::string vxServiceSid(const HTTPREQ* req);

// Signs `user` in at the registration server: its time (jt), then its
// sign-in (ja) with the credential made from `digest` (40 hex digits, the
// stored form of the password) over that time. On success sets the cookie,
// writes {"s":0,"u":"<user>"} (no newline; the id stays in the cookie) and
// returns 0. Otherwise writes nothing and returns the registration server's
// refusal (-22, -23, -41...), -43 when it did not answer in time, -17 when
// it could not be asked or its answer made no sense, -12 without a service.
int vxServiceSignIn(HTTPREQ* req, const std::string& user, const std::string& digest);
// Adds the Set-Cookie line that clears the service cookie.
void vxClearServiceCookie(HTTPREQ* req);
// Ends that session at the registration server (its jlo); true when it
// answered 0. Waits at most 10 s.
bool vxEndServiceSession(const std::string& sid);
