/*
 * Reads JSON reply text through jsoncpp and pulls typed values out of it without throwing on a
 * wrong shape. ParseJson builds the tree. Member and Element walk it and return one shared null
 * value for anything absent or of the wrong kind, so lookups chain without checks. IntOf, IntOr
 * and TextOf then convert the leaf, and IntOr falls back to its default when IntOf cannot.
 */
#include "json_reply.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <json/reader.h>

namespace ctl {

namespace {
// The one null that Member and Element return by reference; being static, it outlives every
// caller's tree.
const Json::Value kNull;
}

bool ParseJson(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errs;
    *out = Json::Value();
    try {
        return r->parse(text.data(), text.data() + text.size(), out, &errs);
    } catch (const Json::Exception&) {
        // Nesting past the stack limit is thrown, not returned.
        *out = Json::Value();
        return false;
    }
}

bool IntOf(const Json::Value& v, int64_t* out) {
    if (v.isIntegral()) {
        if (v.isUInt64() && !v.isInt64()) return false;
        *out = v.asInt64();
        return true;
    }
    if (v.isDouble()) {
        double d = v.asDouble();
        // Doubles past 9e18 are refused so the cast stays inside int64's range (about 9.22e18):
        // 3.0 gives 3, while 3.5 fails.
        if (std::floor(d) != d || std::fabs(d) > 9e18) return false;
        *out = static_cast<int64_t>(d);
        return true;
    }
    if (v.isString()) {
        std::string s = v.asString();
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(s.c_str(), &end, 10);
        // strtoll skips leading blanks but *end refuses trailing ones: " 42" gives 42, "42 " and
        // "4x" fail, and an overflow sets errno, which also fails.
        if (s.empty() || *end || errno) return false;
        *out = n;
        return true;
    }
    return false;
}

int64_t IntOr(const Json::Value& v, int64_t fallback) {
    int64_t n;
    return IntOf(v, &n) ? n : fallback;
}

std::string TextOf(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isBool() || v.isNumeric()) return v.asString();
    return {};
}

const Json::Value& Member(const Json::Value& obj, const char* name) {
    if (!obj.isObject()) return kNull;
    const Json::Value* m = obj.find(name, name + std::char_traits<char>::length(name));
    return m ? *m : kNull;
}

const Json::Value& Element(const Json::Value& arr, unsigned i) {
    if (!arr.isArray() || i >= arr.size()) return kNull;
    return arr[i];
}

}  // namespace ctl
