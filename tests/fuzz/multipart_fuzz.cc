// Multipart bodies from clients, on arbitrary bytes: the streaming scanner
// and its part header parser. The body goes in whole, then in pieces chosen
// by the input itself; the events must be the same, and no part may get
// more data than the body held.
#include <algorithm>
#include <cstdint>
#include <string>

#include "multipart.h"

namespace {

struct Recorder : MultipartSink {
    std::string log;
    size_t data = 0;
    bool partStart(HttpPart& p) override {
        log += "[" + p.name + "|" + p.sentFileName + "|" + p.fileName + "]";
        // The safe name never holds a separator or names a parent.
        if (p.fileName.find_first_of("/\\") != std::string::npos || p.fileName == "..") __builtin_trap();
        return true;
    }
    bool partData(const char* p, size_t n) override {
        if (n == 0) __builtin_trap();
        data += n;
        log.append(p, n);
        return true;
    }
    bool partEnd(bool whole) override {
        log += whole ? "{end}" : "{cut}";
        return true;
    }
};

std::string run(const std::string& body, size_t step) {
    Recorder r;
    MultipartScanner s("--b0", &r);
    for (size_t at = 0; at < body.size(); at += step) s.feed(body.data() + at, std::min(step, body.size() - at));
    MultipartScanner::Status st = s.finish();
    if (r.data > body.size()) __builtin_trap();
    return r.log + "#" + std::to_string(st) + (st == MultipartScanner::kMalformed ? s.why() : "") +
           (s.closedWithoutLineBreak() ? "short" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The bytes as one part header line too.
    HttpPart part;
    std::string line(reinterpret_cast<const char*>(data), size);
    if (vxHttpParseMPartsHeader(line.c_str(), &part) == 0 && part.isFile &&
        part.fileName.find_first_of("/\\") != std::string::npos)
        __builtin_trap();
    size_t step = 1 + data[0] % 13;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string whole = run(body, body.size() + 1);
    if (run(body, step) != whole) __builtin_trap();
    if (run(body, 1) != whole) __builtin_trap();
    return 0;
}
