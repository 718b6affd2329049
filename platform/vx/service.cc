// The service's life: initialisation, the framework's configuration keys,
// the built-in commands, the start-up file, serving until shutdown, clean-up.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

#include "cfg.h"
#include "console.h"
#include "files.h"
#include "http_internal.h"
#include "jobs.h"
#include "log.h"
#include "net.h"
#include "process.h"
#include "seal.h"
#include "sessions.h"
#include "sql.h"
#include "strlist.h"

namespace {

struct Service {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopRequested = false;
    bool serving = false;
    bool consoleStarted = false;
    std::vector<std::function<void()>> cleanups;
    std::string version = "0";
    std::string deviceId;
    std::string deviceKey;
    std::string token;
    std::vector<std::string> args;
    std::atomic<bool> online{false};
    std::atomic<uint32_t> mudps{65535};
    std::atomic<uint32_t> mudpStat{0};
    std::shared_mutex msgMutex;
    std::shared_ptr<const VXMsgHandler> msg;
    VXHttpCfg cfg{};
    bool cfgDefined = false;
};

Service& svc() {
    static auto* s = new Service();
    return *s;
}

volatile std::sig_atomic_t gotSignal = 0;
extern "C" void onStopSignal(int) { gotSignal = 1; }

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Readable by its owner only: the start-up file holds the token that lets
// the control application pass as a session.
bool writeFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void writeStartupFile() {
    auto& s = svc();
    std::string path = vxStartupFilePath();
    size_t slash = path.rfind('/');
    vxMkdirs(path.substr(0, slash));
    std::string text = vx::format("%s %d %d %u %s\n", s.deviceId.c_str(), vxHttpPort(), vxHttpsPort(),
                                  s.cfg.udpPort->u32(), s.token.c_str());
    if (writeFileAtomically(path, text)) plog(1, "tst,%s", path.c_str());
    else plog(1, "e,tst,write,%d,%s", errno, path.c_str());
}

// The key this server gives the registration server with its device id:
// random, made once and kept sealed in vxDB, so the device account made at
// the first message still accepts it after a restart (the start-up token
// changes every run). Never logged.
std::string loadDeviceKey() {
    constexpr const char* kKey = "vxDeviceKey";
    std::string stored = getVXCfg(kKey, ""), key;
    if (!stored.empty() && vxUnseal(stored, &key) && key.size() == 64) return key;
    key = hexRand(32);
    if (key.empty()) {
        plog(1, "e,vx,devicekey,random");
        return key;
    }
    // Without the sealing key the stored one may come back on the next run:
    // it is kept, and this run uses a key of its own.
    if (!stored.empty() && !vxHasSealKey()) {
        plog(1, "e,vx,devicekey,open");
        return key;
    }
    std::string sealed = vxSeal(key);
    if (sealed.empty() || setVXCfg(kKey, sealed.c_str()) != 0) plog(1, "e,vx,devicekey,store");
    else plog(1, stored.empty() ? "vx,devicekey,made" : "w,vx,devicekey,remade");
    return key;
}

// ---- Built-in commands ---------------------------------------------------------------------

int jstat(HTTPREQ* req) {
    mpPutStrFmt(req->mp, "{\"s\":0,\"o\":%d,\"i\":%u}\n", vxIsOnline() ? 1 : 0, vxHttpIdleSeconds());
    return 0;
}

// Makes the server's certificate when it is missing.
int jscs(HTTPREQ* req) {
    int rc = 0;
    if (pFileType("u.cert.pem") != PFT_FILE || pFileType("u.key.pem") != PFT_FILE)
        rc = vxMakeSelfSignedCert("u.cert.pem", "u.key.pem") == 0 ? 0 : -17;
    jerr(req, rc);
    mpPutStr(req->mp, "\n");
    return 0;
}

int serviceShutdown(HTTPREQ* req) {
    plog(1, "service,shutdown,%s", req->peer.c_str());
    jerr(req, 0);
    mpPutStr(req->mp, "\n");
    req->flags &= ~VXREQ_KEEPALIVE;
    // The answer goes out before the connections are stopped.
    vxOutInternalPage(req);
    vxServiceShutdown();
    return 0;
}

void startConsole() {
    auto& s = svc();
    {
        std::lock_guard l(s.mutex);
        if (s.consoleStarted) return;
        s.consoleStarted = true;
    }
    vxRegTestCmd("quit", [](const std::vector<std::string>&, const std::string&) { vxServiceShutdown(); },
                 "stop the server");
    vxRegTestCmd("stat",
                 [](const std::vector<std::string>&, const std::string&) {
                     tlog("http %d https %d idle %u online %d", vxHttpPort(), vxHttpsPort(),
                          vxHttpIdleSeconds(), vxIsOnline() ? 1 : 0);
                 },
                 "ports, idle seconds, online flag");
    vxRegUserConsole();
    pDispatchJob([] { vxRunTestConsole(std::cin); }, "console");
}

}  // namespace

