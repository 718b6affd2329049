// Tracks placed in volumes, item ids, chunks and the matching of playlists.
#include <gtest/gtest.h>

#include "playlist_plan.h"

namespace ctl {
namespace {

using Ids = std::vector<std::string>;

// /x/Music/a/b.mp3 lies under both volume 1 and volume 3, and the test expects 1. The relative
// path has no leading slash.
TEST(PlaylistPlan, PlaceInVolumes) {
    std::vector<ServerVolume> vols = {{"1", "/x/Music"}, {"2", "/x/Music2"}, {"3", "/"}};
    struct Case {
        std::string path, v, relative;
    } cases[] = {
        {"/x/Music/a/b.mp3", "1", "a/b.mp3"},
        {"/x/Music2/a.mp3", "2", "a.mp3"},  // not inside /x/Music
        {"/y/z.mp3", "3", "y/z.mp3"},
    };
    for (const Case& c : cases) {
        auto p = PlaceInVolumes(c.path, vols);
        ASSERT_TRUE(p) << c.path;
        EXPECT_EQ(p->v, c.v) << c.path;
        EXPECT_EQ(p->relative, c.relative) << c.path;
    }
    std::vector<ServerVolume> one = {{"1", "/x/Music"}};
    // /x/Music2 only shares a prefix with /x/Music, so it is not inside it; a volume must match up
    // to a separator.
    EXPECT_FALSE(PlaceInVolumes("/x/Music2/a.mp3", one));
    EXPECT_FALSE(PlaceInVolumes("/x/Music", one)) << "the folder itself is no track";
}

// The test expects the last extension to be removed only when its dot is past the first two
// characters: ".f1x2c.mp3" loses ".mp3", but "a.c" and ".c" are kept whole.
TEST(PlaylistPlan, ItemIdToFileId) {
    struct Case {
        std::string item, file;
    } cases[] = {
        {".f1x2c.mp3", ".f1x2c"}, {".f1x2c", ".f1x2c"}, {"ab.c", "ab"}, {"a.c", "a.c"}, {".c", ".c"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemIdToFileId(c.item), c.file) << c.item;
}

// Ids are joined with commas in order, at most 50 per chunk: 120 ids give 50, 50 and 20, the
// second chunk starting at 51; no ids give no chunk, and exactly 50 give one.
TEST(PlaylistPlan, ChunksOfFifty) {
    Ids ids;
    for (int i = 1; i <= 120; ++i) ids.push_back(std::to_string(i));
    auto chunks = Chunks(ids);
    ASSERT_EQ(chunks.size(), 3u);
    auto count = [](const std::string& c) { return std::count(c.begin(), c.end(), ',') + 1; };
    EXPECT_EQ(count(chunks[0]), 50);
    EXPECT_EQ(count(chunks[1]), 50);
    EXPECT_EQ(count(chunks[2]), 20);
    EXPECT_EQ(chunks[1].substr(0, 3), "51,");
    EXPECT_EQ(chunks[2].substr(chunks[2].size() - 4), ",120");
    EXPECT_TRUE(Chunks({}).empty());
    EXPECT_EQ(Chunks(Ids(50, "a")).size(), 1u);
}

// Expected: New has no server list, so it gets an add with an empty id and all its ids. Kept gains
// only f4 and loses f2, while f1 and f3 are untouched. Empty gets no entry, the second Kept is
// ignored so f9 is never added, and Gone is deleted.
TEST(PlaylistPlan, Matching) {
    std::vector<SourcePlaylist> source = {
        {"New", {"f1", "f2"}},
        {"Kept", {"f1", "f3", "f4"}},
        {"Empty", {}},
        {"Kept", {"f9"}},  // a second of the same name: once
    };
    std::vector<ServerPlaylist> server = {
        {".p1", "Kept", {"f1", "f2", "f3"}},
        {".p2", "Gone", {"f1"}},
    };
    PlaylistPlan plan = PlanPlaylists(source, server, true);
    ASSERT_EQ(plan.adds.size(), 2u);
    EXPECT_EQ(plan.adds[0].id, "");
    EXPECT_EQ(plan.adds[0].name, "New");
    EXPECT_EQ(plan.adds[0].fileIds, (Ids{"f1", "f2"}));
    EXPECT_EQ(plan.adds[1].id, ".p1");
    EXPECT_EQ(plan.adds[1].fileIds, (Ids{"f4"}));
    ASSERT_EQ(plan.removals.size(), 1u);
    EXPECT_EQ(plan.removals[0].id, ".p1");
    EXPECT_EQ(plan.removals[0].fileIds, (Ids{"f2"}));
    EXPECT_EQ(plan.deletes, (Ids{".p2"}));

    // With the last argument false, server lists missing from the source are kept.
    EXPECT_TRUE(PlanPlaylists(source, server, false).deletes.empty());
    // In step already: nothing to send.
    PlaylistPlan same = PlanPlaylists({{"Kept", {"f1", "f2", "f3"}}}, server, false);
    EXPECT_TRUE(same.adds.empty());
    EXPECT_TRUE(same.removals.empty());
}

}  // namespace
}  // namespace ctl
