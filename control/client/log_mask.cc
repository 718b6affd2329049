/*
 * Rewrites URLs and cookie strings for the log so that chosen values show as "***" while names,
 * order and separators stay. MaskedUrl walks the query pair by pair. MaskedCookies walks the
 * ";"-separated parts, keeps the standard cookie attributes and masks every other value.
 * CookiePair cuts one Set-Cookie value down to its first pair.
 */
#include "log_mask.h"

namespace ctl {

std::string MaskedUrl(const std::string& url) {
    size_t q = url.find('?');
    if (q == std::string::npos) return url;
    std::string out = url.substr(0, q + 1);
    // The social sign-in's handle fetches the account's digest from /jrq
    // while it lives: a secret there, unlike /ja's challenge.
    bool handleIsSecret = q >= 4 && url.compare(q - 4, 4, "/jrq") == 0;
    size_t at = q + 1;
    // "<=" lets a trailing "&" yield a final empty pair, so "/a?x=1&" keeps its "&". For example,
    // "/jrq?t=abc&i=1" becomes "/jrq?t=***&i=1", and a bare "c" with no "=" is kept.
    while (at <= url.size()) {
        size_t amp = url.find('&', at);
        std::string pair = url.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        bool secret = name == "c" || name == "p" || name == "k" || (handleIsSecret && name == "t");
        if (eq != std::string::npos && secret) pair = name + "=***";
        out += pair;
        if (amp == std::string::npos) break;
        out += '&';
        at = amp + 1;
    }
    return out;
}

namespace {

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Takes the name by value so lowering its case leaves the caller's text alone; "Max-Age" matches
// "max-age".
bool isCookieAttribute(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* a : {"path", "domain", "expires", "max-age", "samesite", "secure", "httponly", "partitioned"})
        if (name == a) return true;
    return false;
}

}  // namespace

std::string MaskedCookies(const std::string& cookies) {
    std::string out;
    size_t at = 0;
    while (at <= cookies.size()) {
        size_t semi = cookies.find(';', at);
        std::string part = trimmed(cookies.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        size_t eq = part.find('=');
        std::string name = trimmed(part.substr(0, eq));
        if (eq != std::string::npos && !isCookieAttribute(name)) part = name + "=***";
        // Parts that trim to nothing are dropped and the rest are rejoined with "; ": "a=1;;
        // Path=/ ;Secure" becomes "a=***; Path=/; Secure".
        if (!part.empty()) out += (out.empty() ? "" : "; ") + part;
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return out;
}

// "sid=abc; Path=/" gives "sid=abc"; with no ";" the whole value is returned, trimmed.
std::string CookiePair(const std::string& setCookie) { return trimmed(setCookie.substr(0, setCookie.find(';'))); }

}  // namespace ctl
