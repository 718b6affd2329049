// The framework's HTTP side: the request record handed to every handler, the
// three doors a server registers (commands, the item door, the page finder),
// replies (JSON, files with ranges, chunked streams), request bodies read by
// the handler, multipart forms, and the service life (vxMainInit,
// vxServiceFramework, clean-up hooks).
//
// Threads: a request is served by one framework thread from its first byte
// to the end of its reply, so a handler may block (read the body, wait for a
// file, stream); between requests a keep-alive connection waits without a
// thread. While every thread is held by a handler that takes long, more are
// started. Registration calls are made before vxServiceFramework serves.
//
// The framework's configuration keys (vxMainInit defines them; vx.cnf may
// set them): httpPort (38888; 0 picks a free port), httpsPort (0 = no TLS,
// unless httpsAnyPort is 1: then a free port, written to .tst),
// udpPort (0), vxHttpAddr (address to listen on; empty = all), vxWebDir (the
// web page folder; empty = "web" beside the programs), vxSessionTTL (86400 s),
// vxLoginWindow (600 s), vxMaxConnections (256 open connections; beyond them
// 503), vxHttpIdleTimeout (60 s between requests), vxHttpRequestTimeout (20 s
// for a request head, and for each wait for body bytes), vxHttpSendTimeout
// (60 s without progress writing), vxMaxRequestLine (8192, else 414),
// vxMaxHeaderSize (16384, else 431), vxMaxFormSize (1 MB: bodies and form
// fields held in memory, else 413 / -44), uploadTmpDir ("uploadtmp"),
// vxLogLevel (2), vxWebPolicy (the Content-Security-Policy sent with every
// file of the web folder; empty sends none).
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plspace.h"
#include "vxpkt.h"

struct VXSession;  // sessions.h
struct VXCon;      // a client connection; opaque to handlers

// ---- Content types ---------------------------------------------------------
// Constants, so a reply's type may be compared by pointer.
extern const char* const httpConstContentJSON;
extern const char* const httpConstContentHTML;
extern const char* const httpConstContentText;
extern const char* const httpConstContentJPG;
extern const char* const httpConstContentPNG;
extern const char* const httpConstContentMP4;
extern const char* const httpConstContentAudioMP4;
extern const char* const httpConstContentMPEGTS;
extern const char* const httpConstContentM3U8;
extern const char* const httpConstContentSubtitle;
extern const char* const httpConstContentBinary;
extern const char* const httpConstContentFLV;
extern const char* const httpConstContentMP3;
extern const char* const httpConstContentMultipartFormData;

// The type for a file extension (without the dot, any case); binary when unknown.
const char* vxContentTypeForExt(const std::string& ext);

// ---- Access flags of a command (vxRegHttpIP) -------------------------------
enum : uint32_t {
    VXACC_PUBLIC = 0,
    VXACC_LOCAL = 2,     // only from 127.0.0.1 or ::1 (the control application)
    VXACC_DEVICE = 4,    // public device facts
    VXACC_SESSION = 8,   // a valid session, the start-up file's token from loopback (header
                         // X-Brenla-Token), or anyone while vxSessionTTL() is 0
    VXACC_RAWBODY = 16,  // the body is left unread for the handler
    VXACC_RELAY = 32,    // offered to the relay hook first (vxRegServerReqHandler)
};
// Bodies: without VXACC_RAWBODY the framework reads a command's body before
// the handler runs (a URL-encoded form into params, anything else into
// req->body, at most vxMaxFormSize), except multipart/form-data, which is
// always left for the handler to stream (httpHandleMParts, or line by line).
// A body the handler leaves unread is dropped when small, else the
// connection closes after the reply.

// ---- Request flags (HTTPREQ::flags) ----------------------------------------
enum : uint32_t {
    VXREQ_KEEPALIVE = 1,     // keep the connection after this reply; clear it to close
    VXREQ_SYSPAGE = 2,       // the page finder substituted a page of the web folder
    VXREQ_NOSESSION = 64,    // set by the page finder: the page needs a session; refused with -1
    VXREQ_DENIED = 0x4000,   // set by the page finder: the page may not be served (404)
};

