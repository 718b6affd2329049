/*
 * Parses a registration server reply strictly as one JSON object, taking the integer "s" and the
 * strings "i" and "t" and passing over every other member without storing it. Reader holds the
 * text and a cursor; each method skips leading white space where it reads a token, consumes one
 * value, and returns false at the first malformed byte, leaving the cursor where it stopped.
 * vxReadServiceAnswer reads the object member by member, and skipValue recurses into nested
 * objects and arrays with a depth count.
 */
#include "svc_answer.h"

#include <cstdlib>

#include "hex_digit.h"

namespace {

// Bound on nesting for skipValue, which keeps recursion limited on hostile input: top-level member
// values start at depth 1, so a value at depth 17 fails the whole reply.
constexpr int kMaxDepth = 16;

struct Reader {
    std::string_view in;
    // Byte offset of the next unread character; it may equal in.size(), where peek returns '\0'
    // instead of reading past the end.
    size_t at = 0;

    bool end() const { return at >= in.size(); }
    char peek() const { return end() ? '\0' : in[at]; }
    void blanks() {
        while (!end() && (in[at] == ' ' || in[at] == '\t' || in[at] == '\n' || in[at] == '\r')) ++at;
    }
    bool take(char c) {
        blanks();
        if (peek() != c) return false;
        ++at;
        return true;
    }
    // A string; escapes other than those of ASCII characters become '?'
    // (nothing read here needs them).
    bool string(std::string* out) {
        if (!take('"')) return false;
        out->clear();
        while (!end()) {
            char c = in[at++];
            if (c == '"') return true;
            // JSON strings may not hold raw control characters, so a literal newline or tab inside
            // quotes ends the parse with false.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (end()) return false;
            char e = in[at++];
            switch (e) {
            case '"': case '\\': case '/': out->push_back(e); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                if (in.size() - at < 4) return false;
                int v = 0;
                for (int k = 0; k < 4; ++k) {
                    int d = vx::hexDigitValue(in[at++]);
                    if (d < 0) return false;
                    v = v * 16 + d;
                }
                out->push_back(v < 0x80 ? static_cast<char>(v) : '?');
                break;
            }
            default: return false;
            }
        }
        // The input ended before the closing quote.
        return false;
    }
    // A number; *integer tells whether it had neither fraction nor exponent.
    bool number(std::string_view* text, bool* integer) {
        blanks();
        size_t from = at;
        if (peek() == '-') ++at;
        auto digits = [&] {
            size_t d = at;
            while (!end() && in[at] >= '0' && in[at] <= '9') ++at;
            return at > d;
        };
        // At least one digit must follow an optional '-'; "+5" and "-" fail, while leading zeros
        // such as "007" pass.
        if (!digits()) return false;
        *integer = true;
        if (peek() == '.') {
            ++at;
            if (!digits()) return false;
            *integer = false;
        }
        // Both "2.5" and "1e3" set integer to false, so an "s" of 1e3 is refused even though it is
        // whole.
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-') ++at;
            if (!digits()) return false;
            *integer = false;
        }
        *text = in.substr(from, at - from);
        return true;
    }
    bool word(std::string_view w) {
        blanks();
        // The cursor never passes in.size(), so substr here cannot throw; a remainder shorter than
        // w simply compares unequal.
        if (in.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }
    bool skipValue(int depth) {
        if (depth > kMaxDepth) return false;
        blanks();
        char c = peek();
        if (c == '"') {
            std::string ignored;
            return string(&ignored);
        }
        if (c == '{') {
            ++at;
            // An empty object or array is accepted at once; otherwise members are read while a ','
            // follows, so a trailing comma as in [1,] fails in the next skipValue.
            if (take('}')) return true;
            do {
                std::string key;
                if (!string(&key) || !take(':') || !skipValue(depth + 1)) return false;
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at;
            if (take(']')) return true;
            do {
                if (!skipValue(depth + 1)) return false;
            } while (take(','));
            return take(']');
        }
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        std::string_view text;
        bool integer;
        return number(&text, &integer);
    }
};

}  // namespace

bool vxReadServiceAnswer(std::string_view body, VXServiceAnswer* out) {
    *out = VXServiceAnswer{};
    Reader r{body};
    if (!r.take('{')) return false;
    bool hasStatus = false;
    if (!r.take('}')) {
        do {
            std::string key;
            if (!r.string(&key) || !r.take(':')) return false;
            r.blanks();
            if (key == "s") {
                std::string_view text;
                bool integer = false;
                // The status must be a plain integer of at most 12 characters, e.g.
                // "-99999999999", which fits int64_t, so strtoll cannot overflow; a repeated "s"
                // overwrites the earlier value.
                if (!r.number(&text, &integer) || !integer || text.size() > 12) return false;
                out->s = std::strtoll(std::string(text).c_str(), nullptr, 10);
                hasStatus = true;
            } else if ((key == "i" || key == "t") && r.peek() == '"') {
                if (!r.string(key == "i" ? &out->i : &out->t)) return false;
            } else if (!r.skipValue(1)) {
                return false;
            }
        } while (r.take(','));
        if (!r.take('}')) return false;
    }
    r.blanks();
    // No "s" at all, or anything but white space after the closing brace, makes the reply invalid.
    return hasStatus && r.end();
}
