#include <gtest/gtest.h>

#include <string>

#include "utf8.h"

namespace {

TEST(Utf8, CutsWithoutSplittingACharacter) {
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"ab" + e, 3, "ab"},
        {"ab" + e, 4, "ab" + e},
        {"a" + euro + "b", 3, "a"},
        {"a" + smile, 4, "a"},
        {"a" + smile + "b", 5, "a" + smile},
        // Not UTF-8 (Latin-1 bytes in the 0x80-0xBF range): cut where asked.
        {std::string(10, '\xA0'), 6, std::string(6, '\xA0')},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        vx::cutUtf8(text, c.max);
        EXPECT_EQ(text, c.expected) << c.text << " at " << c.max;
    }
}

TEST(Utf8, TellsWellFormedTextFromBrokenText) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"Aster Vale", true},
        {std::string("Z\xC3\xBC") + "rich \xE2\x82\xAC \xF0\x9F\x98\x80",
         true},                                // two, three and four bytes
        {"\xF4\x8F\xBF\xBF", true},            // U+10FFFF, the last
        {"caf\xE9", false},                    // Latin-1
        {std::string("\x80") + "abc", false},  // a continuation byte first
        {"\xC3", false},                       // cut short at the end
        {"\xE2\x82", false},
        {"\xE2\x82x", false},  // cut short inside
        {"\xC0\xAF", false},   // overlong '/'
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false},          // a surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {std::string("a\0b", 3), true},   // NUL is a character
    };
    for (const Case& c : cases)
        EXPECT_EQ(vx::validUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
