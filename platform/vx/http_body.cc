// Request bodies: reads bounded by Content-Length, forms, and multipart forms
// streamed to disk.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "file_calls.h"
#include "files.h"
#include "http_con.h"
#include "http_internal.h"
#include "log.h"
#include "multipart.h"
#include "strlist.h"

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kMaxDrain = 256 * 1024;

// The file behind a descriptor, for a log line ("?" when it cannot be told).
std::string fdPath(int fd) {
    // readlink writes no terminating zero, so the returned length n builds the string.
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

void bodyBroken(HTTPREQ* req) {
    // The rest of the body is lost: this connection cannot carry another request.
    req->flags &= ~VXREQ_KEEPALIVE;
}

// Makes sure at least one body byte is in the connection's buffer; false at
// the end of the body or when the client went away.
bool haveBuffered(HTTPREQ* req) {
    // bodyLeft counts body bytes not yet taken from the connection, so zero ends the body without
    // touching the socket.
    if (!req->bodyLeft) return false;
    if (req->con->buffered()) return true;
    vxHttpSendContinue(req);
    // A timeout, error or closed connection (r <= 0) ends the body early and drops keep-alive,
    // since the unread remainder would be taken for the next request.
    ssize_t r = req->con->fill(vxHttpRequestTimeoutMs(), 64 * 1024);
    if (r <= 0) {
        bodyBroken(req);
        return false;
    }
    return true;
}

// The framework's form reader: file parts into new files of the upload
// folder, fields into memory up to the form limit.
class PartsSink : public MultipartSink {
public:
    PartsSink(HTTPREQ* req, HttpParts* parts, std::string dir, size_t memLimit)
        : req_(req), parts_(parts), dir_(std::move(dir)), memLeft_(memLimit) {}
    ~PartsSink() override { fd_.reset(); }

    int error = 0;  // -44 a field too large, -17 a file not written

    // Each part is recorded first, so parts_->parts.back() is the current part for partData and
    // partEnd; a file part's value becomes its path on disk.
    bool partStart(HttpPart& part) override {
        parts_->parts.push_back(part);
        HttpPart& p = parts_->parts.back();
        if (!p.isFile) return true;
        // O_EXCL refuses an existing name, so a clash just draws a new random name; after eight
        // failed tries the part fails.
        for (int tries = 0; tries < 8 && !fd_; ++tries) {
            p.value = dir_ + "/up-" + hexRand(8);
            fd_.reset(os::openFile(p.value, O_WRONLY | O_CREAT | O_EXCL, 0600));
        }
        if (!fd_) {
            plog(1, "e,http,0x%x,filewrite,%s", vxHttpConTrack(req_), p.value.c_str());
            // The path is cleared so the HttpParts destructor, which unlinks only non-empty file
            // values, does not delete a file this request never created.
            p.value.clear();
            error = -17;
            return false;
        }
        return true;
    }
    bool partData(const char* data, size_t n) override {
        HttpPart& p = parts_->parts.back();
        // An open descriptor means the current part is a file; otherwise the bytes are a field's
        // value and count against memLeft_.
        if (fd_) {
            if (os::writeAll(fd_.get(), data, n)) return true;
            plog(1, "e,http,0x%x,filewrite,%s", vxHttpConTrack(req_), p.value.c_str());
            error = -17;
            return false;
        }
        // memLeft_ is shared by every field of the form: with a limit of 1000, a 600-byte field
        // leaves 400, so a following 500-byte field fails.
        if (n > memLeft_) {
            plog(1, "e,http,0x%x,multipart,toolarge", vxHttpConTrack(req_));
            error = -44;
            return false;
        }
        memLeft_ -= n;
        p.value.append(data, n);
        return true;
    }
    bool partEnd(bool) override {
        // Closing can report late write errors, so a file part that cannot be closed fails the
        // form.
        if (fd_ && !fd_.close()) {
            plog(1, "e,http,0x%x,filewrite,%s", vxHttpConTrack(req_), parts_->parts.back().value.c_str());
            error = -17;
            return false;
        }
        return true;
    }

private:
    HTTPREQ* req_;
    HttpParts* parts_;
    std::string dir_;
    size_t memLeft_;
    os::Fd fd_;
};

}  // namespace

