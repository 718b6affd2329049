/*
 * Holds the string rules of the HLS commands: clamping request numbers into range, building
 * client-profile tags, parsing the names a request carries, and rewriting segweaver's playlist
 * lines into request URLs. Parsing accepts only exact shapes: digits followed by a fixed suffix.
 * Rewriting goes line by line and leaves every line without the expected prefix unchanged.
 */
#include "hls_text.h"

#include <cstdlib>
#include <cstring>

// Example: profile 3, avTx 1, lang 2 gives "312"; profile 0 drops both profile and lang, giving
// just "1".
std::string clientProfileTag(int profile, int avTx, int lang) {
    if (profile == 0) return std::to_string(avTx);
    std::string tag = std::to_string(profile) + std::to_string(avTx);
    if (lang > 0) tag += std::to_string(lang);
    return tag;
}

int clampProfile(int profile) { return profile < 0 ? 0 : profile > 6 ? 6 : profile; }
int clampAvTx(int avTx) { return avTx < 0 ? 0 : avTx > 2 ? 2 : avTx; }
int clampLang(int lang) { return lang >= 1 && lang <= 4 ? lang : 0; }
// Anything at or below 56, including zero or negative input, becomes 56.
int clampAudioKbps(int kbps) { return kbps <= 56 ? 56 : kbps > 320 ? 320 : kbps; }

namespace {

// Digits from *pos as a positive number that fits an int; moves pos on.
bool number(const std::string& s, size_t* pos, int* out) {
    size_t start = *pos;
    long long v = 0;
    while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9' && *pos - start < 9) v = v * 10 + (s[(*pos)++] - '0');
    if (*pos == start || (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') || v <= 0) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool parseVariantName(const std::string& b, int* kbps) {
    size_t pos = 0;
    return number(b, &pos, kbps) && b.compare(pos, std::string::npos, "k.m3u8") == 0;
}

bool parseSegmentName(const std::string& b, int* kbps, int* chunk) {
    size_t pos = 0;
    // Example: "300k-12.ts" reads 300, checks the two characters "k-", then reads 12 and requires
    // ".ts" to end the text exactly.
    if (!number(b, &pos, kbps) || b.compare(pos, 2, "k-") != 0) return false;
    pos += 2;
    return number(b, &pos, chunk) && b.compare(pos, std::string::npos, ".ts") == 0;
}

namespace {

// Calls fn(line) for each line of text (without its line end) and joins
// the results with "\n".
template <class Fn>
std::string mapLines(const std::string& text, Fn fn) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A trailing CR is dropped, so CRLF input comes out with LF line ends only. Every output
        // line, the last included, ends in "\n"; empty text gives empty output.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += fn(line);
        out += '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string afterPrefix(const std::string& line, const std::string& prefix, bool* matched) {
    *matched = line.compare(0, prefix.size(), prefix) == 0;
    return *matched ? line.substr(prefix.size()) : line;
}

}  // namespace

std::string rewriteGroupPlaylist(const std::string& text, const std::string& variantLinePrefix,
                                 const std::string& id) {
    return mapLines(text, [&](const std::string& line) {
        bool m;
        std::string rest = afterPrefix(line, variantLinePrefix, &m);
        return m ? "m3u8?f=" + id + "&b=" + rest : line;
    });
}

std::string rewriteVariantPlaylist(const std::string& text, const std::string& id) {
    return mapLines(text, [&](const std::string& line) {
        bool m;
        std::string rest = afterPrefix(line, "tt-", &m);
        return m ? "ts?f=" + id + "&b=" + rest : line;
    });
}

std::string rewriteChunkPlaylist(const std::string& text, const std::string& request) {
    return mapLines(text, [&](const std::string& line) {
        bool m;
        std::string rest = afterPrefix(line, "tt-123k-", &m);
        // atoi reads the leading digits, so "12.ts" gives 12.
        return m ? request + std::to_string(std::atoi(rest.c_str())) : line;
    });
}
