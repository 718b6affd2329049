/*
 * Turns mountinfo text into mount entries. The text is cut into lines and each line into
 * space-separated fields. The fields after the optional tags are found by the lone "-" separator,
 * and every field taken has its octal escapes decoded. readMountTable reads the file whole and
 * parses it.
 */
#include "mount_table.h"

#include <fstream>
#include <sstream>

namespace os {

namespace {

// The kernel writes space, tab, newline and backslash as \ and three octal digits.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Needs three octal digits after the backslash, the first 0 to 3 so the value fits a byte:
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash not followed that way is copied
        // as it is.
        if (s[i] == '\\' && s.size() - i > 3 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
            s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string_view> f = fields(line);
        // Fields 0 to 5 are fixed, so the search for "-" starts at index 6. A line without a
        // separator, or with fewer than two fields after it, fails the size check and is dropped.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < dash + 3) continue;
        MountEntry e;
        e.root = unescape(f[3]);
        e.mountPoint = unescape(f[4]);
        e.fsType = unescape(f[dash + 1]);
        e.source = unescape(f[dash + 2]);
        out.push_back(std::move(e));
    }
    return out;
}

std::string readMountTableText(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<MountEntry> readMountTable(const std::string& file) { return parseMountInfo(readMountTableText(file)); }

}  // namespace os
