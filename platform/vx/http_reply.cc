// Replies: the head, JSON and text bodies, chunks, files with ranges, the web
// page folder, and the error table.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>

#include "http_con.h"
#include "http_internal.h"
#include "log.h"
#include "pstr.h"

const char* const httpConstContentJSON = "application/json; charset=utf-8";
const char* const httpConstContentHTML = "text/html; charset=utf-8";
const char* const httpConstContentText = "text/plain; charset=utf-8";
const char* const httpConstContentJPG = "image/jpeg";
const char* const httpConstContentPNG = "image/png";
const char* const httpConstContentMP4 = "video/mp4";
const char* const httpConstContentAudioMP4 = "audio/mp4";
const char* const httpConstContentMPEGTS = "video/MP2T";
const char* const httpConstContentM3U8 = "application/vnd.apple.mpegurl";
const char* const httpConstContentSubtitle = "text/vtt; charset=utf-8";
const char* const httpConstContentBinary = "application/octet-stream";
const char* const httpConstContentFLV = "video/x-flv";
const char* const httpConstContentMP3 = "audio/mpeg";
const char* const httpConstContentMultipartFormData = "multipart/form-data";

namespace {

// One row of the extension table: type points at a shared constant, or is null and plain holds a
// literal type.
struct ExtType {
    const char* ext;
    const char* const* type;
    const char* plain;  // when not one of the constants
};

// Searched in order by vxContentTypeForExt, with lower-case extensions and no dot.
const ExtType kTypes[] = {
    {"html", &httpConstContentHTML, nullptr}, {"htm", &httpConstContentHTML, nullptr},
    {"json", &httpConstContentJSON, nullptr}, {"txt", &httpConstContentText, nullptr},
    {"jpg", &httpConstContentJPG, nullptr},   {"jpeg", &httpConstContentJPG, nullptr},
    {"png", &httpConstContentPNG, nullptr},   {"mp4", &httpConstContentMP4, nullptr},
    {"m4v", &httpConstContentMP4, nullptr},   {"mov", nullptr, "video/quicktime"},
    {"m4a", &httpConstContentAudioMP4, nullptr}, {"ts", &httpConstContentMPEGTS, nullptr},
    {"m3u8", &httpConstContentM3U8, nullptr}, {"vtt", &httpConstContentSubtitle, nullptr},
    {"flv", &httpConstContentFLV, nullptr},   {"mp3", &httpConstContentMP3, nullptr},
    {"js", nullptr, "text/javascript"},       {"mjs", nullptr, "text/javascript"},
    {"css", nullptr, "text/css"},
    {"gif", nullptr, "image/gif"},            {"svg", nullptr, "image/svg+xml"},
    {"ico", nullptr, "image/x-icon"},         {"xml", nullptr, "application/xml"},
    {"wav", nullptr, "audio/wav"},            {"flac", nullptr, "audio/flac"},
    {"ogg", nullptr, "audio/ogg"},            {"webm", nullptr, "video/webm"},
    {"mkv", nullptr, "video/x-matroska"},     {"avi", nullptr, "video/x-msvideo"},
    {"zip", nullptr, "application/zip"},      {"woff", nullptr, "font/woff"},
    {"woff2", nullptr, "font/woff2"},         {"pdf", nullptr, "application/pdf"},
};

// Maps error codes to messages, read under a shared lock and written under an exclusive one; -1 is
// present from the start.
struct ErrTable {
    std::shared_mutex mutex;
    std::unordered_map<int, const char*> messages{{-1, "Invalid session"}};
};

ErrTable& errTable() {
    // Allocated once and never freed, so the table stays usable while other statics are destroyed
    // at exit.
    static auto* t = new ErrTable();
    return *t;
}

std::shared_mutex hookMutex;
// The hook is replaced as a whole shared_ptr under hookMutex. Readers copy the pointer and call
// the hook without the lock, so a replacement never frees a hook that is still running.
std::shared_ptr<const VXHttpSendFPHook>& sendHook() {
    static auto* h = new std::shared_ptr<const VXHttpSendFPHook>();
    return *h;
}

// The Date text is formatted at most once per second per thread; the returned pointer refers to
// this thread's buffer.
const char* httpDate() {
    thread_local time_t last = 0;
    thread_local char buf[40];
    time_t now = ::time(nullptr);
    if (now != last) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        last = now;
    }
    return buf;
}

