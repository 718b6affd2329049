// Listeners, the connection threads, and the way from a request head to a door.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <shared_mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "http_con.h"
#include "hex_digit.h"
#include "http_internal.h"
#include "http_parse.h"
#include "log.h"
#include "mask.h"
#include "sessions.h"

namespace {

// ---- Doors -------------------------------------------------------------------

struct Cmd {
    VXHttpHandler fn;
    uint32_t flags;
    std::string secrets;  // parameters the request log masks
};

struct Doors {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const Cmd>> cmds;
    std::shared_ptr<const VXHttpItemHandler> item;
    std::shared_ptr<const VXHttpFindPage> finder;
};

Doors& doors() {
    static auto* d = new Doors();  // lives as long as any connection thread
    return *d;
}

// ---- Server state --------------------------------------------------------------

struct Listener {
    int fd = -1;
    bool tls = false;
    int port = 0;
    std::thread thread;
};

struct Accepted {
    std::unique_ptr<VXCon> con;
    bool tls;
};

// A connection is either served by a thread (active) or parked in the
// epoll set between requests, so idle keep-alive connections hold no thread.
// Connections live in a fixed table of slots; each slot has one atomic word,
// its generation and state, and epoll events carry (generation, index), so an
// event that arrives after its connection closed finds another generation
// and is dropped: slots are reused, never freed while serving. Only the
// holder of the active state touches a slot's connection, so requests take
// no lock. Events are edge-triggered: one that arrives while the connection
// is active marks it "pending", and the holder looks again before parking.
enum SlotState : uint64_t { kFree = 0, kParked = 1, kActive = 2, kActivePending = 3 };

constexpr uint64_t slotWord(uint32_t gen, uint64_t state) { return (uint64_t(gen) << 8) | state; }
constexpr uint32_t wordGen(uint64_t w) { return static_cast<uint32_t>(w >> 8); }
constexpr uint64_t wordState(uint64_t w) { return w & 0xff; }

struct Slot {
    std::atomic<uint64_t> word{slotWord(0, kFree)};
    std::unique_ptr<VXCon> con;  // set and taken under the server mutex
    bool tls = false;
    bool handshaken = false;
    std::atomic<int64_t> parkedAtMs{0};  // steady clock
    std::atomic<int64_t> activeSinceMs{0};
    // When the request head (or TLS handshake) now awaited began to arrive;
    // 0 while none is. A full table cuts the slow ones first.
    std::atomic<int64_t> headSinceMs{0};
    std::atomic<pid_t> workerTid{0};  // the thread serving it while active
};

struct Server {
    std::mutex mutex;
    std::condition_variable done;  // a worker ended
    std::condition_variable tick;  // wakes the monitor at stop
    std::unique_ptr<Slot[]> slots;
    uint32_t slotCount = 0;
    std::vector<std::unique_ptr<Slot[]>> retired;
    std::vector<uint32_t> freeSlots;
    int epfd = -1;
    int wakeFd = -1;  // readable once stopping: ends every epoll_wait
    std::atomic<int> workers{0};  // changed under the mutex, read without it
    std::atomic<int> waiting{0};  // workers not serving a connection
    int refusers = 0;
    bool stopping = false;
    std::atomic<bool> stopFlag{false};  // the same, read without the lock on every request
    std::vector<Listener> listeners;
    std::thread monitor;
    int wakePipe[2] = {-1, -1};
    ssl_ctx_st* tls = nullptr;
    std::atomic<uint32_t> nextTrack{1};
    std::atomic<int> httpPort{0}, httpsPort{0};
    std::atomic<time_t> lastRequest{0};
};

Server& server() {
    static auto* s = new Server();
    return *s;
}

constexpr int kIdleWorkerLingerMs = 30000;
constexpr int kExtraWorkerLingerMs = 3000;  // for workers beyond the eager ones
// Workers are added at once up to a few per processor; beyond that only
// when a handler has held its worker for a while (it blocks on something),
// so a busy server keeps few threads and rarely switches between them.
constexpr auto kMonitorTick = std::chrono::milliseconds(25);
constexpr int64_t kLongHandlerMs = 50;
// A handler that keeps a processor busy this long gets company too.
constexpr int64_t kLongRunningMs = 1000;

// True when the thread waits in the kernel (sleeping or in I/O), false when
// it runs or waits for a processor: only a waiting handler needs another
// worker beside it; a preempted one will be back in a moment.
bool threadBlocked(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    buf[n] = 0;
    const char* paren = std::strrchr(buf, ')');
    return !paren || paren[1] != ' ' || paren[2] != 'R';
}

int eagerWorkers() {
    static const int n = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    return n;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int kMaxRefusers = 8;

std::string peerText(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
        return buf;
    }
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&a6) + 12, buf, sizeof buf);
        return buf;
    }
    inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return buf;
}

