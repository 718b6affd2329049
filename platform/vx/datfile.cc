/*
 * Writes and reads key="value" lines, cutting text only at UTF-8 character boundaries. datValue
 * encodes one character at a time with percentEncode and stops before the piece that would pass
 * maxEncoded. datLine wraps that value in its key and quotes. readDatText splits text on '\n' and
 * keeps only lines whose key is letters, digits or '_' and whose value is quoted, decoding the
 * value.
 */
#include "datfile.h"

#include "percent.h"

namespace {
// Bytes of the UTF-8 character that starts with b (1 for a stray byte).
size_t charLen(unsigned char b) {
    // Lead bytes 0xf0-0xf7 start four-byte sequences, 0xe0-0xef three, 0xc0-0xdf two; continuation
    // bytes and 0xf8 and above count as one.
    if (b >= 0xf0 && b < 0xf8) return 4;
    if (b >= 0xe0) return b < 0xf0 ? 3 : 1;
    if (b >= 0xc0) return 2;
    return 1;
}

bool validKey(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}
}  // namespace

std::string utf8Cut(std::string_view text, size_t maxBytes) {
    size_t at = 0;
    while (at < text.size()) {
        size_t n = charLen(static_cast<unsigned char>(text[at]));
        // A sequence cut off at the end of text counts only its remaining bytes, so the loop
        // always advances. Example: utf8Cut("aé", 2) takes 'a' (at 1), then 'é' needs 2 bytes, 1+2
        // > 2, so the result is "a".
        if (at + n > text.size()) n = text.size() - at;
        if (at + n > maxBytes) break;
        at += n;
    }
    return std::string(text.substr(0, at));
}

std::string datValue(std::string_view text, size_t maxEncoded) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t n = charLen(static_cast<unsigned char>(text[at]));
        if (at + n > text.size()) n = text.size() - at;
        std::string piece = vx::percentEncode(text.substr(at, n));
        // npos means no limit; a multi-byte character is encoded as one piece, so it is kept or
        // dropped whole.
        if (maxEncoded != std::string::npos && out.size() + piece.size() > maxEncoded) break;
        out += piece;
        at += n;
    }
    return out;
}

std::string datLine(std::string_view key, std::string_view text, size_t maxEncoded) {
    std::string line(key);
    line += "=\"";
    line += datValue(text, maxEncoded);
    line += "\"\n";
    return line;
}

std::map<std::string, std::string> readDatText(std::string_view text) {
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find('=');
        // eq + 3 demands room for both quotes: key="" has exactly that size and decodes to "",
        // while key=" is skipped.
        if (eq != std::string_view::npos && line.size() >= eq + 3 && line[eq + 1] == '"' && line.back() == '"' &&
            validKey(line.substr(0, eq)))
            out.emplace(std::string(line.substr(0, eq)), vx::percentDecode(line.substr(eq + 2, line.size() - eq - 3)));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}