// The head of the reply into out. contentLength < 0: chunked or close-delimited.
void buildHead(HTTPREQ* req, int64_t contentLength, std::string& out) {
    // A reply with no content type is sent as JSON.
    const char* type = req->contentType ? req->contentType : httpConstContentJSON;
    out.clear();
    char line[160];
    int n = std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\nDate: %s\r\nContent-Type: ",
                          req->status, vxHttpReason(req->status), httpDate());
    out.append(line, n);
    out += type;
    out += "\r\n";
    // Three framings: a known length; chunked, when asked for and the request is HTTP/1.1;
    // otherwise the body runs until the connection closes, which rules out keep-alive.
    if (contentLength >= 0) {
        n = std::snprintf(line, sizeof line, "Content-Length: %lld\r\n", static_cast<long long>(contentLength));
        out.append(line, n);
    } else if (req->chunked && req->version == 11) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        req->flags &= ~VXREQ_KEEPALIVE;  // the end of the body is the end of the connection
    }
    // When bodyLeft is above 256 KiB, the connection is closed after this reply instead of kept
    // alive.
    if (req->bodyLeft && req->bodyLeft > 256 * 1024) req->flags &= ~VXREQ_KEEPALIVE;
    // HTTP/1.0 needs keep-alive spelled out, while HTTP/1.1 keeps the connection alive by default.
    if (!(req->flags & VXREQ_KEEPALIVE)) out += "Connection: close\r\n";
    else if (req->version == 10) out += "Connection: keep-alive\r\n";
    // A pointer comparison: only the shared JSON constant gets Cache-Control, not an equal string
    // from elsewhere.
    if (type == httpConstContentJSON) out += "Cache-Control: no-cache\r\n";
    // Each line in extraHeaders must already end with CRLF.
    out += req->extraHeaders;
    out += "\r\n";
}

// Sends the pieces; the first `headLen` bytes of them are the head.
int sendPieces(HTTPREQ* req, iovec* iov, int count, uint64_t bodyBytes) {
    // Once a send has failed, every later send fails at once without touching the socket.
    if (req->sendFailed) return -1;
    if (req->isHead) {
        // Only the head goes out; the body is counted as if sent.
        count = req->headerSent ? 0 : 1;
    }
    // A failed write marks the reply as failed and drops keep-alive, because how much of the
    // stream the peer has received is unknown.
    if (count && !req->con->sendv(iov, count)) {
        req->sendFailed = true;
        req->flags &= ~VXREQ_KEEPALIVE;
        return -1;
    }
    // bodyBytes leaves out the head and chunk framing; chunk senders pass 0.
    req->bodySent += bodyBytes;
    return 0;
}

int sendHead(HTTPREQ* req, int64_t contentLength, const void* body, size_t bodyLen) {
    // A second head is logged and not sent; the result only reflects whether sending has failed.
    if (req->headerSent) {
        plog(2, "w,http,0x%x,headtwice,%s", vxHttpConTrack(req), req->page.c_str());
        return req->sendFailed ? -1 : 0;
    }
    // thread_local keeps the head buffer's capacity between replies on the same thread.
    thread_local std::string head;
    buildHead(req, contentLength, head);
    req->declaredLength = contentLength;
    iovec iov[2] = {{head.data(), head.size()}, {const_cast<void*>(body), bodyLen}};
    // Head and body go out in one sendv, so a small reply takes one write.
    int r = sendPieces(req, iov, bodyLen ? 2 : 1, bodyLen);
    // headerSent is set even when the send failed, so no later call tries to send the head again.
    req->headerSent = true;
    return r;
}

std::string lowerExt(const std::string& pathOrPage) {
    size_t slash = pathOrPage.rfind('/');
    size_t dot = pathOrPage.rfind('.');
    // A dot before the last slash belongs to a folder name: a/b.c/d has no extension, while
    // a/B.JPG gives jpg.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = pathOrPage.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Content-Disposition with a plain fallback name and the UTF-8 name.
std::string dispositionLine(const std::string& name) {
    std::string ascii, enc;
    static const char hex[] = "0123456789ABCDEF";
    // Control bytes are dropped from both names. The quoted name swaps non-ASCII bytes, quotes and
    // backslashes for '_'. The UTF-8 name percent-encodes every byte outside letters, digits and
    // the listed marks, e.g. "a b.txt" gives a%20b.txt.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) continue;
        ascii += (c >= 0x80 || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
            enc += static_cast<char>(c);
        } else {
            enc += '%';
            enc += hex[c >> 4];
            enc += hex[c & 15];
        }
    }
    return "Content-Disposition: attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + enc + "\r\n";
}