struct HTTPREQ {
    // What was asked. `page` is the path without its leading '/', percent-
    // decoded; it never holds ".." segments, NUL or encoded separators (such
    // requests are refused before any door sees them).
    std::string page;
    PLSpace* params = nullptr;  // query and URL-encoded form; null when the request has none
    uint32_t flags = 0;         // VXREQ_*
    int pageType = 0;           // set by the page finder
    const char* contentType = nullptr;  // of the reply; null: JSON for commands, by extension for files
    std::string pageExt;        // text after the last '.' of the page's last segment
    std::string pageWithPath;   // the file to serve when the item door returns 1
    std::string contentDisposition;  // download name of a file reply, when set
    VXPKT* mp = nullptr;        // the reply being written
    std::shared_ptr<VXSession> session;  // from the session cookie, when valid
    time_t time = 0;            // when the request arrived
    char buf[4096] = {};        // scratch space for the handler

    // Request facts.
    std::string method;         // "GET", "POST", ...
    std::string target;         // as sent
    std::string query;          // raw text after '?'
    int version = 11;           // 10 or 11
    std::string peer;           // client address ("127.0.0.1", "::1", "192.168.1.5")
    bool loopback = false;      // peer is 127.0.0.1 or ::1
    bool tls = false;
    bool hasContentLength = false;
    uint64_t contentLength = 0;
    std::string reqContentType;  // media type of the request body, lower case, no parameters
    std::string boundary;        // multipart: "--" followed by the boundary parameter
    std::string body;            // body of a command without VXACC_RAWBODY that is not a form
    std::vector<std::pair<std::string, std::string>> headers;

    // Range asked by the client ("bytes=a-b", one range): end exclusive;
    // rangeEnd is UINT64_MAX for "a-"; rangeSuffix holds n of "-n".
    bool hasRange = false;
    uint64_t rangeStart = 0, rangeEnd = 0, rangeSuffix = 0;

    // The reply head. Set before the head is sent.
    int status = 200;
    bool chunked = false;       // vxSendHTTPHeader announces a chunked body
    std::string extraHeaders;   // whole lines, each ending "\r\n" ("X-FromCache: 1\r\n")

    // Framework state of this exchange; read-only for handlers.
    VXCon* con = nullptr;
    bool isHead = false;
    bool headerSent = false;
    bool chunksEnded = false;
    bool sendFailed = false;     // a write to the client failed: stop sending
    int64_t declaredLength = -1; // Content-Length announced, -1 none
    uint64_t bodySent = 0;       // body bytes given to the connection after the head
    uint64_t bodyLeft = 0;       // request body bytes not read yet
    bool expectContinue = false;
    bool continueSent = false;
    PLSpace paramStore;
    VXPKTPtr mpStore;
};

// ---- Doors ------------------------------------------------------------------
// A command: `page` equals its name. Returns 0 after writing its reply into mp
// (the framework sends mp when nothing was sent yet). Other results: a
// negative code with nothing written is answered with jerr(code); 4 means "no
// reply": the client gets 400 and the connection closes. A command that set
// `page` to a page of the web folder's ".sys/" and returns kServeNamedPage
// (-3) gets that page served as HTML, with kServeRefusalPage (-4) as a 404.
using VXHttpHandler = std::function<int(HTTPREQ* req)>;
inline constexpr int kServeNamedPage = -3;
inline constexpr int kServeRefusalPage = -4;
// The page a refused page (VXREQ_DENIED) gets, with status 404.
inline constexpr const char* kInvalidPageAccess = ".sys/invalidPageAccess.html";
// The item door: -1 not an item of ours, 0 reply sent, 1 serve pageWithPath.
using VXHttpItemHandler = std::function<int(HTTPREQ* req, const char* page)>;
// The page finder: the page to serve, or null when the page is none of the
// server's. The text must outlive the call: a constant, or in req->buf.
using VXHttpFindPage = std::function<const char*(HTTPREQ* req)>;
// Called before a file is sent; 1 when it has sent the reply, 0 to let the
// framework send the file from fp's current position.
using VXHttpSendFPHook = std::function<int(HTTPREQ* req, FILE* fp)>;

