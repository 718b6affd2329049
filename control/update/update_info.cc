/*
 * Checks the update description's fields and compares dotted versions. ParseUpdateInfo fills a
 * local UpdateInfo and writes *info only after every check passes, so a refused description leaves
 * *info untouched.
 */
#include "update_info.h"

#include <cctype>
#include <climits>
#include <json/value.h>

#include "json_reply.h"

namespace ctl {

bool IsPlainFileName(const std::string& name) {
    // Names such as "-rf.deb" or "a..b.deb" are refused.
    if (name.empty() || name[0] == '.' || name[0] == '-' || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool ParseUpdateInfo(const std::string& text, UpdateInfo* info, std::string* why) {
    Json::Value v;
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    // ParseJson: nesting too deep is a refusal, not a thrown exception.
    if (!ParseJson(text, &v) || !v.isObject())
        return fail("not a JSON object");
    UpdateInfo out;
    const Json::Value& version = v["version"];
    out.version = version.isString() ? version.asString() : "0.0.0.0";
    if (!v["filename"].isString() || !v["url"].isString()) return fail("no filename or url");
    out.filename = v["filename"].asString();
    out.url = v["url"].asString();
    if (!IsPlainFileName(out.filename)) return fail("filename is not a plain file name: " + out.filename);
    // At least 5 characters means something precedes ".deb"; the suffix test is case-sensitive, so
    // ".DEB" is refused.
    if (out.filename.size() < 5 || out.filename.compare(out.filename.size() - 4, 4, ".deb") != 0)
        return fail("filename is no .deb package: " + out.filename);
    std::string scheme = out.url.substr(0, 8);
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https://" || out.url.size() == 8) return fail("url is not HTTPS: " + out.url);
    for (unsigned char c : out.url)
        if (c <= 0x20 || c == 0x7f) return fail("url holds a blank or control character");
    const Json::Value& size = v["filesize"];
    if (!size.isIntegral() || !size.isUInt64() || size.asUInt64() == 0) return fail("no filesize");
    out.filesize = size.asUInt64();
    *info = std::move(out);
    return true;
}

Version ParseVersion(const std::string& text) {
    Version v{0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') break;
            ++at;
        }
        // As %d: blanks, a sign, then digits.
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        bool neg = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) neg = text[at++] == '-';
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) break;
        long long n = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Digits past INT_MAX stop adding and the value is clamped: "99999999999.1" gives
            // 2147483647.1.0.0.
            if (n < INT_MAX) n = n * 10 + (text[at] - '0');
            ++at;
        }
        if (n > INT_MAX) n = INT_MAX;
        v[i] = neg ? -n : n;
    }
    return v;
}

bool IsNewerVersion(const std::string& offered, const std::string& own) {
    return ParseVersion(own) < ParseVersion(offered);
}

}  // namespace ctl
