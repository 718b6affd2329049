#include "utf8.h"

#include <cstdint>

namespace vx {

static bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view utf8Head(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // A continuation byte at the cut means its character began before it; a
    // character has at most three of them.
    size_t end = maxBytes;
    while (end > 0 && maxBytes - end < 3 && isContinuation(text[end])) --end;
    if (isContinuation(text[end])) end = maxBytes;
    return text.substr(0, end);
}

void cutUtf8(std::string& text, size_t maxBytes) { text.resize(utf8Head(text, maxBytes).size()); }

bool validUtf8(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Length, the lead byte's bits and the least code point of that length.
        size_t len;
        uint32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if (!isContinuation(text[i + k])) return false;
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace vx