// Deleter that lets unique_ptr close a FILE.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

const char* vxHttpReason(int status) {
    // Unlisted codes give "Unknown", which still forms a valid status line.
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 206: return "Partial Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

// Case-insensitive lookup; an unknown or empty extension gives application/octet-stream.
const char* vxContentTypeForExt(const std::string& extIn) {
    std::string ext = extIn;
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& t : kTypes)
        if (ext == t.ext) return t.type ? *t.type : t.plain;
    return httpConstContentBinary;
}

void vxSetContentTypeByExt(HTTPREQ* req, const std::string& pathOrPage) {
    req->contentType = vxContentTypeForExt(lowerExt(pathOrPage));
}

// ---- Errors --------------------------------------------------------------------------------

void vxRegErrStr(int code, const char* message) {
    auto& t = errTable();
    std::unique_lock l(t.mutex);
    // A null message is stored as an empty string, and registering the same code again replaces
    // its message.
    t.messages[code] = pStr(message ? message : "");
}

const char* jerrStr(int code) {
    auto& t = errTable();
    std::shared_lock l(t.mutex);
    auto it = t.messages.find(code);
    // Unknown codes give null, and jerr then writes the code alone.
    return it == t.messages.end() ? nullptr : it->second;
}

int jerr(HTTPREQ* req, int code) {
    // Code 0 never carries a message. E.g. -1 writes {"s":-1,"m":...} with the registered text.
    const char* m = code ? jerrStr(code) : nullptr;
    if (m) mpPutStrFmt(req->mp, "{\"s\":%d,\"m\":%J}", code, m);
    else mpPutStrFmt(req->mp, "{\"s\":%d}", code);
    return code;
}

void vxHttpRefuse(HTTPREQ* req, int status) {
    // Whatever the handler wrote is discarded first, so the refusal is the whole body.
    req->mp->clear();
    jerr(req, -1);
    mpPutStr(req->mp, "\n");
    req->contentType = httpConstContentJSON;
    req->status = status;
    vxOutInternalPage(req);
}

// ---- Heads and bodies ----------------------------------------------------------------------

int vxSendHTTPHeader(HTTPREQ* req, int64_t contentLength) {
    return sendHead(req, contentLength, nullptr, 0);
}

int vxSendHTTPJSonHeader(HTTPREQ* req, int64_t contentLength) {
    req->contentType = httpConstContentJSON;
    return sendHead(req, contentLength, nullptr, 0);
}

int vxHttpSendRaw(HTTPREQ* req, const void* data, size_t len) {
    if (!len) return req->sendFailed ? -1 : 0;
    iovec v{const_cast<void*>(data), len};
    return sendPieces(req, &v, 1, len);
}

int mpVXPKTSend(HTTPREQ* req, const VXPKT* mp) { return vxHttpSendRaw(req, mp->data.data(), mp->size()); }

// Before the head: the head and the whole mp buffer go out together, with its exact length. After
// the head: the mp contents go as one more chunk, or as raw bytes.
int vxOutInternalPage(HTTPREQ* req) {
    if (!req->headerSent)
        return sendHead(req, static_cast<int64_t>(req->mp->size()), req->mp->data.data(), req->mp->size());
    if (req->chunked) return vxHttpSendChunk(req, req->mp->data.data(), req->mp->size());
    return mpVXPKTSend(req, req->mp);
}

void vxHttpSetChunked(HTTPREQ* req) {
    // Has no effect once the head is out, because the framing is fixed by then.
    if (!req->headerSent) req->chunked = true;
}

