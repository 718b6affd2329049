// The text rules of the views: date macros of jmr filters, the group
// expressions jtg and jag accept, joined list elements.
#include "view_text.h"

#include <gtest/gtest.h>

namespace {

// Each case runs one filter through expandDateMacros and compares the whole output. "@y.", "@m."
// and "@d." followed by a column name become substr(date(column,"unixepoch"),1,N), with N = 4, 7
// and 11 as the cases show. Any "@" not in that letter-dot-name shape is copied unchanged, as is a
// name longer than 30 characters.
TEST(ViewTextTest, DateMacrosBecomeDatePrefixes) {
    struct Case {
        const char* filter;
        const char* expanded;
    } cases[] = {
        {"@y.m='2011'", "substr(date(m,\"unixepoch\"),1,4)='2011'"},
        {"@m.p4>='2021-07' and c='i'", "substr(date(p4,\"unixepoch\"),1,7)>='2021-07' and c='i'"},
        {"@d.m='2021-07-14'", "substr(date(m,\"unixepoch\"),1,11)='2021-07-14'"},
        {"@y.m=@y.p4", "substr(date(m,\"unixepoch\"),1,4)=substr(date(p4,\"unixepoch\"),1,4)"},
        // Broken off: copied as they are.
        {"@q.m='2011'", "@q.m='2011'"},
        {"@ym='2011'", "@ym='2011'"},
        {"@y.1='2011'", "@y.1='2011'"},
        {"@y.", "@y."},
        {"@", "@"},
        {"a@b.c", "a@b.c"},
        // 30 characters is the longest macro; 31 is copied.
        {"@y.abcdefghijklmnopqrstuvwxyz0=1", "substr(date(abcdefghijklmnopqrstuvwxyz0,\"unixepoch\"),1,4)=1"},
        {"@y.abcdefghijklmnopqrstuvwxyz01=1", "@y.abcdefghijklmnopqrstuvwxyz01=1"},
        // A macro that ends the filter is rewritten too, not dropped.
        {"c='i' and '2021'=@y.m", "c='i' and '2021'=substr(date(m,\"unixepoch\"),1,4)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expandDateMacros(c.filter), c.expanded) << c.filter;
}

// A valid expression is either a bare column from the listed set (m, p4, pp) or one of f1, ao, dn
// or sa applied to one such column with no spaces. Uppercase, nesting, a second term, a trailing
// word and any text after the closing parenthesis are all refused.
TEST(ViewTextTest, GroupExpressionsAreAColumnOrAServerFunctionOfOne) {
    struct Case {
        const char* expr;
        bool ok;
    } cases[] = {
        {"m", true},       {"p4", true},     {"pp", true},        {"f1(f)", true},   {"ao(p2)", true},
        {"dn(f)", true},   {"sa(p7)", true}, {"", false},         {"x", false},      {"pq", false},
        {"M", false},      {"f1()", false},  {"f1(f", false},     {"f1(f))", false}, {"lower(f)", false},
        {"f1(f1(f))", false}, {"f1(f),m", false}, {"m desc", false}, {"(m)", false}, {"m;drop table fi", false},
        {"f1(f) from t1 union select 1", false},  {"f1( f)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validGroupExpression(c.expr), c.ok) << c.expr;
}

// Each text is read as vol x row x values, with count values, and then an extension. For example,
// "1x5x5.000x7000x.mp4" with count 2 gives vol 1, row 5, values {5.0, 7000} and ext ".mp4".
// "1x5x5" fails because it holds only one of the two values, and "1x5x5x7000.mp4" fails because no
// "x" closes the values.
TEST(ViewTextTest, ListElementsParseOnlyWithEveryNumber) {
    struct Case {
        const char* text;
        size_t count;
        bool ok;
        uint32_t vol;
        int64_t row;
        std::vector<double> values;
        const char* ext;
    } cases[] = {
        {"1x5x5.000x7000x.mp4", 2, true, 1, 5, {5.0, 7000}, ".mp4"},
        {"2x10x610.048x99x.3gp", 2, true, 2, 10, {610.048, 99}, ".3gp"},  // an extension that starts with a digit
        {"1x5x0x7000x.mp4", 2, true, 1, 5, {0, 7000}, ".mp4"},            // "0x7000" is no hexadecimal number
        {"1x5x5x7000x", 2, true, 1, 5, {5, 7000}, ""},
        {"1x5x4259840", 1, true, 1, 5, {4259840}, ""},
        {"1x5xN/Ax7000x.mp4", 2, false, 0, 0, {}, ""},
        {"1x5x5", 2, false, 0, 0, {}, ""},
        {"1x5x5x7000.mp4", 2, false, 0, 0, {}, ""},
        {"x5x5x7000x.mp4", 2, false, 0, 0, {}, ""},
        {"-1x5x5x7000x.mp4", 2, false, 0, 0, {}, ""},
        {"1x5xnanx7000x.mp4", 2, false, 0, 0, {}, ""},
        {"", 0, false, 0, 0, {}, ""},
    };
    for (const auto& c : cases) {
        VideoElement e;
        // ASSERT stops the test on a wrong verdict, so the field checks below never read an
        // element the parser refused.
        ASSERT_EQ(parseVideoElement(c.text, c.count, &e), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(e.vol, c.vol) << c.text;
        EXPECT_EQ(e.row, c.row) << c.text;
        EXPECT_EQ(e.values, c.values) << c.text;
        EXPECT_EQ(e.ext, c.ext) << c.text;
    }
    // The volume and row are written in hex after ".f" and joined by "x": 10 becomes "a" and 255
    // becomes "ff".
    EXPECT_EQ(fileItemId(10, 255, ".mp4"), ".faxff.mp4");
    // A 3-byte limit would end inside the two-byte "é" (C3 A9), so the cut falls back to the 2
    // bytes "ab".
    EXPECT_EQ(cutUtf8("ab\xC3\xA9", 3), "ab");  // never half of "é"
    EXPECT_EQ(cutUtf8("abc", 3), "abc");
}

}  // namespace