const char* const kDefaultWebPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'; img-src 'self' data: blob:; media-src 'self' blob:; worker-src 'self'";

// ---- Configuration -----------------------------------------------------------------------------

void vxDefineHttpCfg() {
    auto& c = svc().cfg;
    c.httpPort = pcfgDef("httpPort", PCFG_UINT32, 38888u);
    c.httpsPort = pcfgDef("httpsPort", PCFG_UINT32, 0u);
    c.udpPort = pcfgDef("udpPort", PCFG_UINT32, 0u);
    c.logLevel = pcfgDef("vxLogLevel", PCFG_UINT32, 2u);
    c.httpAddr = pcfgDef("vxHttpAddr", PCFG_TEXT, "");
    c.webDir = pcfgDef("vxWebDir", PCFG_TEXT, "");
    c.sessionTTL = pcfgDef("vxSessionTTL", PCFG_UINT32, 86400u);
    c.loginWindow = pcfgDef("vxLoginWindow", PCFG_UINT32, 600u);
    c.maxConnections = pcfgDef("vxMaxConnections", PCFG_UINT32, 256u);
    c.idleTimeout = pcfgDef("vxHttpIdleTimeout", PCFG_UINT32, 60u);
    c.requestTimeout = pcfgDef("vxHttpRequestTimeout", PCFG_UINT32, 20u);
    c.sendTimeout = pcfgDef("vxHttpSendTimeout", PCFG_UINT32, 60u);
    c.maxRequestLine = pcfgDef("vxMaxRequestLine", PCFG_UINT32, 8192u);
    c.maxHeaderSize = pcfgDef("vxMaxHeaderSize", PCFG_UINT32, 16384u);
    c.maxFormSize = pcfgDef("vxMaxFormSize", PCFG_UINT32, 1048576u);
    c.uploadTmpDir = pcfgDef("uploadTmpDir", PCFG_TEXT, "uploadtmp");
    // The Content-Security-Policy of the web folder's files: only the folder's
    // own scripts run, so a crafted name or tag shown by a page cannot.
    c.webPolicy = pcfgDef("vxWebPolicy", PCFG_TEXT, kDefaultWebPolicy);
    // The album-art web service: host (with an optional ":port") and the
    // key that signs its requests. Empty: no service.
    pcfgDef("myAlbumArtServer", PCFG_TEXT, "");
    pcfgDef("myAlbumArtServerKey", PCFG_TEXT, "");
    // The server's role: vxRegServer non-zero on the registration server,
    // where mainServer 3 marks one that keeps no share records.
    pcfgDef("vxRegServer", PCFG_UINT32, 0u);
    pcfgDef("mainServer", PCFG_UINT32, 0u);
    // Trusted besides the system's certificates on the service connection
    // (PEM); empty: the system's alone.
    pcfgDef("vxCAFile", PCFG_TEXT, "");
    svc().cfgDefined = true;
}

const VXHttpCfg& vxHttpCfg() {
    if (!svc().cfgDefined) vxDefineHttpCfg();
    return svc().cfg;
}

int vxHttpRequestTimeoutMs() {
    uint32_t s = vxHttpCfg().requestTimeout->u32();
    if (s == 0) s = 20;
    return static_cast<int>(std::min<uint64_t>(uint64_t(s) * 1000, INT32_MAX));
}

std::string vxWebRoot() {
    std::string dir = vxHttpCfg().webDir->str();
    if (dir.empty()) dir = os::programDir() + "/web";
    char real[PATH_MAX];
    if (!::realpath(absolute(dir).c_str(), real)) return "";
    return real;
}

std::string vxUploadDir() {
    std::string dir = vxHttpCfg().uploadTmpDir->str();
    return absolute(dir.empty() ? "uploadtmp" : dir);
}

// Form files left by a run that ended mid-upload. Only the names the
// framework gives them ("up-..."): the folder may be shared.
static void emptyUploadDir(const std::string& dir) {
    LsDirOptions opts;
    opts.maxDepth = 0;
    opts.hidden = true;
    auto d = lsdirBegin(dir, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e))
        if (!e.isDir && e.name.compare(0, 3, "up-") == 0) vxDeletePath(e.path);
}

// ---- Life --------------------------------------------------------------------------------------

int vxMainInit(int argc, char** argv, const char* logName) {
    auto& s = svc();
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the process
    s.args.assign(argv, argv + argc);
    vxLogOpen(logName ? logName : "vx.log");
    vxDefineHttpCfg();
    if (vxDB) vxCloseServerDBs();
    if (vxOpenServerDBs("vx.db") != 0) {
        plog(1, "e,vx,db,vx.db");
        return -1;
    }
    vxInitSessions();
    vxInitMsgServer();
    s.deviceId = getVXCfg("vxDeviceId", "");
    if (s.deviceId.empty()) {
        s.deviceId = hexRand(16);
        setVXCfg("vxDeviceId", s.deviceId.c_str());
    }
    s.deviceKey = loadDeviceKey();
    vxRegHttpIP("jstat", jstat, VXACC_LOCAL);
    vxRegHttpIP("jscs", jscs, VXACC_LOCAL);
    vxRegHttpIP("serviceShutdown", serviceShutdown, VXACC_LOCAL);
    plog(1, "vx,init,%d", static_cast<int>(::getpid()));
    return 0;
}

