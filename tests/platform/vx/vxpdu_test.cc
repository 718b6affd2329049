// Service-message fields: round trips, and every way a message can be cut
// short or lie about a length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vxpdu.h"

namespace {

TEST(VXPdu, NumbersRoundTrip) {
    struct Case {
        uint64_t v;
        size_t bytes;
    };
    const Case cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {0xffffffffu, 5}, {UINT64_MAX, 10}};
    for (const Case& c : cases) {
        VXPKT mp;
        mpPutVI(&mp, c.v);
        EXPECT_EQ(mp.size(), c.bytes) << c.v;
        uint64_t back = 1;
        ASSERT_TRUE(mpGetVI(&mp, &back)) << c.v;
        EXPECT_EQ(back, c.v);
        EXPECT_EQ(mpLeft(&mp), 0u);
    }
    VXPKT mp;
    mpPutUInt32(&mp, 0x01020304);
    EXPECT_EQ(mp.data, std::string("\x01\x02\x03\x04", 4));  // most significant first
    uint32_t u = 0;
    ASSERT_TRUE(mpGetUInt32(&mp, &u));
    EXPECT_EQ(u, 0x01020304u);
}

TEST(VXPdu, StringsRoundTrip) {
    for (const std::string& s : {std::string(), std::string("a"), std::string(127, 'x'), std::string(128, 'y'),
                                 std::string(100000, 'z'), std::string("nul\0inside", 10)}) {
        VXPKT mp;
        mpPutIStr(&mp, s);
        std::string back = "junk";
        ASSERT_TRUE(mpGetIStr(&mp, &back, s.size()));
        EXPECT_EQ(back, s);
        EXPECT_EQ(mpLeft(&mp), 0u);
    }
    // A field longer than the reader keeps: the rest is stepped over.
    VXPKT mp;
    mpPutIStr(&mp, "recipient-name");
    mpPutVI(&mp, 5);
    std::string cut;
    uint64_t next = 0;
    ASSERT_TRUE(mpGetIStr(&mp, &cut, 9));
    EXPECT_EQ(cut, "recipient");
    ASSERT_TRUE(mpGetVI(&mp, &next));
    EXPECT_EQ(next, 5u);
}

// Each reader refuses what is not whole and leaves the position where it was.
TEST(VXPdu, ShortAndLyingInputRefused) {
    const std::string cases[] = {
        "",                                    // nothing at all
        "\x80",                                // a VI that never ends
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02",      // a VI past 64 bits
        "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01",  // eleven bytes
    };
    for (const std::string& c : cases) {
        VXPKT mp{c};
        uint64_t v;
        EXPECT_FALSE(mpGetVI(&mp, &v)) << c.size();
        EXPECT_EQ(mp.rd, 0u);
    }
    VXPKT three{std::string("\x01\x02\x03", 3)};
    uint32_t u;
    EXPECT_FALSE(mpGetUInt32(&three, &u));
    EXPECT_EQ(three.rd, 0u);

    VXPKT lying;
    mpPutVI(&lying, 10);  // says 10 bytes, holds 3
    lying.data += "abc";
    std::string s;
    EXPECT_FALSE(mpGetIStr(&lying, &s, 100));
    EXPECT_EQ(lying.rd, 0u);
    VXPKT huge;
    mpPutVI(&huge, UINT64_MAX);
    EXPECT_FALSE(mpGetIStr(&huge, &s, 100));
}

TEST(VXPdu, Frames) {
    VXPKTPtr a = newVXPdu(16);
    mpPutIStr(a.get(), "bob");
    VXPKTPtr b = newVXPdu(7);
    VXPKT stream;
    mpPutFrame(&stream, *a);
    mpPutFrame(&stream, *b);
    VXPKT got;
    uint64_t op;
    ASSERT_TRUE(mpGetFrame(&stream, &got, 1000));
    ASSERT_TRUE(mpGetVI(&got, &op));
    EXPECT_EQ(op, 16u);
    ASSERT_TRUE(mpGetFrame(&stream, &got, 1000));
    ASSERT_TRUE(mpGetVI(&got, &op));
    EXPECT_EQ(op, 7u);
    EXPECT_FALSE(mpGetFrame(&stream, &got, 1000));  // the end

    VXPKT cut;
    mpPutFrame(&cut, *a);
    cut.data.pop_back();
    EXPECT_FALSE(mpGetFrame(&cut, &got, 1000));
    VXPKT big;
    mpPutFrame(&big, *a);
    EXPECT_FALSE(mpGetFrame(&big, &got, 2));  // longer than the reader allows
}

}  // namespace