// Reads at most n bytes and never past the body's end, so bytes of a following request stay
// unread; returns 0 once the body is done and -1 when the client fails.
int64_t vxHttpRead(HTTPREQ* req, void* buf, size_t n) {
    if (req->bodyLeft == 0 || n == 0) return 0;
    vxHttpSendContinue(req);
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, req->bodyLeft));
    ssize_t r = req->con->read(static_cast<char*>(buf), want, vxHttpRequestTimeoutMs());
    if (r <= 0) {
        bodyBroken(req);
        return -1;
    }
    req->bodyLeft -= static_cast<uint64_t>(r);
    return r;
}

// Returns the next body byte as 0..255, or -1 at the end of the body or on failure.
int vxHttpGetChar(HTTPREQ* req) {
    if (!haveBuffered(req)) return -1;
    unsigned char c = static_cast<unsigned char>(req->con->data()[0]);
    req->con->consume(1);
    --req->bodyLeft;
    return c;
}

// Reads up to the next newline in the body, storing at most size-1 bytes and dropping a trailing
// CR: the body "ab\r\ncd" yields "ab" (2), then "cd" (2). Returns -1 only when no byte could be
// read.
int vxHttpGetHeaderLine(HTTPREQ* req, char* line, size_t size) {
    if (!size) return -1;
    size_t kept = 0;
    bool any = false;
    while (haveBuffered(req)) {
        any = true;
        // Capped by bodyLeft so the newline search never runs into buffered bytes of the next
        // request.
        size_t avail = static_cast<size_t>(std::min<uint64_t>(req->con->buffered(), req->bodyLeft));
        const char* d = req->con->data();
        const char* nl = static_cast<const char*>(std::memchr(d, '\n', avail));
        size_t take = nl ? static_cast<size_t>(nl - d) : avail;
        size_t room = size - 1 - kept;
        std::memcpy(line + kept, d, std::min(take, room));
        kept += std::min(take, room);
        // The newline is consumed but not stored; bytes beyond room are consumed too and lost.
        size_t used = nl ? take + 1 : take;
        req->con->consume(used);
        req->bodyLeft -= used;
        if (nl) break;
    }
    if (!any) return -1;
    if (kept && line[kept - 1] == '\r') --kept;
    line[kept] = 0;
    return static_cast<int>(kept);
}

int64_t vxWriteFromConToFile(HTTPREQ* req, int fd, uint64_t len) {
    std::unique_ptr<char[]> buf(new char[kPiece]);
    uint64_t copied = 0;
    while (copied < len) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, len - copied));
        int64_t r = vxHttpRead(req, buf.get(), piece);
        // The end of the body or a client failure stops the copy short of len.
        if (r <= 0) break;
        if (!os::writeAll(fd, buf.get(), static_cast<size_t>(r))) {
            int err = errno;
            plog(1, "e,http,0x%x,filewrite,%s,%s", vxHttpConTrack(req), fdPath(fd).c_str(), std::strerror(err));
            break;
        }
        copied += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(copied);
}

int64_t vxWriteFromConToFile(HTTPREQ* req, FILE* fp, uint64_t len) {
    // stdio may hold buffered data and a position ahead of the descriptor, so both are
    // synchronised before writing through the raw descriptor.
    fflush(fp);
    off_t pos = ftello(fp);
    int fd = fileno(fp);
    if (pos >= 0) ::lseek(fd, pos, SEEK_SET);
    int64_t n = vxWriteFromConToFile(req, fd, len);
    fseeko(fp, 0, SEEK_CUR);  // let stdio learn the new position
    return n;
}