int vxHttpSendChunk(HTTPREQ* req, const void* data, size_t len) {
    // The first chunk sends a head with no length, so buildHead picks chunked framing for HTTP/1.1
    // and close-delimited framing for HTTP/1.0.
    if (!req->headerSent) {
        req->chunked = true;
        if (sendHead(req, -1, nullptr, 0) < 0) return -1;
    }
    // Empty data is skipped, because a zero-size chunk would end the body.
    if (!len) return req->sendFailed ? -1 : 0;
    // Without chunked framing the bytes go out as they are, and closing the connection ends the
    // body.
    if (!req->chunked || req->version == 10) return vxHttpSendRaw(req, data, len);
    char sizeLine[24];
    // The chunk size is written in hex, e.g. 300 bytes gives "12C".
    int n = std::snprintf(sizeLine, sizeof sizeLine, "%zX\r\n", len);
    iovec iov[3] = {{sizeLine, static_cast<size_t>(n)}, {const_cast<void*>(data), len}, {const_cast<char*>("\r\n"), 2}};
    return sendPieces(req, iov, 3, 0);
}

int vxHttpEndChunks(HTTPREQ* req) {
    if (!req->headerSent) {
        req->chunked = true;
        if (sendHead(req, -1, nullptr, 0) < 0) return -1;
    }
    // The terminating chunk is written at most once.
    if (req->chunksEnded) return 0;
    req->chunksEnded = true;
    if (!req->chunked || req->version == 10) return req->sendFailed ? -1 : 0;
    iovec v{const_cast<char*>("0\r\n\r\n"), 5};
    return sendPieces(req, &v, 1, 0);
}

int vxHttpSendStatus(HTTPREQ* req, int status) {
    // A status can no longer be sent once the head is out; dropping keep-alive makes the closed
    // connection end the reply.
    if (req->headerSent) {
        req->flags &= ~VXREQ_KEEPALIVE;
        return -1;
    }
    req->status = status;
    req->contentType = httpConstContentText;
    // chunked is cleared so the status text goes out with a Content-Length.
    req->chunked = false;
    std::string body = std::to_string(status) + " " + vxHttpReason(status) + "\n";
    return sendHead(req, static_cast<int64_t>(body.size()), body.data(), body.size());
}

void vxHttpSendContinue(HTTPREQ* req) {
    // Sent at most once, only when the client asked for it, and only before the real head.
    if (!req->expectContinue || req->continueSent || req->headerSent || req->sendFailed) return;
    req->continueSent = true;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!req->con->sendAll(kContinue, sizeof kContinue - 1)) {
        req->sendFailed = true;
        req->flags &= ~VXREQ_KEEPALIVE;
    }
}

void vxHttpFinishReply(HTTPREQ* req, int result) {
    if (req->headerSent) return;
    // A named or refusal page under .sys/, with no body written, is served from the web folder
    // with status 200 or 404; a missing file gives a plain 404.
    if ((result == kServeNamedPage || result == kServeRefusalPage) && !req->mp->size() &&
        req->page.rfind(".sys/", 0) == 0) {
        req->status = result == kServeNamedPage ? 200 : 404;
        req->contentType = httpConstContentHTML;
        if (!vxHttpServeWebPage(req, req->page)) vxHttpSendStatus(req, 404);
        return;
    }
    if (req->mp->size()) {
        vxOutInternalPage(req);
    } else if (result == 4) {
        req->flags &= ~VXREQ_KEEPALIVE;
        vxHttpSendStatus(req, 400);
    } else if (result < 0) {
        jerr(req, result);
        mpPutStr(req->mp, "\n");
        req->contentType = httpConstContentJSON;
        vxOutInternalPage(req);
    } else {
        // Otherwise the reply is empty, with Content-Length 0.
        vxSendHTTPHeader(req, 0);
    }
}

// ---- Ranges ---------------------------------------------------------------------------------

