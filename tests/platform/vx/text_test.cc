/*
 * Covers small text helpers: interned strings, query-string parsing into a PLSpace, a token parser
 * over a delimiter set, comma lists without duplicates, and random hex.
 */
#include <gtest/gtest.h>

#include <set>

#include "bparse.h"
#include "plspace.h"
#include "pstr.h"
#include "strlist.h"

namespace {

TEST(PStr, EqualTextEqualPointer) {
    std::string a = "jls", b = "j";
    b += "ls";
    // pStr interns: equal text gives the same pointer, whether it was built in pieces or taken
    // from a string_view slice.
    EXPECT_EQ(pStr(a), pStr(b));
    EXPECT_NE(pStr("jls"), pStr("jlt"));
    EXPECT_STREQ(pStr(std::string_view("jlsX", 3)), "jls");
}

TEST(PLSpace, QueryParsing) {
    PLSpace pl;
    // The query has a repeated key, an empty value, a key with no '=', an empty key, a bad escape,
    // a value past 32 bits and a hex value.
    plParseQuery(&pl, "i=.f1x2a&n=My+Song%21&empty=&flag&=dropped&n=second&x=%ZZ&u=4294967296&h=0x1f");
    EXPECT_STREQ(plGetVal(&pl, "i"), ".f1x2a");
    EXPECT_STREQ(plGetVal(&pl, "n"), "My Song!");  // the first of two wins
    EXPECT_STREQ(plGetVal(&pl, "empty"), "");
    EXPECT_STREQ(plGetVal(&pl, "flag"), "");
    // A bad escape is kept as written.
    EXPECT_STREQ(plGetVal(&pl, "x"), "%ZZ");
    EXPECT_EQ(plGetVal(&pl, "missing"), nullptr);
    EXPECT_EQ(plGetVal(&pl, ""), nullptr);
    EXPECT_EQ(pls2u(&pl, "missing"), 0u);
    // A value that is not a number reads as 0.
    EXPECT_EQ(pls2u(&pl, "n"), 0u);
    EXPECT_EQ(pls2Lu(&pl, "u"), 4294967296ull);
    // The 0x prefix is read as hex, so 0x1f gives 31.
    EXPECT_EQ(pls2u(&pl, "h"), 31u);
    // Eight entries: the empty-key pair is dropped, but both n entries are kept.
    EXPECT_EQ(pl.size(), 8u);
}

TEST(BParse, TokensAndBadInput) {
    BPARSE bp;
    // The last argument is the delimiter set, so "1x2a" splits into 1 and 2a, each read as hex.
    bpGetInits(&bp, "1x2a", 0, "x");
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(bpNextHex32(&bp, &a));
    EXPECT_TRUE(bpNextHex32(&bp, &b));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0x2au);
    EXPECT_TRUE(bpAtEnd(&bp));
    EXPECT_FALSE(bpNextHex32(&bp, &a));

    bpGetInits(&bp, "zz", 0, "x");
    EXPECT_FALSE(bpNextHex32(&bp, &a));
    // Nine hex digits exceed 32 bits; the failed read leaves the token in place, so the 64-bit
    // read below takes it.
    bpGetInits(&bp, "100000000", 0, "x");  // one past 32 bits
    EXPECT_FALSE(bpNextHex32(&bp, &a));
    uint64_t big = 0;
    EXPECT_TRUE(bpNextHex64(&bp, &big));
    EXPECT_EQ(big, 0x100000000ull);
    // Seventeen hex digits exceed 64 bits.
    bpGetInits(&bp, "ffffffffffffffff0", 0, ",");
    EXPECT_FALSE(bpNextHex64(&bp, &big));

    bpGetInits(&bp, "  12\t4294967296 word,rest", 0, " \t,");
    EXPECT_TRUE(bpNextUInt(&bp, &a));
    EXPECT_EQ(a, 12u);
    EXPECT_FALSE(bpNextUInt(&bp, &a));  // overflow leaves the token in place
    std::string s;
    EXPECT_TRUE(bpNextStr(&bp, &s));
    EXPECT_EQ(s, "4294967296");
    EXPECT_TRUE(bpNextStr(&bp, &s));
    EXPECT_EQ(s, "word");
    EXPECT_TRUE(bpNextStr(&bp, &s));
    EXPECT_EQ(s, "rest");
    EXPECT_FALSE(bpNextStr(&bp, &s));
}

TEST(StrList, AddAndTrim) {
    std::string list;
    EXPECT_TRUE(addStrList(&list, ".f1x2"));
    EXPECT_TRUE(addStrList(&list, ".f1x3"));
    EXPECT_FALSE(addStrList(&list, ".f1x2"));
    EXPECT_TRUE(addStrList(&list, ".f1x"));  // a prefix of an entry is another entry
    EXPECT_EQ(list, ".f1x2,.f1x3,.f1x");

    std::string dup = "a,b,a,c";
    // trimStrList removes every copy and returns how many entries it removed; an entry not
    // present, such as zz, is ignored.
    EXPECT_EQ(trimStrList("a", &dup), 2);
    EXPECT_EQ(dup, "b,c");
    EXPECT_EQ(trimStrList("b,c,zz", &dup), 2);
    EXPECT_EQ(dup, "");
    std::string bars = "/x|/y";
    EXPECT_EQ(trimStrList("/y", &bars, "|"), 1);
    EXPECT_EQ(bars, "/x");
}

TEST(HexRand, LengthAndVariety) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // 16 bytes give 32 lowercase hex digits; all 50 draws must differ.
        std::string h = hexRand(16);
        ASSERT_EQ(h.size(), 32u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(h);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
