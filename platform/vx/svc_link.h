// The sending end of the service connection: a home server's messages to the
// registration server. Each message is one HTTPS POST to <myDCURL>/vxmsg,
// on a connection kept open between messages, authenticated (basic) with
// this server's device id and its device key (vxDeviceKey: made once and
// kept, so the account the registration server made at the first message
// accepts every later run). The body is one frame (vxpdu.h); the answer
// holds the peer's replies as frames, among them the acknowledgements.
//
// Certificates and host names are always checked: against the system's
// store, plus the PEM file of the key vxCAFile when set. A myDCURL that does
// not begin "https:" means there is no connection.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

#include "vxpkt.h"

struct HTTPREQ;

// The user name of the registration server on the service connection.
extern const char* const moskUser;

struct VXUserCon;
using VXUserConPtr = std::shared_ptr<VXUserCon>;
using VXDeadline = std::chrono::steady_clock::time_point;

// The connection to `user` (only moskUser has one), or null when myDCURL
// names none. Shared: every holder uses the same open connection.
VXUserConPtr vxGetUserCon(const char* user);

enum : int {
    kVXSendOk = 0,          // sent and answered; the answer's acknowledgements are kept
    kVXSendFailed = -1,     // not delivered: no connection, refused (401...), bad certificate
    kVXSendNoAnswer = -2,   // it went out, but no answer came before the deadline
};
// Sends one message (op first), waiting at most until `deadline`. Failures
// are logged "e,svc,<libcurl code or HTTP status>,<op>". Messages on one
// connection go one at a time.
int mpVXPduSend(VXUserCon* con, const VXPKT& pdu, VXDeadline deadline);

// 1 with the result in *rc when the acknowledgement of request `reqNo` has
// come (it is forgotten once asked for); 0 when it has not.
int waitVXUserReqRC(VXUserCon* con, uint32_t reqNo, int* rc);

// The relay hook of a home server with a service (vxRegServerReqHandler):
// a request goes unchanged (page, query) as an HTTPS GET to myDCURL, with a
// session of the registration server as its session cookie, and the answer
// comes back as it is; -43 when none came within 10 s, -17 when it could not
// be asked. The session sent is the browser's service session
// (svc_session.h) for jms, jsf and jds, beside a local session when sessions
// are on; otherwise a session cookie that names no session of this server.
// jms, jsf and jds with neither answer -1 here (a local session missing
// while sessions are on is left to the access check). -1 (runs here) on a
// registration server, without a service, and for the rest.
int vxServerReq(HTTPREQ* req);