int msFromSeconds(PUVal v, uint32_t fallback) {
    uint32_t s = v ? v->u32() : fallback;
    if (s == 0) s = fallback;
    return static_cast<int>(std::min<uint64_t>(uint64_t(s) * 1000, INT32_MAX));
}

// ---- Request head to HTTPREQ -------------------------------------------------------

void resetReq(HTTPREQ* r) {
    r->page.clear();
    r->paramStore.items.clear();
    r->params = nullptr;
    r->flags = 0;
    r->pageType = 0;
    r->contentType = nullptr;
    r->pageExt.clear();
    r->pageWithPath.clear();
    r->contentDisposition.clear();
    if (!r->mpStore) r->mpStore = newVXPKT(4096);
    r->mpStore->clear();
    r->mp = r->mpStore.get();
    r->session.reset();
    r->buf[0] = 0;
    r->method.clear();
    r->target.clear();
    r->query.clear();
    r->hasContentLength = false;
    r->contentLength = 0;
    r->reqContentType.clear();
    r->boundary.clear();
    r->body.clear();
    r->headers.clear();
    r->hasRange = false;
    r->rangeStart = r->rangeEnd = r->rangeSuffix = 0;
    r->status = 200;
    r->chunked = false;
    r->extraHeaders.clear();
    r->isHead = false;
    r->headerSent = false;
    r->chunksEnded = false;
    r->sendFailed = false;
    r->declaredLength = -1;
    r->bodySent = 0;
    r->bodyLeft = 0;
    r->expectContinue = false;
    r->continueSent = false;
}

// Decodes the path of the target into req->page. False for paths that must
// not reach a door: bad escapes, encoded '/', '\' or NUL, '\' itself, and
// "." or ".." segments.
bool decodePath(std::string_view raw, HTTPREQ* req) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size()) return false;
            int h = vx::hexDigitValue(raw[i + 1]), l = vx::hexDigitValue(raw[i + 2]);
            if (h < 0 || l < 0) return false;
            c = static_cast<char>(h * 16 + l);
            if (c == '/' || c == '\\' || c == 0) return false;
            i += 2;
        } else if (c == '\\') {
            return false;
        }
        out += c;
    }
    if (out.empty() || out[0] != '/') return false;
    size_t start = 1;
    while (start <= out.size()) {
        size_t end = out.find('/', start);
        if (end == std::string::npos) end = out.size();
        std::string_view seg(out.data() + start, end - start);
        if (seg == "." || seg == "..") return false;
        start = end + 1;
    }
    req->page = out.substr(1);
    size_t slash = req->page.rfind('/');
    size_t dot = req->page.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        req->pageExt = req->page.substr(dot + 1);
    return true;
}

bool splitTarget(HTTPREQ* req) {
    std::string_view t = req->target;
    if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
        size_t p = t.find("://") + 3;
        size_t slash = t.find('/', p);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    if (t.empty() || t[0] != '/') return false;
    size_t hash = t.find('#');
    if (hash != std::string_view::npos) t = t.substr(0, hash);
    size_t q = t.find('?');
    std::string_view path = t.substr(0, q);
    if (q != std::string_view::npos) req->query = std::string(t.substr(q + 1));
    return decodePath(path, req);
}

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void parseContentType(HTTPREQ* req, const std::string& value) {
    size_t semi = value.find(';');
    std::string media = value.substr(0, semi);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    size_t b = media.find_first_not_of(" \t");
    media = b == std::string::npos ? "" : media.substr(b);
    for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req->reqContentType = media;
    if (media != httpConstContentMultipartFormData) return;
    // Parameters: name=token or name="quoted string" (which may hold ';').
    size_t i = semi;
    while (i != std::string::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        size_t eq = value.find('=', i);
        if (eq == std::string::npos) return;
        std::string name = value.substr(i, eq - i);
        std::string v;
        size_t j = eq + 1;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v += value[j];
            }
            if (j >= value.size()) return;  // unterminated
            i = value.find(';', j);
        } else {
            i = value.find(';', j);
            v = value.substr(j, i == std::string::npos ? std::string::npos : i - j);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
        }
        if (ieq(name, "boundary")) {
            // A boundary is 1 to 70 characters.
            if (!v.empty() && v.size() <= 70) req->boundary = "--" + v;
            return;
        }
    }
}

void fillReq(HTTPREQ* req, HttpHead& head, VXCon* con) {
    req->con = con;
    req->method = std::move(head.method);
    req->target = std::move(head.target);
    req->version = head.version;
    req->flags = head.keepAlive ? uint32_t(VXREQ_KEEPALIVE) : 0u;
    req->peer = con->peer;
    req->loopback = con->loopback;
    req->tls = con->ssl != nullptr;
    req->hasContentLength = head.hasContentLength;
    req->contentLength = head.contentLength;
    req->bodyLeft = head.contentLength;
    req->expectContinue = head.expectContinue && head.version == 11;
    req->isHead = req->method == "HEAD";
    req->time = ::time(nullptr);
    req->headers = std::move(head.fields);
    for (const auto& [name, value] : req->headers) {
        if (ieq(name, "Content-Type")) parseContentType(req, value);
        else if (ieq(name, "Range")) vxHttpParseRange(req, value.c_str());
    }
}

