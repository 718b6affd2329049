// M3U files on arbitrary bytes: every path that comes out is absolute and
// normalised, in both character-set modes. The first byte picks the mode.
#include <cstdint>
#include <string>
#include <string_view>

#include "m3u.h"

namespace {

void checkPath(const std::string& p) {
    if (p.empty() || p[0] != '/') __builtin_trap();
    if (p.find("//") != std::string::npos || p.find("/./") != std::string::npos ||
        p.find("/../") != std::string::npos || p.find('\\') != std::string::npos)
        __builtin_trap();
    if (p.size() > 1 && p.back() == '/') __builtin_trap();
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    ctl::M3uOptions o;
    o.folder = "/lists/sub";
    o.utf8 = data[0] & 1;
    o.codePage = data[0] & 2 ? "CP1251" : "CP1252";
    for (const ctl::M3uPlaylist& p : ctl::ParseM3u(input, o))
        for (const std::string& path : p.paths) checkPath(path);
    return 0;
}