// `secrets`: the command's parameters whose values the request log masks,
// one letter name or more joined by "," ("c", "s,t"); null for none.
void vxRegHttpIP(const char* name, VXHttpHandler handler, uint32_t accessFlags, const char* secrets = nullptr);
void vxRegHttpInt(VXHttpItemHandler handler);
void vxRegHttpFindPageInt(VXHttpFindPage finder);
void vxRegHttpCustomSendFPHandler(VXHttpSendFPHook hook);

// Order for a request: a command of that name (access flags checked first);
// else the page finder (when registered) names the page to serve (or has
// sent the reply itself: routing ends there): with VXREQ_NOSESSION set the
// answer is -1, with VXREQ_DENIED 404 and kInvalidPageAccess, with null the
// original page comes from the web folder; else the item door gets the page:
// 0 done, 1 the file pageWithPath is sent, -1 the page comes from the web
// folder; a page found nowhere is 404.

// The relay hook: commands registered with VXACC_RELAY go to it before any
// access check. It answers the request (the handler's result: 0) or returns
// -1 to let the command run here.
using VXRelayHandler = int (*)(HTTPREQ* req);
void vxRegServerReqHandler(VXRelayHandler handler);

// ---- Errors ------------------------------------------------------------------
// The message table is filled by the server; -1 "Invalid session" is known
// from the start because the framework refuses with it.
void vxRegErrStr(int code, const char* message);
// The message of code, or null.
const char* jerrStr(int code);
// Writes {"s":code,"m":"<message>"} (no "m" without a message) into mp;
// returns code. jerr(req, 0) writes {"s":0}. The caller appends "\n".
int jerr(HTTPREQ* req, int code);

// ---- Replies -----------------------------------------------------------------
// All return 0, or -1 when the client is gone (req->sendFailed is then set
// and later sends do nothing).
//
// The head: status req->status, type req->contentType (JSON when null),
// Content-Length when contentLength >= 0, else chunked when req->chunked (to
// HTTP/1.0 clients: no framing, the connection closes at the end), else the
// body ends when the connection closes.
int vxSendHTTPHeader(HTTPREQ* req, int64_t contentLength);
int vxSendHTTPJSonHeader(HTTPREQ* req, int64_t contentLength);
// Raw body bytes (no chunk framing).
int mpVXPKTSend(HTTPREQ* req, const VXPKT* mp);
int vxHttpSendRaw(HTTPREQ* req, const void* data, size_t len);
// Sends mp as the whole reply (head with its length, then mp) when no head
// was sent yet; after a head, sends mp's bytes (as a chunk when chunked).
int vxOutInternalPage(HTTPREQ* req);
// A chunked reply written piece by piece: mark it, send the head, then chunks.
void vxHttpSetChunked(HTTPREQ* req);
int vxHttpSendChunk(HTTPREQ* req, const void* data, size_t len);  // len 0 sends nothing
int vxHttpEndChunks(HTTPREQ* req);
// A plain status reply with a short text body (404, 400, ...).
int vxHttpSendStatus(HTTPREQ* req, int status);

