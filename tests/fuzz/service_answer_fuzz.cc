// The registration server's replies as a home server reads them (jt, ja),
// on arbitrary bytes: whatever answers in its place, the reader ends, and
// what it took back out of an answer reads back the same when written again.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "svc_answer.h"

namespace {
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    VXServiceAnswer a;
    if (!vxReadServiceAnswer(body, &a)) return 0;
    if (body.find('{') == std::string_view::npos || body.find_last_of('}') == std::string_view::npos)
        __builtin_trap();
    std::string again = "{\"s\":" + std::to_string(a.s) + ",\"i\":" + quoted(a.i) + ",\"t\":" + quoted(a.t) + "}";
    VXServiceAnswer b;
    if (!vxReadServiceAnswer(again, &b) || b.s != a.s || b.i != a.i || b.t != a.t) __builtin_trap();
    return 0;
}
