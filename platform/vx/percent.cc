/*
 * Converts text to and from percent-encoding. percentEncodeTo appends to a caller's string, and
 * percentEncode wraps it with a fresh buffer. percentDecode walks its input once and copies any
 * byte it cannot decode as it stands.
 */
#include "percent.h"

#include "hex_digit.h"

namespace vx {

static bool keepsItself(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == '~';
}

void percentEncodeTo(std::string& out, std::string_view in, bool lowerHex) {
    const char* hex = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    for (unsigned char c : in) {
        if (keepsItself(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // Each other byte becomes three characters, high nibble first: a byte of 0x2F gives
            // "%2F", or "%2f" with lowerHex.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

std::string percentEncode(std::string_view in, bool lowerHex) {
    std::string out;
    // Room for a quarter more than the input; a longer result grows the string as usual.
    out.reserve(in.size() + in.size() / 4);
    percentEncodeTo(out, in, lowerHex);
    return out;
}

std::string percentDecode(std::string_view in, bool plusIsSpace) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && hexDigitValue(in[i + 1]) >= 0 && hexDigitValue(in[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(in[i + 1]) * 16 + hexDigitValue(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vx
