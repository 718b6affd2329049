/*
 * Checks, from tables of inputs, how item ids are read. An id is a dot, a kind letter, a hex
 * volume, an "x" and a hex row; parseItemId splits it into those three fields. fileId2vi narrows
 * this to the kinds 'f' and 'd' and returns only the volume. parsePlaylistId reads ".p" plus one
 * hex number, and validateId accepts only letters and digits.
 */
#include "item_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One input and its expected verdict. kind, vol and row are compared only when valid is true, so
// refused inputs can leave them at their zero defaults.
struct IdCase {
    std::string id;
    bool valid;
    char kind = 0;
    uint32_t vol = 0;
    int64_t row = 0;
};

TEST(ItemIdTest, ParsesVolumeAndRow) {
    // Worked example: ".d1fx10" gives kind 'd', hex volume "1f" = 31 and hex row "10" = 16. The
    // volume may reach 0xffffffff but not 0. The row may reach INT64_MAX, so 0x8000000000000000 is
    // refused.
    const std::vector<IdCase> cases = {
        {".f1x2a", true, 'f', 1, 0x2a},
        {".f1x2a.mp3", true, 'f', 1, 0x2a},  // the listed extension is ignored
        {".f1x2A", true, 'f', 1, 0x2a},
        {".f1x2ag", true, 'f', 1, 0x2a},     // the row ends at the first non-hex character
        {".d1fx10", true, 'd', 0x1f, 0x10},
        {".a3x7.jpg", true, 'a', 3, 7},
        {".fffffffffx1", true, 'f', 0xffffffffu, 1},
        {".f1x7fffffffffffffff", true, 'f', 1, INT64_MAX},
        {".f1x0", true, 'f', 1, 0},
        {".f0x2a", false},                   // volume 0
        {".fzz", false},
        {".f1x", false},                     // no row
        {".f1x.mp3", false},
        {".f1", false},
        {".f1y2a", false},
        {".f1X2a", false},                   // "x" is the only separator
        {".f1xx2a", false},
        {".f100000000x1", false},            // volume past 32 bits
        {".f1x8000000000000000", false},     // past the largest row number
        {".f1x10000000000000000", false},    // past 64 bits
        {"f1x2a", false},
        {".F1x2a", false},
        {".s1x2a", false},
        {".f", false},
        {"", false},
    };
    for (const IdCase& c : cases) {
        ItemId id;
        // ASSERT ends the whole test at the first wrong verdict, so the fields of a refused parse
        // are never compared. The streamed id names the failing input.
        ASSERT_EQ(parseItemId(c.id, &id), c.valid) << c.id;
        if (!c.valid) continue;
        EXPECT_EQ(id.kind, c.kind) << c.id;
        EXPECT_EQ(id.vol, c.vol) << c.id;
        EXPECT_EQ(id.row, c.row) << c.id;
    }
}

// fileId2vi returns the volume, and 0 means refused. On refusal it leaves *row as it was, which is
// why row is reset to -1 before the loop.
TEST(ItemIdTest, FileIdToVolumeAndRowTakesFilesAndFoldersOnly) {
    int64_t row = -1;
    EXPECT_EQ(fileId2vi(".f1x2a.mp3", &row), 1u);
    EXPECT_EQ(row, 0x2a);
    EXPECT_EQ(fileId2vi(".d2x3", &row), 2u);
    EXPECT_EQ(row, 3);
    row = -1;
    // Refused inputs: an 'a' kind, volume 0, non-hex digits, a playlist id, an 's' kind and the
    // empty string.
    for (const char* bad : {".a1x2", ".f0x2a", ".fzz", ".p12", ".s1x2", ""}) {
        EXPECT_EQ(fileId2vi(bad, &row), 0u) << bad;
        EXPECT_EQ(row, -1) << bad;
    }
    // The generic reading takes any kind letter; the caller decides by it.
    ItemId id;
    // parseVolRowId accepts the 's' kind that fileId2vi refused above.
    ASSERT_TRUE(parseVolRowId(".s1x2", &id));
    EXPECT_EQ(id.kind, 's');
}

TEST(ItemIdTest, PlaylistIds) {
    int64_t n = 0;
    EXPECT_TRUE(parsePlaylistId(".p1a", &n));
    EXPECT_EQ(n, 0x1a);
    // Reading stops at the comma, so only the first of several listed ids counts. INT64_MAX is the
    // largest number accepted.
    EXPECT_TRUE(parsePlaylistId(".p7fffffffffffffff,.p2", &n));
    EXPECT_EQ(n, INT64_MAX);
    for (const char* bad : {".p", ".pz1", ".p8000000000000000", ".f1x2", "p12", ""})
        EXPECT_FALSE(parsePlaylistId(bad, &n)) << bad;
}

// validateId returns 1 or 0. It refuses empty text, punctuation, blanks, path separators, dots, a
// non-ASCII byte, a newline and a quote.
TEST(ItemIdTest, ValidateIdAcceptsLettersAndDigitsOnly) {
    for (const char* good : {"abc123", "Z", "0"}) EXPECT_EQ(validateId(good), 1) << good;
    for (const char* bad : {"", "a-b", "a b", "../x", "a/b", "x.y", "é", "a\nb", "a'b"})
        EXPECT_EQ(validateId(bad), 0) << bad;
}

}  // namespace
