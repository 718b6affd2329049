/*
 * Text helpers for the view and selection commands: expanding date macros in client filters and
 * checking group expressions against fi's column names and the server's per-value functions. They
 * also split separated lists, parse video elements into volume, row, numbers and extension, form
 * item identifiers and cut UTF-8 text at character boundaries. They read string_views, build new
 * strings and keep no state.
 */
#include "view_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kMaxMacroLength = 30;  // "@y." and the name, shorter than 31
// cappedDuration replaces any duration above this limit with kDurationOfImplausible.
constexpr double kLongestPlausibleDuration = 36000;
constexpr double kDurationOfImplausible = 1800;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* const kFiColumns[] = {
    "i",  "v",  "f",  "e",  "s",  "m",  "b",  "c",  "k",  "a",  "r",  "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8",
    "p9", "pa", "pb", "pc", "pd", "pe", "pf", "pg", "ph", "pi", "pj", "pk", "pl", "pm", "pn", "po", "pp", "j",
};
// The server's own SQL functions (sql_functions.h): each maps one value.
const char* const kGroupFunctions[] = {"dn", "fn", "f1", "a1", "s1", "sn", "ao", "iw", "ih", "sa"};

template <size_t N>
bool oneOf(std::string_view word, const char* const (&list)[N]) {
    for (const char* w : list)
        if (word == w) return true;
    return false;
}

// How many leading characters of date()'s text each macro kind keeps; 0 marks a character that
// starts no macro.
int macroLength(char kind) {
    switch (kind) {
        case 'y': return 4;
        case 'm': return 7;
        case 'd': return 11;
        default: return 0;
    }
}

}  // namespace

std::string expandDateMacros(std::string_view filter) {
    std::string out;
    out.reserve(filter.size());
    size_t k = 0;
    while (k < filter.size()) {
        if (filter[k] != '@') {
            out += filter[k++];
            continue;
        }
        // "@", kind, ".", a letter, then letters and digits.
        size_t start = k;
        int n = k + 1 < filter.size() ? macroLength(filter[k + 1]) : 0;
        // Anything short of the full "@kind.letter" shape is copied as text: for "@x.m" the "@" is
        // copied and scanning resumes at "x".
        if (!n || k + 3 >= filter.size() || filter[k + 2] != '.' || !isLetter(filter[k + 3])) {
            out += filter[k++];
            continue;
        }
        size_t end = k + 4;
        while (end < filter.size() && (isLetter(filter[end]) || isDigit(filter[end]))) ++end;
        // Macros longer than 30 characters are copied unchanged rather than expanded.
        if (end - start > kMaxMacroLength) {
            out.append(filter.substr(start, end - start));
            k = end;
            continue;
        }
        std::string_view column = filter.substr(k + 3, end - k - 3);
        // For example, "@y.m>2019" becomes substr(date(m,"unixepoch"),1,4)>2019.
        out += "substr(date(";
        out += column;
        out += ",\"unixepoch\"),1,";
        out += std::to_string(n);
        out += ')';
        k = end;  // the character that ended the name is copied next
    }
    return out;
}

bool validGroupExpression(std::string_view expr) {
    if (oneOf(expr, kFiColumns)) return true;
    size_t open = expr.find('(');
    // A call must be a known function around exactly one column name, with at least one character
    // between the brackets: "fn(f)" passes, while "fn()", "fn(f" and "fn(x)" do not.
    if (open == std::string_view::npos || expr.size() < open + 3 || expr.back() != ')') return false;
    return oneOf(expr.substr(0, open), kGroupFunctions) &&
           oneOf(expr.substr(open + 1, expr.size() - open - 2), kFiColumns);
}

void forEachListPiece(std::string_view list, char sep, size_t maxLength,
                      const std::function<void(std::string_view)>& fn) {
    for (;;) {
        size_t at = list.find(sep);
        std::string_view piece = list.substr(0, at);
        // Oversized pieces are skipped without notice. A list with no separator, or an empty list,
        // is a single piece.
        if (piece.size() <= maxLength) fn(piece);
        if (at == std::string_view::npos) return;
        list.remove_prefix(at + 1);
    }
}

bool parseVideoElement(std::string_view text, size_t count, VideoElement* out) {
    const char* p = text.data();
    const char* end = p + text.size();
    // Each number is followed by "x"; numbers are decimal (from_chars reads
    // no "0x" prefix, so "0x7000" is 0 then "7000").
    auto separator = [&]() {
        if (p == end || *p != 'x') return false;
        ++p;
        return true;
    };
    int64_t vol = 0;
    auto r = std::from_chars(p, end, vol);
    // The volume must fit in 32 bits and the row must not be negative.
    if (r.ec != std::errc() || vol < 0 || vol > UINT32_MAX) return false;
    p = r.ptr;
    if (!separator()) return false;
    r = std::from_chars(p, end, out->row);
    if (r.ec != std::errc() || out->row < 0) return false;
    p = r.ptr;
    out->vol = static_cast<uint32_t>(vol);
    out->values.clear();
    for (size_t n = 0; n < count; ++n) {
        if (!separator()) return false;
        double v = 0;
        auto d = std::from_chars(p, end, v, std::chars_format::general);
        if (d.ec != std::errc() || !std::isfinite(v)) return false;
        p = d.ptr;
        out->values.push_back(v);
    }
    // After the numbers, either the text ends (an empty extension) or an "x" comes before the
    // extension. With count 2, "2x10x4000x5x.mkv" gives volume 2, row 10, values 4000 and 5, and
    // ".mkv".
    if (p != end && !separator()) return false;
    out->ext.assign(p, end);
    return true;
}

double cappedDuration(double seconds) {
    return seconds > kLongestPlausibleDuration ? kDurationOfImplausible : seconds;
}

std::string fileItemId(uint32_t vol, int64_t row, std::string_view ext) {
    char buf[48];
    char* p = buf;
    *p++ = '.';
    *p++ = 'f';
    p = std::to_chars(p, buf + sizeof buf, vol, 16).ptr;
    *p++ = 'x';
    p = std::to_chars(p, buf + sizeof buf, static_cast<uint64_t>(row), 16).ptr;
    // Volume 2, row 10 and ".mkv" give ".f2xa.mkv"; the 48-byte buffer holds the longest prefix,
    // 27 bytes.
    std::string id(buf, p);
    id += ext;
    return id;
}

std::string_view cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t n = maxBytes;
    // Back over continuation bytes to the start of the character that the
    // cut would split; a character has at most three of them, so text that
    // is not UTF-8 still keeps nearly all its bytes.
    for (int k = 0; k < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++k) --n;
    return text.substr(0, n);
}
