// Cache record keys as a volume database from elsewhere may hold them, and
// file names against the group they name. Input: the key, a NUL, a file name.
#include <cstdint>
#include <string>
#include <string_view>

#include "tc_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t nul = in.find('\0');
    const std::string_view key = in.substr(0, nul);
    const std::string_view name = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    TcKey k;
    if (!parseTcKey(key, &k)) return 0;
    // A key that passes names a row and a tag that cannot leave the row's folder.
    if (k.row == 0 || k.tag.empty() || k.tag.find('/') != std::string::npos || k.tag.find("..") != std::string::npos)
        __builtin_trap();
    const std::string stem = "2a-" + k.tag;
    if (inTcGroup(name, stem)) {
        if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) __builtin_trap();
        const char next = name[stem.size()];
        if (next != '-' && next != '.') __builtin_trap();
    }
    // A longer tag that merely begins like this one is another group.
    if (inTcGroup(stem + "1-1.ts", stem)) __builtin_trap();
    return 0;
}