// Files. vxHttpSendFP sends a whole reply of an open file from its current
// position: the custom hook first, then Range (206 with Content-Range; 416
// when unsatisfiable), HEAD, Content-Disposition; sendfile on plain
// connections. The caller keeps fp.
int vxHttpSendFP(HTTPREQ* req, FILE* fp);
// Opens path and sends it with vxHttpSendFP; 404 when it is no regular file.
int vxHttpGetMyFile(HTTPREQ* req, const char* path);
// Body bytes only: len bytes of fp from its current position (fp is left
// after them). Returns the bytes sent, -1 when the client is gone.
int64_t vxHttpSendFPData(HTTPREQ* req, FILE* fp, uint64_t len);
// Resolves the request's range against a size into [*start, *end): 1 a
// range, 0 no range (the whole size), -1 a range that cannot be satisfied.
int vxHttpResolveRange(const HTTPREQ* req, uint64_t size, uint64_t* start, uint64_t* end);

// The web page folder, resolved (the vxWebDir key, else "web" beside the
// programs); "" when it does not exist.
std::string vxWebRoot();

// Sets req->contentType from the page's (or a path's) extension.
void vxSetContentTypeByExt(HTTPREQ* req, const std::string& pathOrPage);
// Parses query parameters into req->params (already done before any door;
// kept for page finders that say so). Idempotent.
void vxHttpParseParams(HTTPREQ* req);
// A request header by name (any case), or null.
const char* vxHttpGetHeader(const HTTPREQ* req, const char* name);
// The connection's number, for log lines ("http,0x%x,...").
uint32_t vxHttpConTrack(const HTTPREQ* req);

// ---- Request bodies (commands with VXACC_RAWBODY) ----------------------------
// Reads are bounded by the announced Content-Length (req->bodyLeft), so a
// handler never reads into the next request. Each read waits at most the
// request time-out for bytes to arrive.
// Up to n body bytes: >0 read, 0 at the end of the body, -1 when the client
// went away or stalled before the end.
int64_t vxHttpRead(HTTPREQ* req, void* buf, size_t n);
// One byte (0..255), or -1.
int vxHttpGetChar(HTTPREQ* req);
// One line without its "\r\n" or "\n": at most size-1 characters are kept,
// the rest of a longer line is skipped. Returns its length, -1 at the end.
int vxHttpGetHeaderLine(HTTPREQ* req, char* line, size_t size);
// Copies len body bytes (usually req->contentLength) into fd in pieces;
// stops early when the connection yields nothing or a write fails. Returns
// the bytes copied.
int64_t vxWriteFromConToFile(HTTPREQ* req, int fd, uint64_t len);
int64_t vxWriteFromConToFile(HTTPREQ* req, FILE* fp, uint64_t len);

// ---- Multipart forms -----------------------------------------------------------
struct HttpPart {
    std::string name;
    std::string fileName;     // last path component of the filename given; "" when it
                              // named no file ("", ".", ".."); only with isFile
    std::string sentFileName; // the filename as the client sent it (decoded), for
                              // callers with rules of their own
    std::string contentType;
    std::string value;        // field text, or the path of the received file
    bool isFile = false;
};
// The parts of a form. Files still in the upload folder when this is
// destroyed are deleted: move the ones you keep.
struct HttpParts {
    std::vector<HttpPart> parts;
    HttpParts() = default;
    HttpParts(const HttpParts&) = delete;
    HttpParts& operator=(const HttpParts&) = delete;
    ~HttpParts();
    const HttpPart* find(const std::string& name) const;
};
// Reads the whole multipart/form-data body of the request: file parts are
// streamed to new files in uploadTmpDir, never held whole in memory; other
// fields are kept as text (together at most vxMaxFormSize bytes). Returns 0,
// -3 malformed or cut short, -44 fields too large, -17 a file could not be
// written.
int httpHandleMParts(HTTPREQ* req, HttpParts* parts);
// Parses one part header line into part ("Content-Disposition: form-data;
// name=..; filename=..", "Content-Type: .."). 0 when understood, -1 otherwise.
int vxHttpParseMPartsHeader(const char* line, HttpPart* part);

