// Request bodies: reads bounded by Content-Length, forms, and multipart forms
// streamed to disk.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "http_con.h"
#include "http_internal.h"
#include "log.h"
#include "strlist.h"

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kMaxDrain = 256 * 1024;
constexpr size_t kMaxPartHeader = 8 * 1024;

void bodyBroken(HTTPREQ* req) {
    // The rest of the body is lost: this connection cannot carry another request.
    req->flags &= ~VXREQ_KEEPALIVE;
}

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes sure at least one body byte is in the connection's buffer; false at
// the end of the body or when the client went away.
bool haveBuffered(HTTPREQ* req) {
    if (!req->bodyLeft) return false;
    if (req->con->buffered()) return true;
    vxHttpSendContinue(req);
    ssize_t r = req->con->fill(vxHttpRequestTimeoutMs(), 64 * 1024);
    if (r <= 0) {
        bodyBroken(req);
        return false;
    }
    return true;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// The last path component of a client's file name; "" when it names no file.
std::string safeFileName(const std::string& name) {
    size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == ".." || base.find('\0') != std::string::npos) return "";
    return base;
}

// A part body goes to a file or into memory.
struct PartSink {
    int fd = -1;
    HttpPart* part = nullptr;
    size_t* memLeft = nullptr;
    bool tooLarge = false;
    bool failed = false;

    bool put(const char* p, size_t n) {
        if (!n) return true;
        if (fd >= 0) {
            if (!writeAll(fd, p, n)) failed = true;
            return !failed;
        }
        if (n > *memLeft) {
            tooLarge = true;
            return false;
        }
        *memLeft -= n;
        part->value.append(p, n);
        return true;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~PartSink() { close(); }
};

}  // namespace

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

int vxHttpGetChar(HTTPREQ* req) {
    if (!haveBuffered(req)) return -1;
    unsigned char c = static_cast<unsigned char>(req->con->data()[0]);
    req->con->consume(1);
    --req->bodyLeft;
    return c;
}

