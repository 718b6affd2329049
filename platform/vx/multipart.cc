/*
 * Parses multipart/form-data incrementally. MultipartScanner keeps the bytes it has not used in
 * buf_ and walks a state machine from the preamble through each part's boundary, header lines and
 * body to the closing boundary. Header lines go through vxHttpParseMPartsHeader into the current
 * HttpPart, and the sink then receives partStart, blocks of partData and partEnd. feed may be
 * called with pieces of any size, then finish once. After any status other than kMore, both return
 * that status unchanged.
 */
#include "multipart.h"

#include <cctype>
#include <string_view>

#include "percent.h"

namespace {

constexpr size_t kMaxPartHeader = 8 * 1024;

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    // The leading trim drops only spaces and tabs; the trailing trim also drops CR and LF.
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// The last path component of a client's file name; "" when it names no file.
std::string safeFileName(const std::string& name) {
    // Both separators count, so "C:\d\a.jpg" and "../a.jpg" both give "a.jpg"; ".", ".." or a name
    // holding NUL gives "".
    size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == ".." || base.find('\0') != std::string::npos) return "";
    return base;
}

// RFC 5987 "UTF-8''caf%C3%A9.jpg": the percent-decoded text after "''".
bool decodeExtValue(const std::string& v, std::string* out) {
    // The charset and language before "''" are not checked; a value without "''" is refused.
    size_t q = v.find("''");
    if (q == std::string::npos) return false;
    *out = vx::percentDecode(std::string_view(v).substr(q + 2), false);
    return true;
}

}  // namespace

int vxHttpParseMPartsHeader(const char* lineIn, HttpPart* part) {
    std::string_view line(lineIn);
    size_t colon = line.find(':');
    // A line with no colon, or with nothing before it, is refused.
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
    std::string fileNameStar, fileName;
    bool haveFileName = false;
    // i points at the ";" before each parameter; a parameter without "=" ends the scan.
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
                // E.g. a quoted C:\d\x.txt keeps its backslashes, while \" yields a quote
                // character.
                v += value[j];
            }
            if (j >= value.size()) return -1;  // unterminated quote
            ++j;
            i = value.find(';', j);
        } else {
            i = value.find(';', j);
            // Unquoted values run to the next ";" and are trimmed.
            v = trim(std::string_view(value).substr(j, i == std::string::npos ? std::string::npos : i - j));
        }
        if (key == "name") {
            part->name = v;
        } else if (key == "filename") {
            haveFileName = true;
            fileName = v;
        } else if (key == "filename*") {
            if (decodeExtValue(v, &fileNameStar)) haveFileName = true;
        }
    }
    if (haveFileName) {
        part->isFile = true;
        // filename* wins over filename when it decoded to something. fileName is the last path
        // component, which may be "" even though isFile is set.
        part->sentFileName = fileNameStar.empty() ? fileName : fileNameStar;
        part->fileName = safeFileName(part->sentFileName);
    }
    return 0;
}

MultipartScanner::MultipartScanner(std::string boundary, MultipartSink* sink)
    : delim_("\r\n" + boundary), sink_(sink) {
    // The body is read as if it began with a line break, so that a first
    // boundary at its very start looks like every other.
    buf_ = "\r\n";
}

MultipartScanner::Status MultipartScanner::fail(const char* why) {
    why_ = why;
    return status_ = kMalformed;
}

MultipartScanner::Status MultipartScanner::feed(const char* p, size_t n) {
    if (status_ != kMore) return status_;
    buf_.append(p, n);
    return step();
}

// Uses what the window holds; stops when it needs more.
MultipartScanner::Status MultipartScanner::step() {
    // at counts the bytes consumed in this call; keep erases them from buf_ before returning, so
    // buf_ holds only unread bytes between calls.
    size_t at = 0;
    auto keep = [&]() {
        buf_.erase(0, at);
        return status_;
    };
    for (;;) {
        std::string_view win(buf_.data() + at, buf_.size() - at);
        switch (state_) {
            case kPreamble: {
                size_t pos = win.find(delim_);
                if (pos == std::string_view::npos) {
                    // Keeps the last delim_.size()-1 bytes, which may begin a boundary; e.g. with
                    // a 10-byte delimiter, a 100-byte window drops 91 bytes.
                    if (win.size() >= delim_.size()) at += win.size() - (delim_.size() - 1);
                    return keep();
                }
                at += pos + delim_.size();
                state_ = kAfterBoundary;
                break;
            }
            case kAfterBoundary:
                if (win.size() < 2) return keep();
                // "--" right after a boundary closes the form, while CRLF starts a new part with a
                // fresh HttpPart; anything else is malformed.
                if (win.substr(0, 2) == "--") {
                    at += 2;
                    state_ = kAfterClose;
                    break;
                }
                if (win.substr(0, 2) != "\r\n") return fail("nonl");
                at += 2;
                part_ = HttpPart();
                state_ = kHeaders;
                break;
            case kHeaders: {
                size_t nl = win.find("\r\n");
                // A header line is held until its CRLF arrives; once more than 8 KB wait without
                // one, the form is malformed.
                if (nl == std::string_view::npos || nl > kMaxPartHeader) {
                    if (win.size() > kMaxPartHeader) return fail("header");
                    return keep();
                }
                std::string line(win.substr(0, nl));
                at += nl + 2;
                // An empty line ends the headers and starts the body.
                if (!line.empty()) {
                    if (vxHttpParseMPartsHeader(line.c_str(), &part_) != 0) return fail("partheader");
                    break;
                }
                state_ = kBody;
                if (!sink_->partStart(part_)) return status_ = kStopped;
                break;
            }
            case kBody: {
                size_t pos = win.find(delim_);
                if (pos == std::string_view::npos) {
                    // Hold back what may be the start of a boundary.
                    size_t safe = win.size() >= delim_.size() ? win.size() - (delim_.size() - 1) : 0;
                    if (safe && !sink_->partData(win.data(), safe)) return status_ = kStopped;
                    at += safe;
                    return keep();
                }
                // Data before the boundary goes out, and the CRLF that begins delim_ is consumed
                // with the boundary, so it never reaches the part.
                if (pos && !sink_->partData(win.data(), pos)) return status_ = kStopped;
                at += pos + delim_.size();
                state_ = kAfterBoundary;
                if (!sink_->partEnd(true)) return status_ = kStopped;
                break;
            }
            // Two more bytes must arrive after the closing "--" before the form counts as done.
            case kAfterClose:
                if (win.size() < 2) return keep();
                // What follows the line break is an epilogue, dropped.
                buf_.clear();
                return status_ = kDone;
        }
    }
}

MultipartScanner::Status MultipartScanner::finish() {
    if (status_ != kMore) return status_;
    switch (state_) {
        case kPreamble: return fail("noboundary");
        case kAfterBoundary: return fail("eof,1");
        case kHeaders: return fail("eof");
        case kBody:
            // The sink hears that the part ended short before the scan is marked malformed.
            if (!sink_->partEnd(false)) return status_ = kStopped;
            return fail("eof");
        case kAfterClose:
            // Fewer than two bytes followed the closing "--"; every part had already ended whole.
            closedShort_ = true;
            return status_ = kDone;
    }
    return status_;
}