void vxRegAppVersion(const char* version) {
    std::lock_guard l(svc().mutex);
    svc().version = version ? version : "";
}

const char* vxAppVersion() {
    std::lock_guard l(svc().mutex);
    return svc().version.c_str();
}

void vxRegAppCleanup(std::function<void()> fn) {
    std::lock_guard l(svc().mutex);
    svc().cleanups.push_back(std::move(fn));
}

void vxServiceShutdown() {
    auto& s = svc();
    std::lock_guard l(s.mutex);
    s.stopRequested = true;
    s.cv.notify_all();
}

int vxServiceFramework() {
    auto& s = svc();
    const auto& cfg = vxHttpCfg();
    vxSetLogLevel(static_cast<int>(cfg.logLevel->u32()));
    for (const auto& a : s.args)
        if (a == "-verbose") vxSetLogLevel(3);
    {
        std::lock_guard l(s.mutex);
        s.stopRequested = false;
    }
    std::string up = vxUploadDir();
    if (pFileType(up) != PFT_DIR) vxMkdirs(up);
    emptyUploadDir(up);
    // Before the listeners open: requests compare against it.
    s.token = hexRand(16);
    if (vxHttpStart() != 0) {
        plog(1, "e,http,start,%u", cfg.httpPort->u32());
        return -1;
    }
    s.online = true;
    writeStartupFile();
    gotSignal = 0;
    auto oldTerm = std::signal(SIGTERM, onStopSignal);
    auto oldInt = std::signal(SIGINT, onStopSignal);
    {
        std::lock_guard l(s.mutex);
        s.serving = true;
        s.cv.notify_all();
    }
    std::vector<char*> argv;
    for (auto& a : s.args) argv.push_back(a.data());
    if (vxConsoleWanted(static_cast<int>(argv.size()), argv.data())) startConsole();

    {
        std::unique_lock l(s.mutex);
        while (!s.stopRequested && !gotSignal) s.cv.wait_for(l, std::chrono::milliseconds(200));
        s.serving = false;
    }
    std::signal(SIGTERM, oldTerm == SIG_ERR ? SIG_DFL : oldTerm);
    std::signal(SIGINT, oldInt == SIG_ERR ? SIG_DFL : oldInt);
    plog(1, "service,stopping");
    vxHttpStop();
    s.online = false;
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard l(s.mutex);
        hooks = s.cleanups;
    }
    for (auto& h : hooks) {
        try {
            h();
        } catch (const std::exception& e) {
            plog(1, "e,service,cleanup,%s", e.what());
        }
    }
    plog(1, "service,stopped");
    return 0;
}

bool vxWaitServing(int ms) {
    auto& s = svc();
    std::unique_lock l(s.mutex);
    return s.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return s.serving; });
}

const std::string& vxDeviceId() { return svc().deviceId; }
const std::string& vxStartToken() { return svc().token; }
const std::string& vxDeviceKey() { return svc().deviceKey; }

std::string vxStartupFilePath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/Brenla/logs/.tst";
}

void vxGenDevInfo(VXPKT* mp) {
    auto& s = svc();
    mpPutStrFmt(mp, "{\"s\":0,\"d\":%J,\"h\":%J,\"v\":%J,\"p\":%d,\"ps\":%d,\"pu\":%u,\"l\":%J}",
                s.deviceId.c_str(), os::hostName().c_str(), vxAppVersion(), vxHttpPort(), vxHttpsPort(),
                vxHttpCfg().udpPort->u32(), os::lanAddress().c_str());
}

uint32_t vxMUDPStat() { return svc().mudpStat; }
void vxSetMUDPStat(uint32_t state) { svc().mudpStat = state; }

void vxSetOnline(bool online) { svc().online = online; }
bool vxIsOnline() { return svc().online; }
uint32_t vxsMUDPs() { return svc().mudps; }
void vxSetsMUDPs(uint32_t state) { svc().mudps = state; }

void vxRegAppVXMsgHandler(VXMsgHandler handler) {
    auto& s = svc();
    std::unique_lock l(s.msgMutex);
    s.msg = std::make_shared<const VXMsgHandler>(std::move(handler));
}

int appVXMsgHandler(int op, VXPKT* mp, VXCon* con) {
    auto& s = svc();
    std::shared_ptr<const VXMsgHandler> h;
    {
        std::shared_lock l(s.msgMutex);
        h = s.msg;
    }
    return h && *h ? (*h)(op, mp, con) : 0;
}
