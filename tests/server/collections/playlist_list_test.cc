#include "playlist_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Views = std::vector<std::string_view>;

TEST(PlaylistListTest, EntriesKeysAndGroups) {
    struct Case {
        std::string list;
        Views entries, keys;
    } cases[] = {
        {"", {}, {}},
        {".f1x2a", {".f1x2a"}, {".f1x2a"}},
        {".f1x2a.mp3,.d1x3,.p1f", {".f1x2a.mp3", ".d1x3", ".p1f"}, {".f1x2a", ".d1x3", ".p1f"}},
        // An emptied list that took a group behind a comma, and doubled commas.
        {",.g1&.f1x2&.f1x3&0Road+trip,,.f1x4.ogg,", {".g1&.f1x2&.f1x3&0Road+trip", ".f1x4.ogg"}, {".g1", ".f1x4"}},
        {".g12&.f1x2,.g3", {".g12&.f1x2", ".g3"}, {".g12", ".g3"}},
        // Not file ids: kept whole.
        {".f1y2.mp3,.fzz,.f1x,bogus", {".f1y2.mp3", ".fzz", ".f1x", "bogus"}, {".f1y2.mp3", ".fzz", ".f1x", "bogus"}},
    };
    for (const Case& c : cases) {
        Views entries = listEntries(c.list), keys;
        for (std::string_view e : entries) keys.push_back(entryKey(e));
        EXPECT_EQ(entries, c.entries) << c.list;
        EXPECT_EQ(keys, c.keys) << c.list;
        EXPECT_EQ(joinEntries(entries), joinEntries(c.entries)) << c.list;
    }

    GroupEntry g = parseGroupEntry(".g2&.f1x2&.d1x3&0Road+trip&3%2C%26%25&0again&x&&9");
    EXPECT_EQ(g.id, ".g2");
    EXPECT_EQ(g.members, (Views{".f1x2", ".d1x3"}));
    // Values are decoded; a digit given twice keeps its first value.
    std::vector<std::pair<char, std::string>> props = {{'0', "Road trip"}, {'3', ",&%"}, {'9', ""}};
    EXPECT_EQ(g.properties, props);
    EXPECT_TRUE(parseGroupEntry(".g1").members.empty());
}

TEST(PlaylistListTest, GroupEntriesCarryAnyPropertyText) {
    std::vector<std::pair<char, std::string>> props = {
        {'0', "Rock'n'roll, live & loud 100%"}, {'5', "caf\xe9 \xff"}, {'0', "dropped"}, {'x', "dropped"}};
    std::string entry = makeGroupEntry(4, {".f1x2", ".d2x9"}, props);
    EXPECT_EQ(entry.find(','), std::string::npos) << entry;
    EXPECT_EQ(entry.rfind(".g4&.f1x2&.d2x9&0", 0), 0u) << entry;
    EXPECT_EQ(listEntries(".f1x1," + entry).size(), 2u);
    GroupEntry g = parseGroupEntry(entry);
    EXPECT_EQ(g.id, ".g4");
    EXPECT_EQ(g.members, (Views{".f1x2", ".d2x9"}));
    EXPECT_EQ(g.properties, (std::vector<std::pair<char, std::string>>{props[0], props[1]}));
}

TEST(PlaylistListTest, GroupNumbersNeverRepeat) {
    struct Case {
        std::string list;
        int next;
    } cases[] = {
        {"", 1},
        {".f1x2,.p3", 1},
        {".g1&.f1x2", 2},
        {".f1x2,.g1&.f1x2,.g2&.f1x3&0a,.f1x9", 3},
        {".g2&.f1x2", 3},            // .g1 was removed: 2 is still in use
        {".g1,.g1", 3},              // two groups, whatever their numbers
        {".gx&.f1x2,.g&.f1x3", 3},   // numberless groups still count
        {".g99999999999999&.f1x2", 2},  // a number past reason counts as none
        {".f1x2.g5,g6", 1},          // not group entries
    };
    for (const Case& c : cases) EXPECT_EQ(computeGroupIdFromList(c.list), c.next) << c.list;
}

TEST(PlaylistListTest, PlaylistIds) {
    struct Case {
        const char* text;
        int64_t id;
    } cases[] = {
        {".p1f", 0x1f}, {".pFF", 0xff}, {".s2a", 0x2a}, {".p1f.m3u", 0x1f}, {".p7fffffffffffffff", INT64_MAX},
        {".p8000000000000000", 0},  // past a row number
        {".p", 0}, {".pz", 0}, {".x1", 0}, {".g1", 0},
        {"42", 42}, {"0x2a", 42}, {"052", 42}, {"12abc", 12}, {"0", 0},
        {"abc", 0},  // a hexadecimal digit first, but no number in prefixed notation
        {"-5", 0}, {" 5", 0}, {"", 0}, {nullptr, 0}, {"99999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(plsId2Id(c.text), c.id) << (c.text ? c.text : "(null)");
}

TEST(PlaylistListTest, MovesReorderByKeyAndPosition) {
    const std::string list = ".f1x1.mp3,.f1x2.mp3,.g1&.f1x5&0x,.p3,.f1x4";
    struct Case {
        std::string moves;
        int moved;
        std::string after;
    } cases[] = {
        {".f1x4:1", 1, ".f1x4,.f1x1.mp3,.f1x2.mp3,.g1&.f1x5&0x,.p3"},
        {".f1x1:3", 1, ".f1x2.mp3,.g1&.f1x5&0x,.f1x1.mp3,.p3,.f1x4"},
        {".g1:1", 1, ".g1&.f1x5&0x,.f1x1.mp3,.f1x2.mp3,.p3,.f1x4"},  // a group by its number
        {".f1x2.mp3:99", 1, ".f1x1.mp3,.g1&.f1x5&0x,.p3,.f1x4,.f1x2.mp3"},  // past the end: last
        {".f1x1.mp3:1", 0, list},                                     // already there
        {".p3:1,.p3:5", 2, ".f1x1.mp3,.f1x2.mp3,.g1&.f1x5&0x,.f1x4,.p3"},  // applied in order
        // Skipped: no such entry, position 0 or missing, no entry, not a number.
        {".f1x9:1,.f1x4:0,.f1x4:,:2,.f1x4:x,.f1x4:-1,.f1x4,,", 0, list},
        {".f1x4:2,garbage", 1, ".f1x1.mp3,.f1x4,.f1x2.mp3,.g1&.f1x5&0x,.p3"},
        {".f1x4:99999999999999999999", 0, list},  // a position past reason is no position
    };
    for (const Case& c : cases) {
        Views entries = listEntries(list);
        int moved = 0;
        for (const ListMove& m : parseMoves(c.moves)) moved += plReorder(&entries, entryKey(m.entry), m.position);
        EXPECT_EQ(moved, c.moved) << c.moves;
        EXPECT_EQ(joinEntries(entries), c.after) << c.moves;
    }
    // An entry whose extension holds ":" is split at the last one.
    auto moves = parseMoves(".f1x2.a:b:3");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].entry, ".f1x2.a:b");
    EXPECT_EQ(moves[0].position, 3u);
}

}  // namespace
