#include "name_case.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* in;
    const char* out;
};

TEST(NameCase, CapitalisesWordStartsAndLowersSmallInnerWords) {
    const NameCase cases[] = {
        {"the beatles", "The Beatles"},
        {"lord OF the rings", "Lord oF the Rings"},  // only first letters of small words drop
        {"simon And garfunkel", "Simon and Garfunkel"},
        {"guns AND roses", "Guns aND Roses"},
        {"the the", "The The"},                      // first and last word are never lowered
        {"songs of", "Songs Of"},                    // the last word is never compared
        {"of montreal", "Of Montreal"},
        {"r.e.m.", "R.E.M."},
        {"jay-z", "Jay-Z"},
        {"a-ha and the-band", "A-Ha and the-Band"},  // hyphens end words too
        {"earth, wind and fire", "Earth, Wind and Fire"},
        {"dr.  dre -- the chronic", "Dr.  Dre -- the Chronic"},  // runs of separators
        {"mcCARTNEY", "McCARTNEY"},                  // inner letters never change
        {"élan vital", "élan Vital"},                // non-ASCII letters are left alone
        {"", ""},
        {"x", "X"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(metapick::normaliseName(c.in), c.out) << '"' << c.in << '"';
}

TEST(NameCase, CutsTo127BytesWithoutSplittingACharacter) {
    std::string ascii(200, 'a');
    EXPECT_EQ(metapick::normaliseName(ascii), "A" + std::string(126, 'a'));

    // 126 ASCII bytes and then a two-byte 'é': the whole 'é' goes.
    std::string accented = std::string(126, 'a') + "\xC3\xA9" + "zz";
    std::string cut = metapick::normaliseName(accented);
    EXPECT_EQ(cut.size(), 126u);
    EXPECT_EQ(cut.back(), 'a');
}

TEST(NameCase, LineValueKeepsOneValueOnOneLine) {
    EXPECT_EQ(metapick::lineValue("a\nb\r\nc"), "a b  c");
    EXPECT_EQ(metapick::lineValue(std::string("x\0y", 3)), "x y");
    EXPECT_EQ(metapick::lineValue(std::string(5000, 'v')).size(), 4096u);
}

}  // namespace