// ---- Reading a request head ------------------------------------------------------------

// 0 with the head parsed; -1 to close without a word; else the status to
// answer before closing.
int readHead(VXCon* c, HttpHeadParser& parser, HttpHead* head, std::atomic<int64_t>* headSinceMs) {
    const auto& cfg = vxHttpCfg();
    size_t maxHeader = std::max<uint32_t>(cfg.maxHeaderSize->u32(), 1024);
    size_t maxLine = std::max<uint32_t>(cfg.maxRequestLine->u32(), 64);
    int reqMs = vxHttpRequestTimeoutMs();
    parser.reset(maxHeader);
    bool started = false;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (!parser.started()) {
            // Empty lines before a request line are allowed and skipped.
            while (c->buffered() && (c->data()[0] == '\r' || c->data()[0] == '\n')) c->consume(1);
        }
        if (c->buffered()) {
            if (!started) {
                started = true;
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reqMs);
                *headSinceMs = steadyMs();
            }
            if (!parser.started()) {
                const char* d = c->data();
                size_t n = std::min(c->buffered(), maxLine + 2);
                const void* nl = std::memchr(d, '\n', n);
                if (!nl && c->buffered() > maxLine + 1) return 414;
            }
            size_t used = 0;
            auto r = parser.feed(c->data(), c->buffered(), &used, head);
            c->consume(used);
            if (r == HttpHeadParser::kDone) return 0;
            if (r == HttpHeadParser::kBad) return 400;
            if (r == HttpHeadParser::kTooLarge) return 431;
        }
        int timeout = -1;  // waiting for a new request: the idle time-out of the socket
        if (started) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return 408;
            timeout = static_cast<int>(left);
        }
        ssize_t n = c->fill(timeout, maxHeader + maxLine + 4);
        if (n == -3) return 431;
        if (n == -2) return started ? 408 : -1;
        if (n <= 0) return -1;
    }
}

void answerAndClose(VXCon* c, int status) {
    const char* reason = vxHttpReason(status);
    std::string body = std::to_string(status) + " " + reason + "\n";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    c->sendAll(head.data(), head.size());
    c->lingerClose(2000);
}

// ---- Doors, in order ----------------------------------------------------------------------

// The control application has no session: from loopback it shows the token
// of the current start-up file, which only the file's owner can read.
bool startTokenShown(const HTTPREQ* req) {
    if (!req->loopback) return false;
    const char* shown = vxHttpGetHeader(req, "X-Brenla-Token");
    const std::string& token = vxStartToken();
    if (!shown || token.empty() || std::strlen(shown) != token.size()) return false;
    unsigned char diff = 0;  // every byte compared: the time tells nothing
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(shown[i] ^ token[i]);
    return diff == 0;
}

std::atomic<VXRelayHandler> relayHook{nullptr};

bool accessAllowed(const HTTPREQ* req, uint32_t flags) {
    if ((flags & VXACC_LOCAL) && !req->loopback) return false;
    if ((flags & VXACC_SESSION) && !req->session && vxSessionTTL() != 0 && !startTokenShown(req)) return false;
    return true;
}

void routePage(HTTPREQ* req) {
    std::shared_ptr<const VXHttpItemHandler> item;
    std::shared_ptr<const VXHttpFindPage> finder;
    {
        std::shared_lock l(doors().mutex);
        item = doors().item;
        finder = doors().finder;
    }
    std::string serve = req->page;
    if (finder && *finder) {
        const char* p = (*finder)(req);
        if (req->headerSent) return;  // the finder answered itself (a share's listing)
        if (req->flags & VXREQ_NOSESSION) return vxHttpRefuse(req, 403);
        if (req->flags & VXREQ_DENIED) {
            // The same page for every refusal: nothing tells why.
            req->status = 404;
            req->contentType = httpConstContentHTML;
            if (!vxHttpServeWebPage(req, kInvalidPageAccess)) vxHttpSendStatus(req, 404);
            return;
        }
        if (!p) {
            if (!vxHttpServeWebPage(req, req->page)) vxHttpSendStatus(req, 404);
            return;
        }
        serve = p;
    }
    if (item && *item) {
        int r = (*item)(req, serve.c_str());
        if (r == 0) return vxHttpFinishReply(req, 0);
        if (r == 1) {
            if (req->pageWithPath.empty() || vxHttpGetMyFile(req, req->pageWithPath.c_str()) < 0)
                if (!req->headerSent) vxHttpSendStatus(req, 404);
            return;
        }
    }
    if (!vxHttpServeWebPage(req, serve)) vxHttpSendStatus(req, 404);
}

