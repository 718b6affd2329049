/*
 * Checks whether text from files and tags can be listed as it stands: a scan of UTF-8 lead and
 * continuation bytes, and a path test that also bans control characters.
 */
#include "text_checks.h"

size_t notUTF8(const char* text, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = s[i];
        size_t follow;
        if (b < 0x80) follow = 0;
        else if (b >= 0xC0 && b <= 0xDF) follow = 1;
        else if (b >= 0xE0 && b <= 0xEF) follow = 2;
        else if (b >= 0xF0 && b <= 0xF4) follow = 3;
        else return i + 1;
        for (size_t k = 1; k <= follow; ++k) {
            // For "a\xC3" of length 2, the lead byte wants one byte past the end, so the result is
            // 3.
            if (i + k >= length) return length + 1;
            if ((s[i + k] & 0xC0) != 0x80) return i + k + 1;
        }
        i += follow + 1;
    }
    return 0;
}

bool listablePath(std::string_view path) {
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    return notUTF8(path.data(), path.size()) == 0;
}
