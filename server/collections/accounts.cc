#include "accounts.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <strings.h>

#include "errors.h"
#include "hex_digit.h"
#include "jobs.h"
#include "library_state.h"
#include "log.h"
#include "sessions.h"
#include "strlist.h"
#include "svc_link.h"
#include "svc_session.h"
#include "vxpdu.h"

namespace {

constexpr auto kSignOutNoticeTime = std::chrono::seconds(10);

// Tells the registration server (message 14) when there is a service
// connection; on a job, so that an unreachable service never holds up
// the local sign-out.
void noticeSignOut(const std::string& key) {
    VXUserConPtr con = vxGetUserCon(moskUser);
    if (!con) return;
    VXPKTPtr pdu = newVXPdu(kVXOpSignOut);
    mpPutVI(pdu.get(), 0);
    mpPutIStr(pdu.get(), key);
    std::shared_ptr<VXPKT> msg(std::move(pdu));
    pDispatchJob([con, msg] { mpVXPduSend(con.get(), *msg, std::chrono::steady_clock::now() + kSignOutNoticeTime); },
                 "signOutNotice");
}

// A refusal of ja also carries its message as "d": the control application
// shows it and matches "Unactivated user".
int refuseSignIn(HTTPREQ* req, int code) {
    const char* m = jerrStr(code);
    mpPutStrFmt(req->mp, "{\"s\":%d,\"m\":%J,\"d\":%J}\n", code, m ? m : "", m ? m : "");
    return 0;
}

// The client's time: 1 to 8 hexadecimal digits.
bool parseHexTime(const char* t, uint32_t* out) {
    size_t n = std::strlen(t);
    if (n == 0 || n > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = t[i];
        int d = vx::hexDigitValue(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

int ja(HTTPREQ* req) {
    const char* user = plGetVal(req->params, "i");
    const char* t = plGetVal(req->params, "t");
    const char* c = plGetVal(req->params, "c");
    uint8_t cred[20];
    if (!user || !*user || !t || !c || std::strlen(c) < 40 || hex2Bin(c, cred, sizeof cred) != 20) {
        plog(1, "e,jAuth,args");
        return refuseSignIn(req, kErrIncompleteRequest);
    }
    // Unsigned difference: a time ahead of ours is as far off as an old one.
    uint32_t clientTime = 0;
    if (!parseHexTime(t, &clientTime) || static_cast<uint32_t>(req->time) - clientTime >= vxLoginWindow()) {
        plog(1, "e,jAuth,badLoginTime,%s", user);
        return refuseSignIn(req, kErrBadAuthProto);
    }
    const char* a = plGetVal(req->params, "a");
    long type = a ? std::strtol(a, nullptr, 10) : 0;
    if (type == 0) type = VXUSER_PASSWORD;
    VXUserPtr u = vxLookupUser(user, 1, 0);
    if (!u) {
        if (vxUIDIsRegistered(user)) {
            plog(1, "e,jAuth,unactivatedUser,%s", user);
            return refuseSignIn(req, kErrUnactivatedUser);
        }
        plog(1, "e,jAuth,invalidUser,%s", user);
        return refuseSignIn(req, kErrInvalidUser);
    }
    if (u->type != type) {
        plog(1, "e,jAuth,userType,%s", user);
        return refuseSignIn(req, kErrUserTypeMismatch);
    }
    auto want = vxSha1Cred1(u->hpwd, t);
    // A digest that could not be opened must not match a credential made
    // over the empty text.
    if (u->hpwd.empty() || CRYPTO_memcmp(want.data(), cred, sizeof cred) != 0) {
        plog(1, "e,jAuth,failed,%s", user);
        return refuseSignIn(req, kErrAuthFailed);
    }
    int rc = vxAuthorize(req, *u);
    if (rc) return replyError(req, rc);
    mpPutUChar(req->mp, '\n');
    return 0;
}

// Ends the browser's service session, if it holds one: the cookie at once,
// the session at the registration server on a job.
void endServiceSession(HTTPREQ* req) {
    std::string sid = vxServiceSid(req);
    if (sid.empty()) return;
    vxClearServiceCookie(req);
    pDispatchJob([sid] { vxEndServiceSession(sid); }, "serviceSignOut");
}

int jlo(HTTPREQ* req) {
    if (!req->session) return replyError(req, kErrInvalidSession);
    endServiceSession(req);
    // The session's key (SHA-256 of its id): the id itself never leaves.
    noticeSignOut(req->session->key);
    vxEndRequestSession(req);
    return replyError(req, 0);
}

// A page of another site must not sign this browser in to an account of
// its choosing: a request that says where it comes from comes from here.
bool sameOrigin(const HTTPREQ* req) {
    const std::string* origin = nullptr;
    const std::string* host = nullptr;
    for (const auto& [name, value] : req->headers) {
        if (strcasecmp(name.c_str(), "Origin") == 0) origin = &value;
        if (strcasecmp(name.c_str(), "Host") == 0) host = &value;
    }
    if (!origin) return true;
    size_t sep = origin->find("://");
    return host && sep != std::string::npos && strcasecmp(origin->c_str() + sep + 3, host->c_str()) == 0;
}

// The 40 hexadecimal digits of a password digest, in lower case; "" otherwise.
std::string digestParam(const char* p) {
    std::string d = p ? p : "";
    if (d.size() != 40) return "";
    for (char& c : d) {
        if (vx::hexDigitValue(c) < 0) return "";
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return d;
}

// Service sign-in: i the user name, p the password digest (sent in a form
// body; the log masks it in a query too). Signs in at the registration
// server and hands its session to the browser in the service cookie.
int jsvi(HTTPREQ* req) {
    if (!sameOrigin(req)) {
        plog(1, "w,svc,signin,origin,%s", req->peer.c_str());
        return replyError(req, kErrNotAllowed);
    }
    const char* user = plGetVal(req->params, "i");
    std::string digest = digestParam(plGetVal(req->params, "p"));
    if (!user || !*user || std::strlen(user) > 256 || digest.empty()) return replyError(req, kErrIncompleteRequest);
    int rc = vxServiceSignIn(req, user, digest);
    OPENSSL_cleanse(digest.data(), digest.size());
    if (rc) {
        // The registration server's message for its code, as ja gives it.
        return refuseSignIn(req, rc);
    }
    mpPutUChar(req->mp, '\n');
    return 0;
}

// Service sign-out: clears the service cookie and ends its session there.
int jsvo(HTTPREQ* req) {
    std::string sid = vxServiceSid(req);
    vxClearServiceCookie(req);
    if (!sid.empty() && !vxEndServiceSession(sid)) plog(1, "w,svc,signout,notended");
    return replyError(req, 0);
}

int jus(HTTPREQ* req) {
    const char* sid = plGetVal(req->params, "s");
    if (!vxChkSession(sid, 0)) return replyError(req, kErrInvalidSession);
    setVXSIdCookie(req, sid);
    return replyError(req, 0);
}

// A page of the web folder: relative, no "." or ".." or empty segment.
bool webRelativePath(const char* p) {
    if (!p || !*p || *p == '/' || std::strchr(p, '\\')) return false;
    std::string_view rest = p;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

int jip(HTTPREQ* req) {
    const char* sid = plGetVal(req->params, "s");
    const char* i = plGetVal(req->params, "i");
    if (i && std::strtol(i, nullptr, 10) != 0) {
        auto s = vxChkCPSession(sid);
        if (!s) return replyError(req, kErrInvalidSession);
        setVXSIdCookie(req, s->id.c_str());
    } else if (!vxChkSession(sid, 0)) {
        return replyError(req, kErrInvalidSession);
    }
    const char* p = plGetVal(req->params, "p");
    if (p) {
        std::string root = vxWebRoot();
        if (root.empty() || !webRelativePath(p)) return replyError(req, kErrInvalidSession);
        vxSetContentTypeByExt(req, p);
        vxHttpGetMyFile(req, (root + "/" + p).c_str());
        return 0;
    }
    const char* v = plGetVal(req->params, "v");
    req->contentType = httpConstContentText;
    mpPutStr(req->mp, v && std::strtol(v, nullptr, 10) != 0 ? "*" : ".");
    return 0;
}

int jsu(HTTPREQ* req) {
    if (vxSessionInfo(req) != 0) return replyError(req, kErrInvalidSession);
    mpPutUChar(req->mp, '\n');
    return 0;
}

int jiu(HTTPREQ* req) {
    if (!req->session) return replyError(req, kErrInvalidSession);
    mpPutStr(req->mp, "{\"s\":0,\"i\":[");
    const char* sep = "";
    for (const auto& a : vxSessionAddrs(*req->session)) {
        mpPutStrFmt(req->mp, "%s%J", sep, a.c_str());
        sep = ",";
    }
    mpPutStr(req->mp, "]}\n");
    return 0;
}

int jt(HTTPREQ* req) {
    mpPutStrFmt(req->mp, "{\"s\":0,\"t\":\"%08x\"}\n", static_cast<uint32_t>(req->time));
    return 0;
}

int jad(HTTPREQ* req) {
    vxGenDevInfo(req->mp);
    mpPutUChar(req->mp, '\n');
    return 0;
}

bool parseCount(const char* text, int64_t* out) {
    if (!text || !*text) return *out = 0, true;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end) return false;
    *out = v;
    return true;
}

int jrh(HTTPREQ* req) {
    int64_t n = 0;
    if (!parseCount(plGetVal(req->params, "n"), &n) || n < 0) return replyError(req, kErrIncompleteRequest);
    std::string r = randomText(n, myDeviceId());
    if (r.empty()) return replyError(req, kErrOperationFailed);
    mpPutStrFmt(req->mp, "{\"s\":0,\"r\":%J}\n", r.c_str());
    return 0;
}

int jmudp(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    const char* s = plGetVal(req->params, "s");
    uint32_t state = s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 0;
    if (state) vxSetMUDPStat(state);
    return replyError(req, 0);
}

}  // namespace

std::string randomText(int64_t n, const std::string& deviceId) {
    if (n < 0) return "";
    if (n == 0) {
        std::string r = hexRand(20);
        return r.empty() ? r : deviceId + "-" + r;
    }
    size_t len = static_cast<size_t>(std::min<int64_t>(n, 256));
    return hexRand((len + 1) / 2).substr(0, len);
}

const std::vector<CommandImpl>& accountCommands() {
    static const std::vector<CommandImpl> table = {
        {"ja", ja},   {"jlo", jlo}, {"jus", jus}, {"jip", jip}, {"jsu", jsu},
        {"jiu", jiu}, {"jt", jt},   {"jad", jad}, {"jrh", jrh}, {"jmudp", jmudp},
        {"jsvi", jsvi}, {"jsvo", jsvo},
    };
    return table;
}