// One exchange; true when the connection may carry another request.
bool handleRequest(HTTPREQ* req) {
    if (req->method != "GET" && req->method != "HEAD" && req->method != "POST" && req->method != "PUT") {
        req->flags &= ~VXREQ_KEEPALIVE;
        vxHttpSendStatus(req, 501);
        return false;
    }
    bool hasTE = false;
    for (const auto& [name, value] : req->headers)
        if (ieq(name, "Transfer-Encoding")) hasTE = true;
    if (hasTE) {
        // Bodies come with a Content-Length here; an upload must say its size.
        req->flags &= ~VXREQ_KEEPALIVE;
        vxHttpSendStatus(req, 411);
        return false;
    }
    if (!splitTarget(req)) {
        req->flags &= ~VXREQ_KEEPALIVE;
        vxHttpSendStatus(req, 400);
        return false;
    }
    std::shared_ptr<const Cmd> cmd;
    {
        std::shared_lock l(doors().mutex);
        auto it = doors().cmds.find(req->page);
        if (it != doors().cmds.end()) cmd = it->second;
    }
    if (vxLogLevel() >= 3) {
        std::string shown = cmd && !cmd->secrets.empty() ? vxMaskTarget(req->target, cmd->secrets.c_str())
                                                         : req->target;
        // A share page's path holds its token: shown decoded, without it.
        if (!cmd && req->page.rfind(".s", 0) == 0)
            shown = "/" + vxMaskSharePage(req->page) + (req->query.empty() ? "" : "?" + req->query);
        plog(3, "http,0x%x,%s,%s,%s", req->con->track, req->method.c_str(), shown.c_str(), req->peer.c_str());
    }
    if (!req->query.empty()) vxHttpParseParams(req);
    vxResolveSession(req);
    vxHttpNoteRequest(req);
    int relayed = -1;
    if (cmd && (cmd->flags & VXACC_RELAY)) {
        VXRelayHandler relay = relayHook.load();
        if (relay) relayed = relay(req);
    }
    if (relayed != -1) {
        vxHttpFinishReply(req, relayed);
    } else if (cmd) {
        if (!accessAllowed(req, cmd->flags)) {
            plog(2, "w,http,0x%x,refused,%s,%s", req->con->track, req->page.c_str(), req->peer.c_str());
            vxHttpRefuse(req, 200);
        } else if (!(cmd->flags & VXACC_RAWBODY) && req->reqContentType != httpConstContentMultipartFormData &&
                   !vxHttpReadBody(req)) {
            return false;
        } else {
            int r = cmd->fn(req);
            vxHttpFinishReply(req, r);
        }
    } else {
        if (!vxHttpReadBody(req)) return false;
        routePage(req);
    }
    if (req->sendFailed) return false;
    if (req->headerSent) {
        if (req->chunked && !req->chunksEnded && !req->isHead) vxHttpEndChunks(req);
        if (req->declaredLength >= 0 && !req->isHead &&
            req->bodySent != static_cast<uint64_t>(req->declaredLength))
            return false;  // the client cannot find the end of this reply
    }
    if (req->bodyLeft && !vxHttpDrainBody(req)) return false;
    return (req->flags & VXREQ_KEEPALIVE) && !req->sendFailed;
}

// Serves requests of c until it must close (false) or has nothing more
// buffered and may be parked (true).
bool serveRequests(VXCon* c, HTTPREQ* req, HttpHeadParser& parser, std::atomic<int64_t>* headSinceMs) {
    auto& s = server();
    for (;;) {
        if (s.stopFlag.load(std::memory_order_relaxed)) return false;
        HttpHead head;
        int st = readHead(c, parser, &head, headSinceMs);
        *headSinceMs = 0;
        if (st > 0) {
            plog(2, "w,http,0x%x,badrequest,%d,%s", c->track, st, c->peer.c_str());
            answerAndClose(c, st);
            return false;
        }
        if (st < 0) return false;
        resetReq(req);
        fillReq(req, head, c);
        bool keep = handleRequest(req);
        bool failed = req->sendFailed;
        req->session.reset();
        req->con = nullptr;
        if (!keep) {
            if (!failed) c->lingerClose(2000);
            return false;
        }
        if (!c->buffered() && !c->pending()) return true;
    }
}

bool spawnWorker();

constexpr uint64_t kWakeEvent = ~uint64_t(0);
uint64_t eventData(uint32_t gen, uint32_t index) { return (uint64_t(gen) << 32) | index; }

// Closes the connection of a slot its caller holds active, and frees the slot
// under a new generation.
void closeSlot(Slot& slot, uint32_t index, int epfd) {
    auto& s = server();
    std::unique_ptr<VXCon> gone;
    {
        std::lock_guard l(s.mutex);
        if (!slot.con) return;
        ::epoll_ctl(epfd, EPOLL_CTL_DEL, slot.con->fd, nullptr);
        gone = std::move(slot.con);
        uint64_t w = slot.word.load();
        slot.word.store(slotWord(wordGen(w) + 1, kFree), std::memory_order_release);
        s.freeSlots.push_back(index);
    }
}