void vxHttpParseRange(HTTPREQ* req, const char* value) {
    // One range of bytes; anything else (several ranges, other units, bad
    // numbers) is ignored and the whole file is sent.
    req->hasRange = false;
    std::string_view v(value);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    // The unit must be a lower-case "bytes=" at the start, after leading spaces.
    if (v.substr(0, 6) != "bytes=") return;
    v.remove_prefix(6);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // A list of several ranges is ignored as a whole.
    if (v.find(',') != std::string_view::npos) return;
    size_t dash = v.find('-');
    if (dash == std::string_view::npos) return;
    auto number = [](std::string_view s, uint64_t* out) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        // At most 19 digits, so n * 10 + digit stays within uint64_t: 19 nines is below 2^64.
        if (s.empty() || s.size() > 19) return false;
        uint64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        *out = n;
        return true;
    };
    std::string_view a = v.substr(0, dash), b = v.substr(dash + 1);
    uint64_t x = 0, y = 0;
    bool aEmpty = a.find_first_not_of(' ') == std::string_view::npos;
    bool bEmpty = b.find_first_not_of(' ') == std::string_view::npos;
    // Suffix form "-N" (the last N bytes), e.g. bytes=-500, is stored in rangeSuffix, with start
    // and end zeroed.
    if (aEmpty) {
        if (bEmpty || !number(b, &y)) return;
        req->rangeSuffix = y;
        req->rangeStart = 0;
        req->rangeEnd = 0;
    } else {
        if (!number(a, &x)) return;
        if (bEmpty) {
            // An open end ("N-") is stored as UINT64_MAX and later clipped to the file size.
            y = UINT64_MAX;
        } else {
            if (!number(b, &y) || y < x) return;
            // The stored end is exclusive: bytes=0-499 gives rangeStart 0 and rangeEnd 500.
            y += 1;  // exclusive
        }
        req->rangeSuffix = 0;
        req->rangeStart = x;
        req->rangeEnd = y;
    }
    req->hasRange = true;
}

// Returns 0 for the whole file, 1 for the range [*start, *end), and -1 when the range cannot be
// met (a 416 reply).
int vxHttpResolveRange(const HTTPREQ* req, uint64_t size, uint64_t* start, uint64_t* end) {
    *start = 0;
    *end = size;
    if (!req->hasRange) return 0;
    // Suffix case: e.g. on a 1000-byte file, -300 gives [700, 1000), and -5000 gives [0, 1000).
    if (req->rangeSuffix || req->rangeEnd == 0) {
        uint64_t n = req->rangeSuffix;
        if (n == 0 || size == 0) {
            *end = 0;
            return -1;
        }
        *start = size > n ? size - n : 0;
        // A suffix of 0, or an empty file, cannot be met.
        return 1;
    }
    // A start at or past the end cannot be met, e.g. bytes=1000- on a 1000-byte file.
    if (req->rangeStart >= size) {
        *end = 0;
        return -1;
    }
    *start = req->rangeStart;
    *end = std::min(req->rangeEnd, size);
    // The end is clipped to the size, e.g. bytes=500- on 1000 bytes gives [500, 1000).
    return 1;
}

// ---- Files ----------------------------------------------------------------------------------

void vxRegHttpCustomSendFPHandler(VXHttpSendFPHook hook) {
    // A new hook replaces the previous one for all later calls of vxHttpSendFP.
    std::unique_lock l(hookMutex);
    sendHook() = std::make_shared<const VXHttpSendFPHook>(std::move(hook));
}

int64_t vxHttpSendFPData(HTTPREQ* req, FILE* fp, uint64_t len) {
    if (req->sendFailed) return -1;
    // Sending starts at the stream's current position from ftello; if ftello fails, it starts at
    // 0.
    off_t pos = ftello(fp);
    if (pos < 0) pos = 0;
    // For HEAD the bytes are counted as sent without reading the file.
    if (req->isHead) {
        req->bodySent += len;
        return static_cast<int64_t>(len);
    }
    // sendFile reads the descriptor at an explicit offset, bypassing stdio, so fseeko afterwards
    // puts the FILE just past what was sent.
    uint64_t sent = req->con->sendFile(fileno(fp), static_cast<uint64_t>(pos), len);
    req->bodySent += sent;
    fseeko(fp, pos + static_cast<off_t>(sent), SEEK_SET);
    if (sent < len) {
        // Either the client went away or the file is shorter than promised:
        // in both cases this connection cannot go on.
        req->sendFailed = true;
        req->flags &= ~VXREQ_KEEPALIVE;
        return -1;
    }
    return static_cast<int64_t>(sent);
}

