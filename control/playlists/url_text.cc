/*
 * Rewrites numeric XML character references in playlist text as percent-escaped UTF-8, leaving
 * every other byte, and any reference that does not parse, unchanged.
 */
#include "url_text.h"

#include <cstdint>

#include "hex_digit.h"

namespace ctl {

namespace {

void appendPercentUtf8(std::string& out, uint32_t cp) {
    unsigned char b[4];
    int n;
    // This is the UTF-8 layout: code point 0xE9 becomes bytes C3 A9 and is written "%c3%a9" with
    // lowercase hex.
    if (cp < 0x80) b[0] = static_cast<unsigned char>(cp), n = 1;
    else if (cp < 0x800) b[0] = 0xC0 | (cp >> 6), b[1] = 0x80 | (cp & 0x3F), n = 2;
    else if (cp < 0x10000) b[0] = 0xE0 | (cp >> 12), b[1] = 0x80 | ((cp >> 6) & 0x3F), b[2] = 0x80 | (cp & 0x3F), n = 3;
    else
        b[0] = 0xF0 | (cp >> 18), b[1] = 0x80 | ((cp >> 12) & 0x3F), b[2] = 0x80 | ((cp >> 6) & 0x3F),
        b[3] = 0x80 | (cp & 0x3F), n = 4;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < n; ++i) {
        out += '%';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
}

}  // namespace

std::string CharacterReferencesToPercent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 2 < s.size() && s[i + 1] == '#') {
            size_t j = i + 2;
            const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            uint32_t cp = 0;
            size_t digits = 0;
            // At most eight digits are read, so cp cannot overflow 32 bits. A longer run leaves a
            // digit where ';' is required, and the reference is copied as is.
            while (j < s.size() && digits < 8 && (hex ? vx::hexDigitValue(s[j]) >= 0 : (s[j] >= '0' && s[j] <= '9'))) {
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? vx::hexDigitValue(s[j]) : s[j] - '0');
                ++j;
                ++digits;
            }
            // Zero, values above 0x10FFFF and surrogates are refused: "&#x26;" becomes "%26",
            // while "&#0;" stays literal and scanning resumes after the '&'.
            if (digits && j < s.size() && s[j] == ';' && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                appendPercentUtf8(out, cp);
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace ctl
