/*
 * Rewrites request targets and share page paths for logging, so that secret values read as "*"
 * while the rest stays as sent.
 */
#include "mask.h"

#include <string_view>

#include "percent.h"

// Each name=value pair after the "?" is copied. A pair whose decoded name is in the list keeps its
// name as sent but gets "*" for its value; pairs with no "=" are kept whole. E.g. "/x?c=ab&d=1"
// with "c" gives "/x?c=*&d=1".
std::string vxMaskTarget(const std::string& target, const char* secrets) {
    size_t q = target.find('?');
    if (q == std::string::npos || !secrets || !*secrets) return target;
    auto secret = [&](std::string_view name) {
        std::string_view list = secrets;
        while (!list.empty()) {
            size_t comma = list.find(',');
            if (list.substr(0, comma) == name) return true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        return false;
    };
    std::string out = target.substr(0, q + 1);
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (true) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        size_t eq = pair.find('=');
        // Names are compared decoded, as the parameter parser reads them.
        if (eq != std::string_view::npos && secret(vx::percentDecode(pair.substr(0, eq)))) {
            out.append(pair.substr(0, eq + 1));
            out += '*';
        } else {
            out.append(pair);
        }
        if (amp == std::string_view::npos) break;
        out += '&';
        rest.remove_prefix(amp + 1);
    }
    return out;
}

std::string vxMaskSharePage(const std::string& page) {
    if (page.rfind(".s", 0) != 0) return page;
    size_t slash = page.find('/');
    if (slash == std::string::npos) return page;
    size_t end = page.find('/', slash + 1);
    return page.substr(0, slash + 1) + "*" + (end == std::string::npos ? "" : page.substr(end));
}
