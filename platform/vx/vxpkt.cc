/*
 * Makes VXPKT buffers, appends raw and formatted text to them, and holds the framework's
 * printf-style formatter. appendFormatV walks the format itself and copies literal runs. It
 * rebuilds each standard conversion as a spec for snprintf through appendOne, and handles %J, %Q
 * and %W with the escapers here and percentEncodeTo. mpPutStrFmt, vx::format and their V forms all
 * go through appendFormatV, so every caller gets the same conversions.
 */
#include "vxpkt.h"

#include <cstdint>
#include <cstdio>

#include "percent.h"

VXPKTPtr newVXPKT(size_t reserve) {
    auto mp = std::make_unique<VXPKT>();
    if (reserve) mp->data.reserve(reserve);
    return mp;
}

int mpPutStrFmtV(VXPKT* mp, const char* fmt, va_list ap) {
    size_t before = mp->data.size();
    vx::appendFormatV(mp->data, fmt, ap);
    // The count is taken as the growth of data, so it includes escaped output that no snprintf
    // call reports.
    return static_cast<int>(mp->data.size() - before);
}

int mpPutStrFmt(VXPKT* mp, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = mpPutStrFmtV(mp, fmt, ap);
    va_end(ap);
    return n;
}

void mpPutUChar(VXPKT* mp, unsigned char c) { mp->data += static_cast<char>(c); }

void mpPutStr(VXPKT* mp, std::string_view text) { mp->data.append(text); }

namespace vx {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
static size_t utf8SequenceLength(std::string_view s, size_t i) {
    unsigned char c = s[i];
    size_t n;
    uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and bytes from 0xF5 up
    // would pass U+10FFFF, so they all reach the invalid branch.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid and is never read past.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // Example: E2 82 AC decodes to 0x20AC with n 3 and is kept. E0 80 80 gives 0 (overlong) and ED
    // A0 80 gives 0xD800 (a surrogate), and both are refused.
    return n;
}

void appendJsonString(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        // Only whole valid sequences are copied as they are; a bad lead or continuation byte is
        // escaped by itself and the scan goes on at the next byte.
        size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            // A byte that is not UTF-8: keep it readable as its Latin-1 code
            // point so the reply stays valid JSON and nothing is dropped.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    out += '"';
}

void appendSqlText(std::string& out, std::string_view text) {
    for (char c : text) {
        // Example: O'Brien becomes O''Brien.
        if (c == '\'') out += '\'';
        out += c;
    }
}

// Formats one standard conversion through snprintf.
template <typename T>
static void appendOne(std::string& out, const std::string& spec, T value) {
    char small[128];
    // snprintf returns the length the whole result needs, so a result of 128 bytes or more falls
    // through to a second call sized to fit.
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, n);
        return;
    }
    size_t at = out.size();
    // The extra byte gives snprintf room for its terminating NUL inside the string; the resize
    // after the call trims it off.
    out.resize(at + n + 1);
    std::snprintf(&out[at], n + 1, spec.c_str(), value);
    out.resize(at + n);
}

void appendFormatV(std::string& out, const char* fmt, va_list ap) {
    // Each literal run up to the next '%' is copied in one append.
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            const char* q = p;
            while (*q && *q != '%') ++q;
            out.append(p, q - p);
            p = q;
            continue;
        }
        const char* start = p++;
        // %% writes one percent sign and takes no argument.
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Flags, width and precision are kept as written; '*' takes an int.
        std::string spec = "%";
        while (*p && std::string_view("-+ #0").find(*p) != std::string_view::npos) spec += *p++;
        // A '*' width is read from the arguments here and written into spec as digits, so snprintf
        // never sees a '*' and arguments are taken in the format's order.
        if (*p == '*') {
            spec += std::to_string(va_arg(ap, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                spec += std::to_string(va_arg(ap, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec += *p++;
            }
        }
        // The length modifier only decides how the argument is fetched; integer specs passed on
        // always end in ll.
        enum { kInt, kLong, kLongLong, kSize, kShort, kChar, kWide64 } len = kInt;
        if (*p == 'L') {
            len = kWide64;
            ++p;
        } else if (*p == 'l') {
            ++p;
            len = kLong;
            if (*p == 'l') {
                len = kLongLong;
                ++p;
            }
        } else if (*p == 'z') {
            len = kSize;
            ++p;
        } else if (*p == 'h') {
            ++p;
            len = kShort;
            if (*p == 'h') {
                len = kChar;
                ++p;
            }
        }
        char conv = *p;
        // A format that ends inside a conversion writes the rest, from its '%' on, as plain text.
        if (!conv) {
            out.append(start);
            break;
        }
        ++p;
        switch (conv) {
            case 'd':
            case 'i': {
                long long v;
                if (len == kWide64 || len == kLongLong) v = va_arg(ap, long long);
                else if (len == kLong) v = va_arg(ap, long);
                else if (len == kSize) v = va_arg(ap, ssize_t);
                else v = va_arg(ap, int);
                // h and hh values arrive as int and are narrowed here: %hhd of 300 prints 44.
                if (len == kShort) v = static_cast<short>(v);
                if (len == kChar) v = static_cast<signed char>(v);
                appendOne(out, spec + "lld", v);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                unsigned long long v;
                if (len == kWide64 || len == kLongLong) v = va_arg(ap, unsigned long long);
                else if (len == kLong) v = va_arg(ap, unsigned long);
                else if (len == kSize) v = va_arg(ap, size_t);
                else v = va_arg(ap, unsigned int);
                if (len == kShort) v = static_cast<unsigned short>(v);
                if (len == kChar) v = static_cast<unsigned char>(v);
                // Example: %08lx becomes %08llx, with the value widened to unsigned long long.
                appendOne(out, spec + "ll" + conv, v);
                break;
            }
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'e':
            case 'E':
            case 'a':
            case 'A':
                appendOne(out, spec + conv, va_arg(ap, double));
                break;
            case 'c':
                appendOne(out, spec + 'c', va_arg(ap, int));
                break;
            case 'p':
                appendOne(out, spec + 'p', va_arg(ap, void*));
                break;
            case 's': {
                const char* s = va_arg(ap, const char*);
                // With no flags, width or precision, the string is appended directly, so no
                // snprintf call and no buffer size limit it.
                if (spec == "%") out += s ? s : "(null)";
                else appendOne(out, spec + 's', s ? s : "(null)");
                break;
            }
            case 'J': {
                const char* s = va_arg(ap, const char*);
                // A null %J prints the bare word null rather than a quoted string.
                if (s) appendJsonString(out, s);
                else out += "null";
                break;
            }
            case 'Q': {
                const char* s = va_arg(ap, const char*);
                if (s) appendSqlText(out, s);
                break;
            }
            case 'W': {
                const char* s = va_arg(ap, const char*);
                if (s) percentEncodeTo(out, s);
                break;
            }
            default:
                // Unknown conversion: write it as it stands, consume nothing.
                out.append(start, p - start);
                break;
        }
    }
}

std::string formatV(const char* fmt, va_list ap) {
    std::string out;
    appendFormatV(out, fmt, ap);
    return out;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The va_list is started and ended here around the single formatV call.
    std::string out = formatV(fmt, ap);
    va_end(ap);
    return out;
}

}  // namespace vx
