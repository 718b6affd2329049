// The locale's code page and text of that code page as UTF-8.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "code_page.h"

namespace {

struct LocaleEnv {
    explicit LocaleEnv(const char* lang) {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        ::setenv("LANG", lang, 1);
    }
    ~LocaleEnv() { ::unsetenv("LANG"); }
};

TEST(CodePage, OfTheLocale) {
    struct Case {
        const char* lang;
        const char* charset;
    } cases[] = {
        {"C", "CP1252"},          {"en_US.UTF-8", "CP1252"}, {"ru_RU.UTF-8", "CP1251"},
        {"pl_PL", "CP1250"},      {"ja_JP.UTF-8", "MS_KANJI"}, {"zh_TW.UTF-8", "BIG5"},
        {"ar@latin", "CP1256"},   {"el", "CP1253"},
    };
    for (const Case& c : cases) {
        LocaleEnv env(c.lang);
        EXPECT_STREQ(os::localeCharset(), c.charset) << c.lang;
    }
}

TEST(CodePage, ValidUtf8) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", true},
        {"Caf\xe9", false},             // CP1252 é
        {"\xc0\xaf", false},            // an overlong "/"
        {"\xed\xa0\x80", false},        // a surrogate
        {"\xf4\x90\x80\x80", false},    // above U+10FFFF
        {"\xe2\x82", false},            // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(os::isValidUtf8(c.text), c.valid) << c.text;
}

TEST(CodePage, ToUtf8) {
    std::string out;
    ASSERT_TRUE(os::toUtf8("Caf\xe9 \x80 na\xefve", "CP1252", &out));
    EXPECT_EQ(out, "Caf\xc3\xa9 \xe2\x82\xac na\xc3\xafve");
    ASSERT_TRUE(os::toUtf8("\xcf\xf0\xe8\xe2\xe5\xf2", "CP1251", &out));
    EXPECT_EQ(out, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");  // Привет
    // A byte the set leaves undefined is left out; the rest still comes.
    ASSERT_TRUE(os::toUtf8("a\x81" "b", "CP1252", &out));
    EXPECT_EQ(out, "ab");
    EXPECT_FALSE(os::toUtf8("x", "NO-SUCH-SET", &out));
}

}  // namespace