int vxHttpGetHeaderLine(HTTPREQ* req, char* line, size_t size) {
    if (!size) return -1;
    size_t kept = 0;
    bool any = false;
    while (haveBuffered(req)) {
        any = true;
        size_t avail = static_cast<size_t>(std::min<uint64_t>(req->con->buffered(), req->bodyLeft));
        const char* d = req->con->data();
        const char* nl = static_cast<const char*>(std::memchr(d, '\n', avail));
        size_t take = nl ? static_cast<size_t>(nl - d) : avail;
        size_t room = size - 1 - kept;
        std::memcpy(line + kept, d, std::min(take, room));
        kept += std::min(take, room);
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
        if (r <= 0) break;
        if (!writeAll(fd, buf.get(), static_cast<size_t>(r))) {
            plog(1, "e,http,0x%x,filewrite,%d", vxHttpConTrack(req), errno);
            break;
        }
        copied += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(copied);
}

int64_t vxWriteFromConToFile(HTTPREQ* req, FILE* fp, uint64_t len) {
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
    uint64_t limit = vxHttpCfg().maxFormSize->u32();
    if (req->bodyLeft > limit) {
        // Not read: the client learns why and the connection ends.
        req->flags &= ~VXREQ_KEEPALIVE;
        vxHttpSendStatus(req, 413);
        return false;
    }
    req->body.resize(static_cast<size_t>(req->bodyLeft));
    size_t got = 0;
    while (req->bodyLeft) {
        int64_t r = vxHttpRead(req, req->body.data() + got, req->body.size() - got);
        if (r <= 0) return false;  // cut short: nothing to answer to
        got += static_cast<size_t>(r);
    }
    if (req->reqContentType == "application/x-www-form-urlencoded") {
        vxHttpParseParams(req);
        plParseQuery(req->params, req->body);
        req->body.clear();
    }
    return true;
}

bool vxHttpDrainBody(HTTPREQ* req) {
    if (!req->bodyLeft) return true;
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

int vxHttpParseMPartsHeader(const char* lineIn, HttpPart* part) {
    std::string_view line(lineIn);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return -1;
    std::string name = lowerAscii(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "content-type") {
        part->contentType = value;
        return 0;
    }
    if (name != "content-disposition") return 0;  // other part headers carry nothing we use
    // form-data; name="a"; filename="b"
    size_t i = value.find(';');
    std::string kind = lowerAscii(trim(std::string_view(value).substr(0, i)));
    if (kind != "form-data" && kind != "file" && kind != "attachment") return -1;
    std::string fileNameStar;
    bool haveFileName = false;
    std::string fileName;
    while (i != std::string::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        size_t eq = value.find('=', i);
        if (eq == std::string::npos) break;
        std::string key = lowerAscii(trim(std::string_view(value).substr(i, eq - i)));
        std::string v;
        size_t j = eq + 1;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                // Browsers leave backslashes in Windows paths as they are:
                // only \" and \\ are escapes.
                if (value[j] == '\\' && j + 1 < value.size() && (value[j + 1] == '"' || value[j + 1] == '\\')) ++j;
                v += value[j];
            }
            if (j >= value.size()) return -1;  // unterminated quote
            ++j;
            i = value.find(';', j);
        } else {
            i = value.find(';', j);
            v = trim(std::string_view(value).substr(j, i == std::string::npos ? std::string::npos : i - j));
        }
        if (key == "name") {
            part->name = v;
        } else if (key == "filename") {
            haveFileName = true;
            fileName = v;
        } else if (key == "filename*") {
            // UTF-8''percent-encoded
            size_t q = v.find("''");
            if (q != std::string::npos) {
                std::string enc = v.substr(q + 2), dec;
                for (size_t k = 0; k < enc.size(); ++k) {
                    if (enc[k] == '%' && k + 2 < enc.size() && std::isxdigit(static_cast<unsigned char>(enc[k + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(enc[k + 2]))) {
                        dec += static_cast<char>(std::stoi(enc.substr(k + 1, 2), nullptr, 16));
                        k += 2;
                    } else {
                        dec += enc[k];
                    }
                }
                fileNameStar = dec;
                haveFileName = true;
            }
        }
    }
    if (haveFileName) {
        part->isFile = true;
        part->fileName = safeFileName(fileNameStar.empty() ? fileName : fileNameStar);
    }
    return 0;
}

int httpHandleMParts(HTTPREQ* req, HttpParts* parts) {
    if (req->reqContentType != httpConstContentMultipartFormData || req->boundary.empty()) return -3;
    std::string dir = vxUploadDir();
    if (pFileType(dir) != PFT_DIR && !vxMkdirs(dir)) {
        plog(1, "e,http,0x%x,uploaddir,%s", vxHttpConTrack(req), dir.c_str());
        return -17;
    }
    const std::string delim = "\r\n" + req->boundary;
    size_t memLeft = vxHttpCfg().maxFormSize->u32();
    // The window: bytes [at, buf.size()) are not used yet. The body is read as
    // if it began with "\r\n", so the first boundary looks like the others.
    std::string buf = "\r\n";
    size_t at = 0;
    auto more = [&]() {
        if (at > 0 && at >= buf.size() / 2) {
            buf.erase(0, at);
            at = 0;
        }
        size_t old = buf.size();
        buf.resize(old + kPiece);
        int64_t r = vxHttpRead(req, buf.data() + old, kPiece);
        buf.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
        return r > 0;
    };
    auto need = [&](size_t n) {
        while (buf.size() - at < n)
            if (!more()) return false;
        return true;
    };
    auto malformed = [&](const char* why) {
        plog(1, "e,http,0x%x,malformed,multipart,%s", vxHttpConTrack(req), why);
        return -3;
    };

    // Preamble: up to the first boundary.
    for (;;) {
        size_t pos = std::string_view(buf).find(delim, at);
        if (pos != std::string::npos) {
            at = pos + delim.size();
            break;
        }
        if (buf.size() - at >= delim.size()) at = buf.size() - (delim.size() - 1);
        if (!more()) return malformed("noboundary");
    }
    for (;;) {
        // After a boundary: "--" ends the form, "\r\n" starts a part.
        if (!need(2)) return malformed("eof");
        if (buf.compare(at, 2, "--") == 0) break;
        if (buf.compare(at, 2, "\r\n") != 0) return malformed("nonl");
        at += 2;
        // Part headers, up to an empty line.
        HttpPart part;
        for (;;) {
            size_t nl;
            while ((nl = buf.find("\r\n", at)) == std::string::npos) {
                if (buf.size() - at > kMaxPartHeader) return malformed("header");
                if (!more()) return malformed("eof");
            }
            if (nl - at > kMaxPartHeader) return malformed("header");
            std::string line = buf.substr(at, nl - at);
            at = nl + 2;
            if (line.empty()) break;
            if (vxHttpParseMPartsHeader(line.c_str(), &part) != 0) return malformed("partheader");
        }
        parts->parts.push_back(std::move(part));
        HttpPart& p = parts->parts.back();
        PartSink sink;
        sink.part = &p;
        sink.memLeft = &memLeft;
        if (p.isFile) {
            for (int tries = 0; tries < 8 && sink.fd < 0; ++tries) {
                p.value = dir + "/up-" + hexRand(8);
                sink.fd = ::open(p.value.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            }
            if (sink.fd < 0) {
                plog(1, "e,http,0x%x,filewrite,%s", vxHttpConTrack(req), p.value.c_str());
                p.value.clear();
                return -17;
            }
        }
        // The body, up to the next boundary; the bytes that may begin a
        // boundary stay in the window until more arrive.
        for (;;) {
            size_t pos = std::string_view(buf).find(delim, at);
            if (pos != std::string::npos) {
                if (!sink.put(buf.data() + at, pos - at)) break;
                at = pos + delim.size();
                break;
            }
            size_t safe = buf.size() - at >= delim.size() ? buf.size() - at - (delim.size() - 1) : 0;
            if (!sink.put(buf.data() + at, safe)) break;
            at += safe;
            if (!more()) return malformed("eof");
        }
        if (sink.tooLarge) {
            plog(1, "e,http,0x%x,multipart,toolarge", vxHttpConTrack(req));
            bodyBroken(req);
            return -44;
        }
        if (sink.failed) {
            plog(1, "e,http,0x%x,filewrite,%s", vxHttpConTrack(req), p.value.c_str());
            bodyBroken(req);
            return -17;
        }
    }
    // The epilogue after the last boundary is read and dropped.
    char drop[4096];
    while (req->bodyLeft)
        if (vxHttpRead(req, drop, sizeof drop) <= 0) break;
    return 0;
}