int vxHttpSendFP(HTTPREQ* req, FILE* fp) {
    std::shared_ptr<const VXHttpSendFPHook> hook;
    {
        std::shared_lock l(hookMutex);
        hook = sendHook();
    }
    // A hook that returns 1 has answered the request itself; any other result falls through to the
    // built-in path.
    if (hook && *hook && (*hook)(req, fp) == 1) return req->sendFailed ? -1 : 0;
    struct stat st;
    // Anything but a regular file is answered with 404.
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return vxHttpSendStatus(req, 404);
    off_t pos = ftello(fp);
    if (pos < 0) pos = 0;
    // The size counts from the current position, so a caller that has seeked sends only the rest;
    // e.g. a 1000-byte file at position 200 gives 800.
    uint64_t size = static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(pos)
                        ? static_cast<uint64_t>(st.st_size - pos) : 0;
    if (!req->contentType) req->contentType = vxContentTypeForExt(req->pageExt);
    // Accept-Ranges is always announced, and Content-Disposition is added only when a name was
    // set.
    req->extraHeaders += "Accept-Ranges: bytes\r\n";
    if (!req->contentDisposition.empty()) req->extraHeaders += dispositionLine(req->contentDisposition);
    uint64_t a = 0, b = size;
    int r = vxHttpResolveRange(req, size, &a, &b);
    char line[96];
    if (r < 0) {
        req->status = 416;
        std::snprintf(line, sizeof line, "Content-Range: bytes */%llu\r\n", static_cast<unsigned long long>(size));
        req->extraHeaders += line;
        return vxSendHTTPHeader(req, 0);
    }
    if (r > 0) {
        req->status = 206;
        // Content-Range ends are inclusive, hence b - 1: [500, 1000) of 1000 bytes is shown as
        // 500-999/1000.
        std::snprintf(line, sizeof line, "Content-Range: bytes %llu-%llu/%llu\r\n",
                      static_cast<unsigned long long>(a), static_cast<unsigned long long>(b - 1),
                      static_cast<unsigned long long>(size));
        req->extraHeaders += line;
    }
    if (vxSendHTTPHeader(req, static_cast<int64_t>(b - a)) < 0) return -1;
    // An empty range sends nothing after the head.
    if (b == a) return 0;
    // Range offsets are relative to the position found earlier.
    fseeko(fp, pos + static_cast<off_t>(a), SEEK_SET);
    return vxHttpSendFPData(req, fp, b - a) < 0 ? -1 : 0;
}

int vxHttpGetMyFile(HTTPREQ* req, const char* path) {
    // The "e" mode flag opens the file close-on-exec.
    std::unique_ptr<FILE, FileCloser> fp(std::fopen(path, "rbe"));
    struct stat st;
    if (!fp || fstat(fileno(fp.get()), &st) != 0 || !S_ISREG(st.st_mode)) return vxHttpSendStatus(req, 404);
    // The type comes from the path's extension only when the handler has not set one.
    if (!req->contentType) vxSetContentTypeByExt(req, path);
    return vxHttpSendFP(req, fp.get());
}

bool vxHttpServeWebPage(HTTPREQ* req, const std::string& pageIn) {
    std::string root = vxWebRoot();
    // Without a configured web folder, no page is served.
    if (root.empty()) return false;
    std::string page = pageIn;
    // Pages reach here decoded and without "." or ".." segments; the real
    // path is still checked, so a link inside the folder cannot lead out.
    if (page.find('\0') != std::string::npos) return false;
    // A folder path gets index.html, e.g. "docs/" becomes docs/index.html.
    if (page.empty() || page.back() == '/') page += "index.html";
    std::string path = root + "/" + page;
    char real[PATH_MAX];
    // realpath resolves links and fails for missing files, so a missing page gives false.
    if (!::realpath(path.c_str(), real)) return false;
    std::string r = real;
    // The resolved path must be root itself or lie under root/; e.g. /web2/x fails for root /web
    // on the separator test.
    if (r.compare(0, root.size(), root) != 0 || (r.size() > root.size() && r[root.size()] != '/'))
        return false;
    struct stat st;
    if (::stat(r.c_str(), &st) != 0) return false;
    // A folder that was named without a trailing slash serves its index.html.
    if (S_ISDIR(st.st_mode)) {
        r += "/index.html";
        if (::stat(r.c_str(), &st) != 0) return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    if (!req->contentType) vxSetContentTypeByExt(req, r);
    std::string policy = vxHttpCfg().webPolicy->str();
    // The policy header is added only when configured; nosniff is always added.
    if (!policy.empty()) req->extraHeaders += "Content-Security-Policy: " + policy + "\r\n";
    req->extraHeaders += "X-Content-Type-Options: nosniff\r\n";
    // The send's result is not passed on: once a regular file was found, true only means the
    // request was answered here.
    vxHttpGetMyFile(req, r.c_str());
    return true;
}
