// Text clients and view statements hand the music and photo views: date
// macros of a filter, group expressions, and joined list elements, on
// arbitrary bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "view_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // Text without "@" passes through as it is; a rewrite never loses the
    // text around a macro.
    std::string expanded = expandDateMacros(text);
    if (text.find('@') == std::string_view::npos && expanded != text) __builtin_trap();
    // Each rewrite replaces its macro by a longer text.
    if (expanded.size() < text.size()) __builtin_trap();

    // An accepted expression holds only names and one pair of brackets.
    if (validGroupExpression(text)) {
        if (text.size() > 8) __builtin_trap();
        for (char c : text)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '(' || c == ')')) __builtin_trap();
    }

    // Elements: parsed values are finite, ids are well formed, pieces never
    // exceed their limit.
    forEachListPiece(text, ',', 127, [](std::string_view piece) {
        if (piece.size() > 127) __builtin_trap();
        VideoElement e;
        for (size_t count : {1u, 2u, 4u}) {
            if (!parseVideoElement(piece, count, &e)) continue;
            if (e.values.size() != count) __builtin_trap();
            for (double v : e.values)
                if (!(cappedDuration(v) <= 36000)) __builtin_trap();
            std::string id = fileItemId(e.vol, e.row, e.ext);
            if (id.compare(0, 2, ".f") != 0 || id.find('x') == std::string::npos) __builtin_trap();
        }
    });
    std::string_view cut = cutUtf8(text, 255);
    if (cut.size() > 255 || (cut.size() < text.size() && cut.size() + 4 < std::min<size_t>(text.size(), 255)))
        __builtin_trap();
    return 0;
}
