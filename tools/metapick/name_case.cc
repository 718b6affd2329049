/*
 * Tidies tag names and values for "key: value" lines. normaliseName cuts a name with vx::cutUtf8
 * to 127 bytes, then capitalises the first ASCII letter of each word. It lowercases listed small
 * words, except the first word and the word after the last separator. lineValue turns line breaks
 * and NUL into spaces and cuts the value to 4096 bytes. Only ASCII letters change case, and only a
 * word's first letter changes, so "iPHONE case" becomes "IPHONE Case".
 */
#include "name_case.h"

#include <array>

#include "utf8.h"

namespace metapick {
namespace {

constexpr size_t kMaxNameBytes = 127;
constexpr size_t kMaxValueBytes = 4096;

// Only ASCII letters change case: bytes of other scripts pass through.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A run of separators counts as one gap between words.
bool isSeparator(char c) { return c == ' ' || c == '.' || c == '-'; }

bool isSmallWord(std::string_view word) {
    static constexpr std::array<std::string_view, 9> kSmall = {
        "of", "and", "the", "at", "to", "on", "in", "for", "or"};
    for (std::string_view small : kSmall) {
        if (small.size() != word.size()) continue;
        bool same = true;
        // The word is lowercased before comparing, so "OF", "Of" and "of" all match.
        for (size_t i = 0; i < word.size() && same; ++i) same = toLower(word[i]) == small[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

std::string normaliseName(std::string_view name) {
    std::string out(name);
    vx::cutUtf8(out, kMaxNameBytes);
    if (out.empty()) return out;

    // The first word is always capitalised, even when it is a small word: "the end" becomes "The
    // End".
    out[0] = toUpper(out[0]);
    size_t wordStart = 0;
    bool firstWord = true;
    size_t i = 0;
    while (i < out.size()) {
        if (!isSeparator(out[i])) {
            ++i;
            continue;
        }
        // The word [wordStart, i) is complete and another one may follow, so
        // it is not the last word.
        if (!firstWord && isSmallWord(std::string_view(out).substr(wordStart, i - wordStart)))
            out[wordStart] = toLower(out[wordStart]);
        // Words only go through the small-word check when a separator follows them. In "state of",
        // "of" is never checked, so it becomes "State Of"; in "lord of the rings", the result is
        // "Lord of the Rings".
        firstWord = false;
        while (i < out.size() && isSeparator(out[i])) ++i;
        // The letter after a gap is capitalised before its word is checked; a small word is
        // lowered again at its own separator.
        if (i < out.size()) out[i] = toUpper(out[i]);
        wordStart = i;
    }
    return out;
}

std::string lineValue(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        // Each value must stay on one output line, and a NUL would end the text early for C-string
        // readers.
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    }
    // The cut happens after the replacement, so replacing bytes never changes the length that is
    // measured.
    vx::cutUtf8(out, kMaxValueBytes);
    return out;
}

}  // namespace metapick
