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

}  // namespace
