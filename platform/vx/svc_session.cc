/*
 * Carries a browser's sign-in to the registration server and keeps the resulting session id in a
 * cookie on the browser. serviceGet builds each outgoing request with the same limits, and ask
 * runs it, parses the reply with vxReadServiceAnswer and maps failures to browser codes.
 * vxServiceSignIn must ask jt before ja, because the credential is computed over the time jt
 * returns; vxEndServiceSession later sends the stored id back so that session ends.
 */
#include "svc_session.h"

#include <algorithm>
#include <cctype>

#include "cfg.h"
#include "http.h"
#include "http_client.h"
#include "log.h"
#include "percent.h"
#include "sessions.h"
#include "svc_answer.h"

namespace {

constexpr uint64_t kMaxAnswerBytes = 64 * 1024;
constexpr auto kServiceTime = std::chrono::seconds(10);

VXHttpGet serviceGet(const std::string& base, const std::string& target) {
    VXHttpGet get;
    get.url = base + target;
    get.caFile = pcfgText("vxCAFile");
    // Redirects are refused and the answer is capped at 64 KiB; the connection and the whole
    // transfer each get 10 s.
    get.maxRedirects = 0;
    get.maxBytes = kMaxAnswerBytes;
    get.timeLimit = kServiceTime;
    get.connectLimit = kServiceTime;
    return get;
}

// One command at the registration server; 0 with its answer read, else the
// code for the browser (the failure logged without the target, which may
// hold a credential).
int ask(const VXHttpGet& get, const char* what, VXServiceAnswer* answer) {
    std::string body;
    VXHttpResult r = vxHttpGetText(get, &body);
    if (!r.ok() || r.status != 200) {
        plog(1, "e,svc,%s,%s,%ld,%d", what, vxHttpErrorName(r.error), r.status, r.code);
        // Only a timeout gives -43; a non-200 status, a connection error or a certificate failure
        // all give -17.
        return r.error == VXHttpError::TimedOut ? -43 : -17;
    }
    if (!vxReadServiceAnswer(body, answer)) {
        plog(1, "e,svc,%s,answer,%zu", what, body.size());
        return -17;
    }
    return 0;
}

bool isTimeText(const std::string& t) {
    // The time goes unencoded into the ja query and into the credential, so it must be 1 to 8 hex
    // digits; anything else is refused.
    return !t.empty() && t.size() <= 8 &&
           std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string cookieAttrs(const HTTPREQ* req) {
    // Secure is added only when this request came over TLS, so a browser talking plain HTTP still
    // gets the cookie back.
    return std::string("; Path=/; HttpOnly; SameSite=Strict") + (req->tls ? "; Secure" : "");
}

}  // namespace

std::string vxServiceBase() {
    // A nonzero vxRegServer marks this server as the registration server itself, which has no
    // service to relay to.
    if (pcfgNumber("vxRegServer", 0) != 0) return "";
    std::string base = pcfgText("myDCURL");
    if (base.rfind("https:", 0) != 0) return "";
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool vxRelayableSid(const std::string& sid) {
    return !sid.empty() && sid.size() <= 128 &&
           std::all_of(sid.begin(), sid.end(), [](unsigned char c) { return std::isalnum(c); });
}

std::string vxServiceSid(const HTTPREQ* req) {
    // The first value that passes vxRelayableSid wins; a malformed earlier cookie of the same name
    // is passed over.
    for (const std::string& v : vxCookieValues(req, kVXServiceCookie))
        if (vxRelayableSid(v)) return v;
    return "";
}

int vxServiceSignIn(HTTPREQ* req, const std::string& user, const std::string& digest) {
    std::string base = vxServiceBase();
    if (base.empty()) return -12;
    VXServiceAnswer clock;
    if (int rc = ask(serviceGet(base, "/jt"), "jt", &clock)) return rc;
    if (clock.s != 0 || !isTimeText(clock.t)) {
        plog(1, "e,svc,jt,%lld", static_cast<long long>(clock.s));
        return -17;
    }
    // The credential holds for the sign-in window only; the digest itself
    // stays here and is dropped with the request.
    std::string cred = vxSha1Hex(digest + clock.t);
    VXServiceAnswer in;
    // The user is percent-encoded; t was checked to be hex digits, and cred comes from vxSha1Hex
    // over digest followed by t.
    if (int rc = ask(serviceGet(base, "/ja?i=" + vx::percentEncode(user) + "&t=" + clock.t + "&c=" + cred), "ja", &in))
        return rc;
    if (in.s != 0) {
        plog(1, "w,svc,signin,%lld,%s", static_cast<long long>(in.s), user.c_str());
        // A refusal reaches the browser only when it lies between -999 and -1: s=-22 gives -22,
        // while a positive s or one of -1000 or below gives -17.
        return in.s < 0 && in.s > -1000 ? static_cast<int>(in.s) : -17;
    }
    // The id goes raw into Set-Cookie here and into Cookie headers later, so it must pass the same
    // letters-and-digits check as every relayed id.
    if (!vxRelayableSid(in.i)) {
        plog(1, "e,svc,signin,noid,%s", user.c_str());
        return -17;
    }
    req->extraHeaders += std::string("Set-Cookie: ") + kVXServiceCookie + "=" + in.i + cookieAttrs(req) + "\r\n";
    mpPutStrFmt(req->mp, "{\"s\":0,\"u\":%J}", user.c_str());
    plog(2, "svc,signin,%s,%s", user.c_str(), req->peer.c_str());
    return 0;
}

void vxClearServiceCookie(HTTPREQ* req) {
    // An empty value with Max-Age=0 and the same Path and flags makes the browser drop the cookie.
    req->extraHeaders += std::string("Set-Cookie: ") + kVXServiceCookie + "=" + cookieAttrs(req) + "; Max-Age=0\r\n";
}

bool vxEndServiceSession(const std::string& sid) {
    std::string base = vxServiceBase();
    if (base.empty() || !vxRelayableSid(sid)) return false;
    VXHttpGet get = serviceGet(base, "/jlo");
    // The id is sent under the registration server's own session cookie name, as the relay does,
    // so jlo acts on that session.
    get.headers.push_back(std::string("Cookie: ") + kVXSessionCookie + "=" + sid);
    VXServiceAnswer out;
    // True needs both a successful exchange and a status of 0.
    return ask(get, "jlo", &out) == 0 && out.s == 0;
}
