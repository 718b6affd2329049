#include "svc_link.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "cfg.h"
#include "http_client.h"
#include "http.h"
#include "log.h"
#include "sessions.h"
#include "svc_session.h"
#include "vxpdu.h"

const char* const moskUser = "mosk";

namespace {
// An answer holds a few acknowledgements; anything larger is not one.
constexpr uint64_t kMaxAnswerBytes = 64 * 1024;
}  // namespace

struct VXUserCon {
    std::mutex sendMutex;  // one message at a time on the connection
    VXHttpAgent agent;
    std::mutex ackMutex;
    std::map<uint32_t, int> acks;
};

VXUserConPtr vxGetUserCon(const char* user) {
    static std::mutex mutex;
    static VXUserConPtr mosk;
    if (!user || std::string(user) != moskUser) return nullptr;
    if (pcfgText("myDCURL").rfind("https:", 0) != 0) return nullptr;
    std::lock_guard l(mutex);
    if (!mosk) mosk = std::make_shared<VXUserCon>();
    return mosk;
}

// Keeps the acknowledgements among the frames of an answer.
static void readAnswer(VXUserCon* con, const std::string& body) {
    VXPKT in{body};
    VXPKT pdu;
    while (mpGetFrame(&in, &pdu, kMaxAnswerBytes)) {
        uint32_t reqNo, rc;
        if (mpGetVXAck(&pdu, &reqNo, &rc)) {
            std::lock_guard l(con->ackMutex);
            con->acks[reqNo] = static_cast<int>(rc);
        } else {
            plog(3, "svc,answer,skipped,%u", static_cast<unsigned>(pdu.size()));
        }
    }
}

int mpVXPduSend(VXUserCon* con, const VXPKT& pdu, VXDeadline deadline) {
    VXPKT copy{pdu.data};
    uint64_t op = 0;
    mpGetVI(&copy, &op);
    if (!con) return kVXSendFailed;
    VXHttpPost post;
    post.url = pcfgText("myDCURL");
    if (post.url.rfind("https:", 0) != 0) return kVXSendFailed;
    while (!post.url.empty() && post.url.back() == '/') post.url.pop_back();
    post.url += "/vxmsg";
    post.caFile = pcfgText("vxCAFile");
    post.user = vxDeviceId();
    post.password = vxDeviceKey();
    VXPKT frame;
    mpPutFrame(&frame, pdu);
    post.body = std::move(frame.data);
    post.maxBytes = kMaxAnswerBytes;
    std::lock_guard l(con->sendMutex);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        plog(1, "e,svc,timeout,%u", static_cast<unsigned>(op));
        return kVXSendNoAnswer;
    }
    post.timeLimit = left;
    post.connectLimit = left;
    std::string answer;
    VXHttpResult r = con->agent.post(post, &answer);
    if (!r.ok()) {
        if (r.error == VXHttpError::Status) plog(1, "e,svc,%ld,%u", r.status, static_cast<unsigned>(op));
        else plog(1, "e,svc,%d,%u,%s", r.code, static_cast<unsigned>(op), r.detail.c_str());
        // A request that went out may have been acted on: only its answer is missing.
        return r.sent && r.error != VXHttpError::Status ? kVXSendNoAnswer : kVXSendFailed;
    }
    readAnswer(con, answer);
    return kVXSendOk;
}

int waitVXUserReqRC(VXUserCon* con, uint32_t reqNo, int* rc) {
    if (!con) return 0;
    std::lock_guard l(con->ackMutex);
    auto it = con->acks.find(reqNo);
    if (it == con->acks.end()) return 0;
    *rc = it->second;
    con->acks.erase(it);
    return 1;
}

namespace {
// What a browser's service session is relayed for: the shares it received.
bool receivedShareCommand(const std::string& page) { return page == "jms" || page == "jsf" || page == "jds"; }
}  // namespace

int vxServerReq(HTTPREQ* req) {
    std::string base = vxServiceBase();
    if (base.empty()) return -1;
    // With sessions on, a service session is used only beside a local one:
    // the service sign-in asked for one too.
    bool local = req->session || vxSessionTTL() == 0;
    bool shares = receivedShareCommand(req->page);
    std::string sid = shares && local ? vxServiceSid(req) : "";
    if (sid.empty() && !req->session) {
        // A client signed in at the registration server itself sends that
        // session as its session cookie. A session of this server stays
        // here (its id never leaves it): req->session is set for those.
        std::vector<std::string> cookies = vxSessionCookies(req);
        if (!cookies.empty()) {
            if (!vxRelayableSid(cookies.front())) return -1;
            sid = cookies.front();
        }
    }
    if (sid.empty()) {
        if (!shares || !local) return -1;
        // This server holds no received shares: the page asks for a service sign-in.
        jerr(req, -1);
        mpPutStr(req->mp, "\n");
        return 0;
    }
    VXHttpGet get;
    get.url = base + "/" + req->page + (req->query.empty() ? "" : "?" + req->query);
    get.caFile = pcfgText("vxCAFile");
    get.maxRedirects = 0;
    get.maxBytes = kMaxAnswerBytes;
    get.timeLimit = std::chrono::seconds(10);
    get.connectLimit = std::chrono::seconds(10);
    get.headers.push_back(std::string("Cookie: ") + kVXSessionCookie + "=" + sid);
    std::string body;
    VXHttpResult r = vxHttpGetText(get, &body);
    if (r.ok() && r.status == 200) {
        mpPutStr(req->mp, body);
        return 0;
    }
    plog(1, "e,svc,relay,%s,%ld,%d", req->page.c_str(), r.status, r.code);
    jerr(req, r.error == VXHttpError::TimedOut ? -43 : -17);
    mpPutStr(req->mp, "\n");
    return 0;
}
