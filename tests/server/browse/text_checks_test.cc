// The checks of outside text: notUTF8 positions and the word filter of
// search expressions.
#include <gtest/gtest.h>

#include <string>

#include "client_sql.h"
#include "text_checks.h"

namespace {

TEST(NotUTF8, PositionOfTheFirstByteThatBreaksTheRule) {
    struct Case {
        std::string text;
        size_t position;
    } cases[] = {
        {"", 0},
        {"plain ascii", 0},
        {std::string("a\0b", 3), 0},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 0},
        {"\x80", 1},                  // continuation byte where a character begins
        {"ab\xBF", 3},
        {"\xF5\x80\x80\x80", 1},      // no lead byte above 0xF4
        {"\xFF", 1},
        {"x\xC3\x41", 3},             // continuation due, ASCII found
        {"\xE2\xC3\xA9", 2},          // continuation due, a lead byte found
        {"\xC3", 2},                  // ends inside a character: length + 1
        {"ab\xF0\x9F\x98", 6},
        {"\xE2\x82", 3},
        {"\xC0\x80", 0},              // overlong forms pass
        {"\xED\xA0\x80", 0},          // and surrogates
    };
    for (const auto& c : cases) EXPECT_EQ(notUTF8(c.text.data(), c.text.size()), c.position) << c.text;
    // Only `length` bytes are read: a cut in the middle of a character counts.
    EXPECT_EQ(notUTF8("caf\xC3\xA9", 4), 5u);
}

TEST(ListablePath, ControlCharactersAndBrokenUtf8AreRefused) {
    EXPECT_TRUE(listablePath("music/Caf\xC3\xA9 \"Ol\xC3\xA9\" l'\xC3\xA9t\xC3\xA9.mp3"));
    EXPECT_TRUE(listablePath("rock + roll 100% & more.mp3"));
    EXPECT_TRUE(listablePath(""));
    for (const char* bad : {"a\nb.mp3", "tab\there", "del\x7F", "latin1 \xE9t\xE9.mp3", "cut \xE2\x82"})
        EXPECT_FALSE(listablePath(bad)) << bad;
}

TEST(ValidSearchSpec, WordPairsAnywhereAreRefused) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {nullptr, false},
        {"", true},
        {"c='a' and p2 like '%blues%'", true},
        {"c='a' and f1(f)='#'", true},
        {"name from the selection", false},  // "from" with "select"
        {"FROM x DeLeTe", false},
        {"p3 like 'from here%'", true},      // "from" alone
        {"p1='into' and p2='replace'", false},
        {"p1='insert' or p2 like 'into%'", false},
        {"p1='drop' and p2='tables'", false},
        {"p1='alter table'", false},
        {"p1='create' and p2='table'", false},
        {"p7='table'", true},
        {"p1='update' and p2='set'", false},
        {"p1='upset'", true},                // "set" without "update"
        {"p1='update'", true},
    };
    for (const auto& c : cases) EXPECT_EQ(validSearchSpec(c.text), c.valid) << (c.text ? c.text : "(null)");
}

}  // namespace
