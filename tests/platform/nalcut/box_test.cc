// Box headers: every size checked against what remains before it is used.
#include <gtest/gtest.h>

#include <vector>

#include "box.h"

namespace {

TEST(BoxHeader, SizesAreCheckedAgainstWhatRemains) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t room;
        bool ok;
        std::uint64_t size;
        std::uint32_t headerSize;
    };
    const Case cases[] = {
        {"32-bit size", {0, 0, 0, 12, 'f', 'r', 'e', 'e'}, 100, true, 12, 8},
        {"exactly the room", {0, 0, 0, 100, 'f', 'r', 'e', 'e'}, 100, true, 100, 8},
        {"one past the room", {0, 0, 0, 101, 'f', 'r', 'e', 'e'}, 100, false, 0, 0},
        {"below its own header", {0, 0, 0, 7, 'f', 'r', 'e', 'e'}, 100, false, 0, 0},
        {"size 0 runs to the end", {0, 0, 0, 0, 'm', 'd', 'a', 't'}, 100, true, 100, 8},
        {"64-bit size", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 0}, 1ull << 33, true, 1ull << 32, 16},
        {"64-bit size beyond the room", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 0}, (1ull << 32) - 1, false,
         0, 0},
        {"64-bit size below its header", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 15}, 100, false, 0,
         0},
        {"64-bit size cut short", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0}, 100, false, 0, 0},
        {"room too small for the 64-bit size", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 16}, 12, false,
         0, 0},
        {"header cut short", {0, 0, 0, 8, 'f', 'r'}, 100, false, 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        nalcut::BoxHeader h;
        // ASSERT rather than EXPECT, so a wrong verdict stops this case before the header fields,
        // which are only meaningful on success, are compared.
        ASSERT_EQ(nalcut::readBoxHeader(tc.bytes.data(), tc.bytes.size(), tc.room, &h), tc.ok);
        if (!tc.ok) continue;
        EXPECT_EQ(h.size, tc.size);
        EXPECT_EQ(h.headerSize, tc.headerSize);
        EXPECT_EQ(nalcut::fourccText(h.type), std::string(reinterpret_cast<const char*>(tc.bytes.data()) + 4, 4));
    }
}

// A read that asks for more than is left fails, returns 0 and marks the reader failed for good.
TEST(BoxReader, ReadsPastTheEndYieldZeroAndStayFailed) {
    const std::uint8_t b[] = {0, 0, 0, 5, 0xff};
    nalcut::Reader r(b, sizeof b);
    EXPECT_EQ(r.u32(), 5u);
    // With one byte remaining, u32 needs four, so it returns 0 and sets the failed state instead
    // of reading past the buffer.
    EXPECT_EQ(r.u32(), 0u);  // only one byte left
    EXPECT_FALSE(r.ok());
    // After a failure even the remaining byte is withheld and left() reports 0, so a parser that
    // checks ok() only at the end cannot go on consuming data.
    EXPECT_EQ(r.u8(), 0u);  // the byte that was left is not handed out after a failure
    EXPECT_EQ(r.left(), 0u);
}

}  // namespace