bool vxHttpReadBody(HTTPREQ* req) {
    if (!req->bodyLeft) return true;
    // A body over the form limit is refused before any of it is read.
    uint64_t limit = vxHttpCfg().maxFormSize->u32();
    if (req->bodyLeft > limit) {
        // Not read: the client learns why and the connection ends.
        req->flags &= ~VXREQ_KEEPALIVE;
        vxHttpSendStatus(req, 413);
        return false;
    }
    // The whole body goes into memory; each vxHttpRead lowers bodyLeft until it reaches zero.
    req->body.resize(static_cast<size_t>(req->bodyLeft));
    size_t got = 0;
    while (req->bodyLeft) {
        int64_t r = vxHttpRead(req, req->body.data() + got, req->body.size() - got);
        if (r <= 0) return false;  // cut short: nothing to answer to
        got += static_cast<size_t>(r);
    }
    // A url-encoded form becomes parameters and its raw body is dropped; other types keep
    // req->body.
    if (req->reqContentType == "application/x-www-form-urlencoded") {
        vxHttpParseParams(req);
        plParseQuery(req->params, req->body);
        req->body.clear();
    }
    return true;
}

bool vxHttpDrainBody(HTTPREQ* req) {
    if (!req->bodyLeft) return true;
    // Large bodies are not read just to discard them, and a client still waiting for 100 Continue
    // may never send its body; false means the body stays unread.
    if (req->bodyLeft > kMaxDrain || (req->expectContinue && !req->continueSent)) return false;
    char buf[8192];
    while (req->bodyLeft) {
        if (vxHttpRead(req, buf, sizeof buf) <= 0) return false;
    }
    return true;
}

// ---- Multipart ---------------------------------------------------------------------------------

HttpParts::~HttpParts() {
    for (const auto& p : parts)
        if (p.isFile && !p.value.empty()) ::unlink(p.value.c_str());
}

const HttpPart* HttpParts::find(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

int httpHandleMParts(HTTPREQ* req, HttpParts* parts) {
    // -3 covers a wrong type, a missing boundary, a stop without a sink error and malformed input;
    // -17 covers an upload folder that cannot be made.
    if (req->reqContentType != httpConstContentMultipartFormData || req->boundary.empty()) return -3;
    std::string dir = vxUploadDir();
    if (pFileType(dir) != PFT_DIR && !vxMkdirs(dir)) {
        plog(1, "e,http,0x%x,uploaddir,%s", vxHttpConTrack(req), dir.c_str());
        return -17;
    }
    // Fields share the same form limit that vxHttpReadBody applies to a whole body.
    PartsSink sink(req, parts, dir, vxHttpCfg().maxFormSize->u32());
    MultipartScanner scan(req->boundary, &sink);
    MultipartScanner::Status st = httpScanMParts(req, &scan);
    // kStopped means a sink callback returned false; sink.error tells why.
    if (st == MultipartScanner::kStopped) {
        bodyBroken(req);
        return sink.error ? sink.error : -3;
    }
    if (st == MultipartScanner::kMalformed) {
        plog(1, "e,http,0x%x,malformed,multipart,%s", vxHttpConTrack(req), scan.why());
        bodyBroken(req);
        return -3;
    }
    return 0;
}

MultipartScanner::Status httpScanMParts(HTTPREQ* req, MultipartScanner* scan) {
    MultipartScanner::Status st = MultipartScanner::kMore;
    std::unique_ptr<char[]> buf(new char[kPiece]);
    while (st == MultipartScanner::kMore) {
        int64_t r = vxHttpRead(req, buf.get(), kPiece);
        // At the end of the body, or on a read failure, finish() lets the scanner decide between a
        // complete and a malformed form.
        st = r > 0 ? scan->feed(buf.get(), static_cast<size_t>(r)) : scan->finish();
    }
    // The epilogue after the last boundary is read and dropped.
    if (st == MultipartScanner::kDone)
        while (req->bodyLeft)
            if (vxHttpRead(req, buf.get(), kPiece) <= 0) break;
    return st;
}
