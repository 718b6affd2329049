// Share page paths and shared lists from clients: the input is a page path,
// then after the first newline a list. The parser takes only what it
// promises, and a list entry found is found again with its extension.
#include <cstdint>
#include <string>
#include <string_view>

#include "share_path.h"
#include "share_token.h"

static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// ".f<hex>x<hex>" and nothing else.
static bool isFileId(std::string_view s) {
    if (s.size() < 5 || s.substr(0, 2) != ".f") return false;
    size_t x = s.find('x', 2);
    if (x == std::string_view::npos || x == 2 || x + 1 == s.size()) return false;
    for (size_t k = 2; k < s.size(); ++k)
        if (k != x && !isHex(s[k])) return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    std::string_view path = input.substr(0, nl);
    std::string_view list = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

    SharePagePath p;
    if (parseSharePage(path, &p)) {
        if (p.id <= 0 || p.token.empty() || p.token.size() > kMaxTokenLength) __builtin_trap();
        if (p.token.find('/') != std::string_view::npos) __builtin_trap();
        if (!p.rest.empty() && path.substr(path.size() - p.rest.size()) != p.rest) __builtin_trap();
        // A file id as a listing writes it: found with or without an extension.
        if (isFileId(p.rest) && listHasEntry(list, p.rest) != listHasEntry(list, std::string(p.rest) + ".mp3"))
            __builtin_trap();
    }
    forEachListMember(list, [&](std::string_view e) {
        if (e.empty() || e.find_first_of(",&") != std::string_view::npos) __builtin_trap();
        return false;
    });
    return 0;
}
