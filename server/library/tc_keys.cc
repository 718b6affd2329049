/*
 * Validates cache keys taken from volume databases and matches derived file names against a
 * group's stem; deleteTFileGroup uses both before it removes any file.
 */
#include "tc_keys.h"

#include "hex_digit.h"

namespace {

constexpr size_t kMaxRowDigits = 64;

}  // namespace

bool parseTcKey(std::string_view key, TcKey* out) {
    const size_t dash = key.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > kMaxRowDigits) return false;
    uint64_t row = 0;
    for (char c : key.substr(0, dash)) {
        const int v = vx::hexDigitValue(c);
        // Leading zeros may fill up to 64 digits, but once the top four bits are in use another
        // digit would shift them out, so the check keeps the value within 64 bits.
        if (v < 0 || row >> 60) return false;  // not a digit, or past 64 bits
        row = row << 4 | static_cast<uint64_t>(v);
    }
    const std::string_view tag = key.substr(dash + 1);
    if (row == 0 || tag.empty() || tag.find('/') != std::string_view::npos ||
        tag.find("..") != std::string_view::npos || tag.find('\0') != std::string_view::npos)
        return false;
    out->row = row;
    out->tag = std::string(tag);
    return true;
}

bool inTcGroup(std::string_view name, std::string_view stem) {
    return name.size() > stem.size() && name.substr(0, stem.size()) == stem &&
           (name[stem.size()] == '-' || name[stem.size()] == '.');
}
