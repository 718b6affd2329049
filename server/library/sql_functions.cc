#include "sql_functions.h"

#include <cstdint>
#include <locale.h>
#include <optional>
#include <sqlite3.h>
#include <wctype.h>

#include "bparse.h"

namespace {

// Case and letter rules come from C.UTF-8 rather than the process locale,
// which is often plain "C" and knows no letter beyond ASCII.
locale_t unicodeLocale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool isLetter(char32_t cp) {
    if (locale_t loc = unicodeLocale()) return iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

char32_t toUpper(char32_t cp) {
    if (locale_t loc = unicodeLocale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
    return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
}

// One character at the start of s: its length in bytes and, when it is valid
// UTF-8, its code point. An invalid byte counts as a character of its own.
struct Char {
    size_t len;
    std::optional<char32_t> cp;
};

Char firstChar(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return {1, c};
    size_t n;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07, min = 0x10000;
    else return {1, std::nullopt};
    if (s.size() < n) return {1, std::nullopt};
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return {1, std::nullopt};
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {1, std::nullopt};
    return {n, cp};
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Sort keys file accented Latin letters under their base letter ("É" with
// "E"): the key is compared byte by byte, and "É" as itself would sort after
// the "~" that marks names beginning with a digit or a sign. Covers
// U+00C0..U+017F; "*" marks a sign, "?" a letter written as two (below).
constexpr std::string_view kLatinBase =
    "AAAAAA?CEEEEIIIIDNOOOOO*OUUUUY??"  // U+00C0
    "AAAAAA?CEEEEIIIIDNOOOOO*OUUUUY?Y"  // U+00E0
    "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGG"  // U+0100
    "GGGGHHHHIIIIIIIIII??JJKKKLLLLLLL"  // U+0120
    "LLLNNNNNNNNNOOOOOO??RRRRRRSSSSSS"  // U+0140
    "SSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";  // U+0160

std::string_view latinBase(char32_t cp) {
    if (cp < 0xC0 || cp > 0x17F) return {};
    char b = kLatinBase[cp - 0xC0];
    if (b == '*') return {};
    if (b != '?') return kLatinBase.substr(cp - 0xC0, 1);
    switch (cp) {
        case 0xC6: case 0xE6: return "AE";
        case 0xDE: case 0xFE: return "TH";
        case 0xDF: return "SS";
        case 0x132: case 0x133: return "IJ";
        case 0x152: case 0x153: return "OE";
        default: return {};
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool startsWithNoCase(std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

std::string_view fileNamePart(std::string_view x) {
    size_t slash = x.rfind('/');
    return slash == std::string_view::npos ? x : x.substr(slash + 1);
}

// The argument as text, or nothing when it is not text.
std::optional<std::string_view> textArg(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p) return std::nullopt;
    return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
}

void resultText(sqlite3_context* ctx, std::string_view s) {
    // An empty view may have no data pointer, which SQLite would take for NULL.
    sqlite3_result_text(ctx, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

uint32_t nthNumber(std::string_view x, int n) {
    BPARSE bp;
    bpGetInits(&bp, x, 0, " \txX");
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        if (!bpNextUInt(&bp, &v)) return 0;
    return v;
}

constexpr std::string_view kSeveralArtists[] = {" with ",    " With ",  " featuring ", " Featuring ",
                                                " Feat. ",   " feat. ", "/",           ";"};

using Arg = std::optional<std::string_view>;

void sqlDn(sqlite3_context* ctx, Arg text) {
    if (!text) return;
    std::string_view head = text->substr(0, 4095);
    size_t slash = head.rfind('/');
    resultText(ctx, slash == std::string_view::npos ? std::string_view() : head.substr(0, slash));
}

void sqlFn(sqlite3_context* ctx, Arg text) {
    if (text) resultText(ctx, fileNamePart(*text));
}

void sqlF1(sqlite3_context* ctx, Arg text) {
    resultText(ctx, vxIndexLetter(text ? fileNamePart(*text) : std::string_view()));
}

void sqlA1(sqlite3_context* ctx, Arg text) { resultText(ctx, vxIndexLetter(text.value_or(""))); }

void sqlS1(sqlite3_context* ctx, Arg text) {
    resultText(ctx, vxIndexLetter(text ? vxStripArticle(*text) : std::string_view()));
}

void sqlSn(sqlite3_context* ctx, Arg text) {
    resultText(ctx, text ? vxStripArticle(*text) : std::string_view());
}

void sqlAo(sqlite3_context* ctx, Arg text) { resultText(ctx, vxSortKey(text.value_or(""))); }

void sqlIw(sqlite3_context* ctx, Arg text) { sqlite3_result_int64(ctx, text ? nthNumber(*text, 1) : 0); }

void sqlIh(sqlite3_context* ctx, Arg text) { sqlite3_result_int64(ctx, text ? nthNumber(*text, 2) : 0); }

void sqlSa(sqlite3_context* ctx, Arg text) {
    int single = 0;
    if (text) {
        single = 1;
        for (std::string_view s : kSeveralArtists)
            if (text->find(s) != std::string_view::npos) single = 0;
    }
    sqlite3_result_int(ctx, single);
}

// SQLite leaves the result NULL when none is set, which is what a call with
// the wrong number of arguments gets.
template <void (*F)(sqlite3_context*, Arg)>
void oneArg(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc == 1) F(ctx, textArg(argv[0]));
}

struct SqlFunction {
    const char* name;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

constexpr SqlFunction kFunctions[] = {
    {"dn", oneArg<sqlDn>}, {"fn", oneArg<sqlFn>}, {"f1", oneArg<sqlF1>}, {"a1", oneArg<sqlA1>},
    {"s1", oneArg<sqlS1>}, {"sn", oneArg<sqlSn>}, {"ao", oneArg<sqlAo>}, {"iw", oneArg<sqlIw>},
    {"ih", oneArg<sqlIh>}, {"sa", oneArg<sqlSa>},
};

}  // namespace

std::string_view vxStripArticle(std::string_view x) {
    size_t n;
    if (x.size() >= 2 && (x[0] == 'a' || x[0] == 'A') && isBlank(x[1])) n = 1;
    else if (x.size() >= 4 && startsWithNoCase(x, "the") && isBlank(x[3])) n = 3;
    else return x;
    while (n < x.size() && isBlank(x[n])) ++n;
    return n == x.size() ? x : x.substr(n);
}

std::string vxIndexLetter(std::string_view x) {
    if (x.empty()) return "#";
    Char c = firstChar(x);
    if (!c.cp || !isLetter(*c.cp)) return "#";
    std::string out;
    appendUtf8(out, toUpper(*c.cp));
    return out;
}

std::string vxSortKey(std::string_view x) {
    constexpr size_t kMaxChars = 255;
    if (x.empty()) return "~";
    std::string out;
    size_t chars = 0;
    Char first = firstChar(x);
    if (first.cp && *first.cp >= '0' && *first.cp <= '9') {
        out = "~";
        chars = 1;
    } else if (!first.cp || !isLetter(*first.cp)) {
        out = "~~";
        chars = 2;
    }
    for (size_t pos = 0; pos < x.size();) {
        Char c = firstChar(x.substr(pos));
        std::string piece;
        size_t n = 1;  // characters in piece
        if (!c.cp || !isLetter(*c.cp)) {
            piece = x.substr(pos, c.len);
        } else if (std::string_view base = latinBase(*c.cp); !base.empty()) {
            piece = base;
            n = base.size();
        } else {
            appendUtf8(piece, toUpper(*c.cp));
        }
        if (chars + n > kMaxChars) break;
        out += piece;
        chars += n;
        pos += c.len;
    }
    return out;
}

int vxAddSqliteExt(sqlite3* db) {
    if (!db) return SQLITE_MISUSE;
    for (const SqlFunction& f : kFunctions) {
        // -1: any argument count reaches the function, which answers NULL
        // unless it got exactly one, instead of failing the whole statement.
        int rc = sqlite3_create_function_v2(db, f.name, -1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            f.fn, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}
