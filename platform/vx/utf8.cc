#include "utf8.h"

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

}  // namespace vx
