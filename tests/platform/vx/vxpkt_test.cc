/*
 * Tests vx::format, a printf-like formatter whose %J writes a JSON string, %Q quotes for SQL and
 * %W percent-encodes. It also tests the percent codec and growth of the packet buffer. Each check
 * compares exact output strings.
 */
#include "vxpkt.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "percent.h"

namespace {

TEST(Format, JsonStringEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
        {std::string("nul\x01" "x\x1f", 6), "\"nul\\u0001x\\u001f\""},
        {"del\x7f", "\"del\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        // Latin-1 bytes, a cut sequence, an overlong form and a surrogate are not UTF-8.
        {"caf\xe9", "\"caf\\u00e9\""},
        {"cut\xe2\x82", "\"cut\\u00e2\\u0082\""},
        {"over\xc0\xaf", "\"over\\u00c0\\u00af\""},
        {"sur\xed\xa0\x80", "\"sur\\u00ed\\u00a0\\u0080\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vx::format("%J", c.in.c_str()), c.out) << c.in;
    }
    // A null %J argument prints null without quotes.
    EXPECT_EQ(vx::format("{%J:%J}", "s", nullptr), "{\"s\":null}");
    std::string withNul("a\0b", 3);
    std::string out;
    vx::appendJsonString(out, withNul);
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

TEST(Format, SqlQuoting) {
    EXPECT_EQ(vx::format("insert into t values ('%Q');", "it's 'x'"),
              "insert into t values ('it''s ''x''');");
    // An empty string and a null argument both give nothing between the quotes.
    EXPECT_EQ(vx::format("'%Q'", ""), "''");
    EXPECT_EQ(vx::format("'%Q'", nullptr), "''");
    EXPECT_EQ(vx::format("'%Q'", "x'; drop table fi; --"), "'x''; drop table fi; --'");
}

TEST(Format, PercentRoundTrip) {
    const char* inputs[] = {"plain-name_1.2~x", "with space", "/music/AC/DC & \"Friends\"'s.mp3",
                            "caf\xc3\xa9 \xe2\x82\xac", "100%+a=b?c#d", "\x01\x7f\xff"};
    for (const char* in : inputs) {
        std::string enc = vx::format("%W", in);
        for (char c : enc) {
            // Encoded text holds only letters, digits and the characters -_.~+%.
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || strchr("-_.~+%", c)) << enc;
        }
        EXPECT_EQ(vx::percentDecode(enc), in);
    }
    // %W turns a space into + and / into uppercase hex; the percentEncode call with true encodes /
    // as lowercase hex.
    EXPECT_EQ(vx::format("%W", "a b/c"), "a+b%2Fc");
    EXPECT_EQ(vx::percentEncode("a/\xe9", true), "a%2f%e9");
    // Stray percent signs in a plain path survive decoding.
    EXPECT_EQ(vx::percentDecode("50%_off%2"), "50%_off%2");
    // Hex digits decode in either case.
    EXPECT_EQ(vx::percentDecode("%7e%7E"), "~~");
}

TEST(Format, PrintfConversionsAnd64Bit) {
    EXPECT_EQ(vx::format("%d|%5d|%-3d|%03u|%x|%X|%c|%s|%.2s", -7, 42, 1, 9u, 255u, 255u, 'z',
                         "str", "abc"),
              "-7|   42|1  |009|ff|FF|z|str|ab");
    EXPECT_EQ(vx::format("%Ld %Lu %Lx", INT64_MIN, UINT64_MAX, uint64_t{0x1234567890abcdef}),
              "-9223372036854775808 18446744073709551615 1234567890abcdef");
    EXPECT_EQ(vx::format("%ld %lu %zu %lld", -1L, 2UL, size_t{3}, -4LL), "-1 2 3 -4");
    EXPECT_EQ(vx::format("%g %.3f %*d", 0.5, 3.14159, 4, 7), "0.5 3.142    7");
    EXPECT_EQ(vx::format("100%% %s", nullptr), "100% (null)");
    // h and hh narrow the value: 300 mod 256 = 44 and 70000 mod 65536 = 4464.
    EXPECT_EQ(vx::format("%hhu %hd", 300, 70000), "44 4464");
}

TEST(Format, PacketBufferGrows) {
    auto mp = newVXPKT();
    std::string big(100000, 'x');
    mpPutStrFmt(mp.get(), "{%J:%d,", "s", 0);
    mpPutStrFmt(mp.get(), "%J:%J}", "t", big.c_str());
    mpPutUChar(mp.get(), '\n');
    // 7 bytes for {"s":0, then 4 for "t": and 100002 for the quoted big string, then 2 for } and
    // the newline.
    EXPECT_EQ(mp->size(), 7 + 4 + 100002 + 2);
    EXPECT_EQ(mp->data.substr(0, 11), "{\"s\":0,\"t\":");
    EXPECT_EQ(mp->data.back(), '\n');
}

}  // namespace