// Takes a slot for serving when the event is still its own; false for
// stale events and for slots already active (those are marked pending).
bool takeSlot(Slot& slot, uint32_t gen) {
    uint64_t cur = slot.word.load(std::memory_order_acquire);
    for (;;) {
        if (wordGen(cur) != gen) return false;
        uint64_t st = wordState(cur);
        if (st == kParked) {
            if (slot.word.compare_exchange_weak(cur, slotWord(gen, kActive), std::memory_order_acq_rel)) return true;
        } else if (st == kActive) {
            if (slot.word.compare_exchange_weak(cur, slotWord(gen, kActivePending), std::memory_order_acq_rel))
                return false;
        } else {
            return false;
        }
    }
}

bool readableNow(const VXCon* c) {
    if (c->buffered() || c->pending()) return true;
    pollfd p{c->fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// A worker: takes whichever parked connection has a request coming, serves
// it, parks it again. Workers that find nothing to do for a while leave.
void workerMain() {
    auto& s = server();
    auto req = std::make_unique<HTTPREQ>();
    HttpHeadParser parser;
    int epfd = s.epfd;
    Slot* slots = s.slots.get();
    uint32_t slotCount = s.slotCount;
    const pid_t tid = static_cast<pid_t>(::gettid());
    for (;;) {
        epoll_event ev{};
        int n = ::epoll_wait(epfd, &ev, 1, s.workers > eagerWorkers() ? kExtraWorkerLingerMs : kIdleWorkerLingerMs);
        if (s.stopFlag.load()) break;
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) {
            std::lock_guard l(s.mutex);
            if (n == 0 && s.waiting > 1) {
                --s.waiting;
                --s.workers;
                s.done.notify_all();
                return;
            }
            continue;
        }
        if (ev.data.u64 == kWakeEvent) continue;  // the stop signal, seen before stopFlag
        uint32_t index = static_cast<uint32_t>(ev.data.u64);
        uint32_t gen = static_cast<uint32_t>(ev.data.u64 >> 32);
        if (index >= slotCount) continue;
        Slot& slot = slots[index];
        if (!takeSlot(slot, gen)) continue;
        if (--s.waiting == 0) {
            std::lock_guard l(s.mutex);
            if (!s.stopping && s.workers < eagerWorkers()) spawnWorker();
        }
        slot.activeSinceMs = steadyMs();
        slot.workerTid = tid;
        VXCon* c = slot.con.get();
        bool keep = true;
        if (slot.tls && !slot.handshaken) {
            // A handshake gets the time of a request head, not of an idle wait.
            const auto& cfg = vxHttpCfg();
            c->setTimeouts(vxHttpRequestTimeoutMs(), msFromSeconds(cfg.sendTimeout, 60));
            slot.headSinceMs = steadyMs();
            keep = slot.handshaken = c->tlsAccept(s.tls);
            slot.headSinceMs = 0;
            c->setTimeouts(msFromSeconds(cfg.idleTimeout, 60), msFromSeconds(cfg.sendTimeout, 60));
        }
        if (keep) keep = serveRequests(c, req.get(), parser, &slot.headSinceMs);
        // Park, unless input came in meanwhile (then serve it first).
        while (keep && !s.stopFlag.load()) {
            slot.parkedAtMs = steadyMs();
            uint64_t active = slotWord(gen, kActive);
            if (slot.word.compare_exchange_strong(active, slotWord(gen, kParked), std::memory_order_acq_rel)) break;
            slot.word.store(slotWord(gen, kActive), std::memory_order_release);
            if (readableNow(c)) keep = serveRequests(c, req.get(), parser, &slot.headSinceMs);
        }
        ++s.waiting;
        if (!keep || s.stopFlag.load()) closeSlot(slot, index, epfd);
    }
    std::lock_guard l(s.mutex);
    --s.workers;
    --s.waiting;
    s.done.notify_all();
}

// Caller holds the server mutex.
bool spawnWorker() {
    auto& s = server();
    ++s.workers;
    ++s.waiting;
    try {
        std::thread(workerMain).detach();
    } catch (const std::system_error& e) {
        --s.workers;
        --s.waiting;
        plog(1, "e,http,thread,%s", e.what());
        return false;
    }
    return true;
}

// Caller holds the server mutex. Takes the connection out of a parked slot
// and retires the slot's generation, so late events for it are dropped; null
// when the slot is not parked (a worker has it, or it is free). The slot is
// left for the caller to reuse or free.
std::unique_ptr<VXCon> unparkForClose(uint32_t index) {
    auto& s = server();
    Slot& slot = s.slots[index];
    uint64_t cur = slot.word.load();
    if (wordState(cur) != kParked) return nullptr;
    // Taking it active makes it ours alone; then it closes like any other.
    if (!slot.word.compare_exchange_strong(cur, slotWord(wordGen(cur), kActive))) return nullptr;
    ::epoll_ctl(s.epfd, EPOLL_CTL_DEL, slot.con->fd, nullptr);
    std::unique_ptr<VXCon> con = std::move(slot.con);
    slot.word.store(slotWord(wordGen(cur) + 1, kFree), std::memory_order_release);
    return con;
}

// Caller holds the server mutex. The parked slot idle longest, or -1.
int longestIdleSlot() {
    auto& s = server();
    int best = -1;
    int64_t bestAt = INT64_MAX;
    for (uint32_t i = 0; i < s.slotCount; ++i) {
        Slot& slot = s.slots[i];
        if (wordState(slot.word.load()) != kParked) continue;
        int64_t at = slot.parkedAtMs.load();
        if (at < bestAt) {
            bestAt = at;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Caller holds the server mutex. Over three quarters of the slots in use.
bool tableCrowded() {
    auto& s = server();
    return (s.slotCount - s.freeSlots.size()) * 4 > uint64_t(s.slotCount) * 3;
}

// A head (or handshake) that trickles in holds a worker and a slot; while the
// table is crowded, those slower than this are cut so real requests get in.
constexpr int64_t kSlowHeadMs = 3000;

// Caller holds the server mutex, under which slots' connections stay put:
// shutting the socket down ends the worker's read, and the worker closes it.
void cutSlowHeads() {
    auto& s = server();
    int64_t now = steadyMs();
    for (uint32_t i = 0; i < s.slotCount; ++i) {
        Slot& slot = s.slots[i];
        int64_t since = slot.headSinceMs.load();
        if (since == 0 || now - since < kSlowHeadMs || !slot.con) continue;
        uint64_t st = wordState(slot.word.load());
        if (st != kActive && st != kActivePending) continue;
        plog(2, "w,http,0x%x,slowhead,%s", slot.con->track, slot.con->peer.c_str());
        slot.headSinceMs = 0;
        ::shutdown(slot.con->fd, SHUT_RDWR);
    }
}

// Adds a worker when every worker is held by a handler that waits, closes
// parked connections that stayed idle too long, and cuts slow heads while
// the table is crowded.
void monitorMain() {
    auto& s = server();
    std::unique_lock l(s.mutex);
    for (int tick = 0; !s.stopping; ++tick) {
        s.tick.wait_for(l, kMonitorTick);
        if (s.stopping) break;
        uint32_t maxConn = std::max<uint32_t>(vxHttpCfg().maxConnections->u32(), 1);
        if (s.waiting == 0 && static_cast<uint32_t>(s.workers) <= maxConn) {
            int64_t now = steadyMs();
            for (uint32_t i = 0; i < s.slotCount; ++i) {
                Slot& slot = s.slots[i];
                uint64_t st = wordState(slot.word.load());
                if (st != kActive && st != kActivePending) continue;
                int64_t busy = now - slot.activeSinceMs.load();
                if (busy >= kLongRunningMs || (busy >= kLongHandlerMs && threadBlocked(slot.workerTid.load()))) {
                    spawnWorker();
                    break;
                }
            }
        }
        if (tick % 10) continue;
        if (tableCrowded()) cutSlowHeads();
        int64_t idleMs = int64_t(std::max<uint32_t>(vxHttpCfg().idleTimeout->u32(), 1)) * 1000;
        int64_t now = steadyMs();
        std::vector<std::unique_ptr<VXCon>> gone;
        for (uint32_t i = 0; i < s.slotCount; ++i) {
            Slot& slot = s.slots[i];
            if (now - slot.parkedAtMs.load() < idleMs) continue;
            if (auto con = unparkForClose(i)) {
                gone.push_back(std::move(con));
                s.freeSlots.push_back(i);
            }
        }
        if (gone.empty()) continue;
        l.unlock();
        gone.clear();
        l.lock();
    }
}

void dispatch(Accepted a) {
    auto& s = server();
    std::unique_ptr<VXCon> evicted;  // closed after the lock is let go
    std::unique_lock l(s.mutex);
    if (s.stopping) return;
    if (s.freeSlots.empty()) {
        // Full: the connection idle longest, with no request in progress,
        // makes room, so idle clients cannot lock the others out.
        int victim = longestIdleSlot();
        if (victim >= 0 && (evicted = unparkForClose(static_cast<uint32_t>(victim)))) {
            s.freeSlots.push_back(static_cast<uint32_t>(victim));
            plog(2, "w,http,0x%x,evicted,%s", evicted->track, evicted->peer.c_str());
        }
    }
    if (s.freeSlots.empty()) {
        // Full: a few short-lived threads answer 503 (plain connections);
        // beyond them the connection is simply closed.
        bool answer = !a.tls && s.refusers < kMaxRefusers;
        if (answer) ++s.refusers;
        l.unlock();
        plog(2, "w,http,busy,%s", a.con->peer.c_str());
        if (!answer) return;
        try {
            std::thread([a = std::move(a)]() mutable {
                a.con->setTimeouts(1000, 1000);
                answerAndClose(a.con.get(), 503);
                a.con.reset();
                std::lock_guard g(server().mutex);
                --server().refusers;
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard g(s.mutex);
            --s.refusers;
        }
        return;
    }
    const auto& cfg = vxHttpCfg();
    a.con->setTimeouts(msFromSeconds(cfg.idleTimeout, 60), msFromSeconds(cfg.sendTimeout, 60));
    uint32_t index = s.freeSlots.back();
    s.freeSlots.pop_back();
    Slot& slot = s.slots[index];
    uint32_t gen = wordGen(slot.word.load());
    int fd = a.con->fd;
    slot.con = std::move(a.con);
    slot.tls = a.tls;
    slot.handshaken = false;
    slot.headSinceMs = 0;
    slot.parkedAtMs = steadyMs();
    slot.word.store(slotWord(gen, kParked), std::memory_order_release);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = eventData(gen, index);
    if (::epoll_ctl(s.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        plog(1, "e,http,epoll,%d", errno);
        slot.con.reset();
        slot.word.store(slotWord(gen + 1, kFree));
        s.freeSlots.push_back(index);
        return;
    }
    if (s.waiting == 0 && s.workers < eagerWorkers()) spawnWorker();
}

void acceptLoop(int lfd, bool tls) {
    auto& s = server();
    for (;;) {
        pollfd p[2] = {{lfd, POLLIN, 0}, {s.wakePipe[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (p[1].revents) return;
        if (r <= 0 || !(p[0].revents & POLLIN)) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                plog(1, "e,http,accept,%d", errno);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string peer = peerText(ss);
        bool lo = vxIsLoopbackAddr(peer);
        uint32_t track = s.nextTrack.fetch_add(1);
        dispatch({std::make_unique<VXCon>(fd, std::move(peer), lo, track), tls});
    }
}

// A listening socket on the configured address (all interfaces when empty).
int openListener(int port, int* boundPort) {
    std::string addr = vxHttpCfg().httpAddr->str();
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET6;
    if (addr.empty()) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_any;
        a6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (inet_pton(AF_INET, addr.c_str(), &a4->sin_addr) == 1) {
            family = AF_INET;
            a4->sin_family = AF_INET;
            a4->sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof *a4;
        } else if (inet_pton(AF_INET6, addr.c_str(), &a6->sin6_addr) == 1) {
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof *a6;
        } else {
            plog(1, "e,http,badaddr,%s", addr.c_str());
            return -1;
        }
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && addr.empty()) {
        // No IPv6 here: all IPv4 interfaces.
        family = AF_INET;
        ss = {};
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a4;
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return -1;
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 511) != 0) {
        plog(1, "e,http,bind,%d,%d,%s", port, errno, addr.c_str());
        ::close(fd);
        return -1;
    }
    sockaddr_storage got{};
    socklen_t gl = sizeof got;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &gl);
    *boundPort = got.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(got).sin_port)
                                          : ntohs(reinterpret_cast<sockaddr_in6&>(got).sin6_port);
    return fd;
}

}  // namespace

// ---- Registration ---------------------------------------------------------------------------

void vxRegHttpIP(const char* name, VXHttpHandler handler, uint32_t accessFlags, const char* secrets) {
    std::unique_lock l(doors().mutex);
    doors().cmds[name] = std::make_shared<const Cmd>(Cmd{std::move(handler), accessFlags, secrets ? secrets : ""});
}


void vxRegHttpInt(VXHttpItemHandler handler) {
    std::unique_lock l(doors().mutex);
    doors().item = std::make_shared<const VXHttpItemHandler>(std::move(handler));
}

void vxRegHttpFindPageInt(VXHttpFindPage finder) {
    std::unique_lock l(doors().mutex);
    doors().finder = std::make_shared<const VXHttpFindPage>(std::move(finder));
}

uint32_t vxHttpConTrack(const HTTPREQ* req) { return req->con ? req->con->track : 0; }

void vxHttpParseParams(HTTPREQ* req) {
    if (req->params) return;
    req->params = &req->paramStore;
    if (!req->query.empty()) plParseQuery(req->params, req->query);
}

const char* vxHttpGetHeader(const HTTPREQ* req, const char* name) {
    for (const auto& [n, v] : req->headers)
        if (ieq(n, name)) return v.c_str();
    return nullptr;
}

void vxHttpNoteRequest(const HTTPREQ* req) {
    if (req->page != "jstat") server().lastRequest = req->time;
}

uint32_t vxHttpIdleSeconds() {
    time_t last = server().lastRequest;
    time_t now = ::time(nullptr);
    return now > last ? static_cast<uint32_t>(now - last) : 0;
}

int vxHttpPort() { return server().httpPort; }
bool vxServiceStopping() { return server().stopFlag.load(); }
int vxHttpsPort() { return server().httpsPort; }

// ---- Start and stop -------------------------------------------------------------------------

int vxHttpStart() {
    auto& s = server();
    std::lock_guard l(s.mutex);
    s.stopping = false;
    s.stopFlag = false;
    s.lastRequest = ::time(nullptr);
    if (s.wakePipe[0] < 0 && ::pipe2(s.wakePipe, O_CLOEXEC) != 0) return -1;
    s.epfd = ::epoll_create1(EPOLL_CLOEXEC);
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;  // level-triggered: every waiting worker sees it
    wake.data.u64 = kWakeEvent;
    if (s.epfd < 0 || s.wakeFd < 0 || ::epoll_ctl(s.epfd, EPOLL_CTL_ADD, s.wakeFd, &wake) != 0) {
        plog(1, "e,http,epoll,%d", errno);
        if (s.epfd >= 0) ::close(s.epfd);
        if (s.wakeFd >= 0) ::close(s.wakeFd);
        s.epfd = s.wakeFd = -1;
        return -1;
    }
    const auto& cfg = vxHttpCfg();
    // The slot table of this run; its size is the connection limit.
    // Workers of a previous run still in a handler keep using its table.
    if (s.slots && s.workers > 0) s.retired.push_back(std::move(s.slots));
    s.slotCount = std::max<uint32_t>(cfg.maxConnections->u32(), 1);
    s.slots = std::make_unique<Slot[]>(s.slotCount);
    s.freeSlots.clear();
    for (uint32_t i = s.slotCount; i-- > 0;) s.freeSlots.push_back(i);
    int port = 0;
    int fd = openListener(static_cast<int>(cfg.httpPort->u32()), &port);
    if (fd < 0) {
        ::close(s.epfd);
        ::close(s.wakeFd);
        s.epfd = s.wakeFd = -1;
        return -1;
    }
    s.httpPort = port;
    s.listeners.push_back({fd, false, port, {}});
    uint32_t tlsPort = cfg.httpsPort->u32();
    // httpsAnyPort: TLS on a port the system picks (read back from .tst).
    if (tlsPort || pcfgNumber("httpsAnyPort", 0) != 0) {
        if (!s.tls) s.tls = vxTlsContext("u.cert.pem", "u.key.pem");
        int tport = 0;
        int tfd = s.tls ? openListener(static_cast<int>(tlsPort), &tport) : -1;
        if (tfd >= 0) {
            s.httpsPort = tport;
            s.listeners.push_back({tfd, true, tport, {}});
        } else {
            plog(1, "e,http,tls,off");
        }
    }
    spawnWorker();
    s.monitor = std::thread(monitorMain);
    for (auto& li : s.listeners) {
        int lfd = li.fd;
        bool tls = li.tls;
        li.thread = std::thread([lfd, tls] { acceptLoop(lfd, tls); });
    }
    plog(1, "http,listen,%d,%d", s.httpPort.load(), s.httpsPort.load());
    return 0;
}

void vxHttpStop() {
    auto& s = server();
    std::vector<Listener> listeners;
    std::thread monitor;
    {
        std::lock_guard l(s.mutex);
        s.stopping = true;
        s.stopFlag = true;
        listeners.swap(s.listeners);
        monitor.swap(s.monitor);
        char b = 1;
        if (s.wakePipe[1] >= 0) (void)!::write(s.wakePipe[1], &b, 1);
        uint64_t one = 1;
        if (s.wakeFd >= 0) (void)!::write(s.wakeFd, &one, sizeof one);
        // Every socket is shut: workers in handlers see their client gone,
        // parked connections wake a worker that closes them.
        for (uint32_t i = 0; i < s.slotCount; ++i)
            if (s.slots[i].con) s.slots[i].con->wake();
        s.tick.notify_all();
    }
    for (auto& li : listeners) {
        if (li.thread.joinable()) li.thread.join();
        ::close(li.fd);
    }
    if (monitor.joinable()) monitor.join();
    std::vector<std::unique_ptr<VXCon>> gone;
    {
        std::unique_lock l(s.mutex);
        // Handlers blocked elsewhere (a sleep, a tool) get a bounded wait.
        s.done.wait_for(l, std::chrono::seconds(10), [&] { return s.workers == 0; });
        if (s.workers) {
            // Workers still in handlers may touch their connections and the
            // epoll set: leave both to them.
            plog(1, "w,http,stop,%d,busy", s.workers.load());
        } else {
            for (uint32_t i = 0; i < s.slotCount; ++i)
                if (s.slots[i].con) gone.push_back(std::move(s.slots[i].con));
            ::close(s.epfd);
            ::close(s.wakeFd);
        }
        s.epfd = s.wakeFd = -1;
        ::close(s.wakePipe[0]);
        ::close(s.wakePipe[1]);
        s.wakePipe[0] = s.wakePipe[1] = -1;
        s.httpPort = 0;
        s.httpsPort = 0;
    }
}

void vxRegServerReqHandler(VXRelayHandler handler) { relayHook = handler; }