// ---- Service life -----------------------------------------------------------------
// Opens the log `logName` in the working directory, defines the framework's
// configuration keys (so vx.cnf, read afterwards, overrides them), opens vxDB
// ("vx.db") and vxTMPDB with the users and sessions tables, makes the device id
// once, and registers the built-in commands jstat, jscs and serviceShutdown.
// Returns 0, or -1 when the databases cannot be opened.
int vxMainInit(int argc, char** argv, const char* logName);
void vxRegAppVersion(const char* version);
const char* vxAppVersion();
// Opens the listeners (httpPort; httpsPort when non-zero), writes the
// start-up file .tst, starts the test console when wanted, and serves until
// serviceShutdown, vxServiceShutdown or SIGTERM/SIGINT; then stops the
// connections and runs the clean-up hooks. Returns 0, or -1 when the HTTP
// listener could not be opened. May be called again after it returned.
int vxServiceFramework();
void vxServiceShutdown();
// True once shutdown began: handlers that wait (for a file to grow, a tool to
// finish) should give up. Their connections are also shut at that moment.
bool vxServiceStopping();
// Hooks run once per shutdown, in registration order, after serving ended.
void vxRegAppCleanup(std::function<void()> fn);

// While serving: the ports in use (0 when off). vxWaitServing waits up to
// `ms` milliseconds for the listeners to be up; true when they are.
int vxHttpPort();
int vxHttpsPort();
bool vxWaitServing(int ms);
// This server's device id (made once, kept in vxDB) and this run's token.
const std::string& vxDeviceId();
const std::string& vxStartToken();
// The key that goes with the device id on the service connection: 64
// hexadecimal digits, made once and kept sealed in vxDB (cfg vxDeviceKey).
const std::string& vxDeviceKey();
// The path of the start-up file: $XDG_DATA_HOME/Brenla/logs/.tst
// (default $HOME/.local/share/Brenla/logs/.tst).
std::string vxStartupFilePath();
// The device description, without the newline:
// {"s":0,"d":"<device id>","h":"<host name>","v":"<version>","p":<http port>,
//  "ps":<https port>,"pu":<udp port>,"l":"<LAN address>"}. Never the token.
void vxGenDevInfo(VXPKT* mp);
// The port-mapping state a client last reported (jmudp); 0 until then.
uint32_t vxMUDPStat();
void vxSetMUDPStat(uint32_t state);
// The "o" of jstat: 1 while the server counts as online. Serving makes it 1;
// the service connection may say otherwise.
void vxSetOnline(bool online);
bool vxIsOnline();
// The service connection's state: 65535 once it is settled, when work that
// reaches outside services may go ahead. This build has no service
// connection to wait for, so it starts settled.
uint32_t vxsMUDPs();
void vxSetsMUDPs(uint32_t state);

// ---- Service messages ---------------------------------------------------------------
// The hook the service connection calls for each message: 1 handled, 0 not.
using VXMsgHandler = std::function<int(int op, VXPKT* mp, VXCon* con)>;
void vxRegAppVXMsgHandler(VXMsgHandler handler);
// Calls the hook; 0 when none is installed.
int appVXMsgHandler(int op, VXPKT* mp, VXCon* con);
// The accepting end: when vxRegServer is non-zero, POSTs to "vxmsg" over
// TLS carry messages (vxpdu.h frames) from devices of table vxdevice (device
// id, SHA-256 of its key; basic authentication). A device's first message
// makes its row; another key for a known device gets 401 (logged). Message
// 14 (sign-out) ends that session here. Each message, its op read, goes to
// the hook with a connection whose user is the device.
// The device that sent the message being handled on con; "" outside one.
const char* vxConUser(const VXCon* con);
// Adds pdu to the answer of the message being handled on con (the reply to
// its POST). 0, or -1 when no message is being handled there.
int mpVXPduSend(VXCon* con, const VXPKT& pdu);
// Lets a device send messages: stores the SHA-256 of its key. 0 on success.
// Also the test console's "deviceadd <id> <key>".
int vxDeviceAdd(const std::string& id, const std::string& key);
