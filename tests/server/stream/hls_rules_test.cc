// The HLS commands' pure rules: tags and clamps, the names a request may
// give, and the rewriting of the playlist writer's output.
#include <gtest/gtest.h>

#include "hls_text.h"

namespace {

TEST(HlsRules, ClientProfileTagsAndClamps) {
    struct Case {
        int b, a, l;
        const char* tag;
    } cases[] = {
        {0, 2, 0, "2"},    // profile 0: avTx alone
        {0, 2, 3, "2"},    // ... even with an audio track
        {3, 1, 2, "312"},  // profile, avTx, track
        {3, 1, 0, "31"},
        {9, 1, 0, "61"},   // profiles above 6 are 6
        {2, 7, 0, "22"},   // avTx above 2 is 2
        {2, 1, 9, "21"},   // no such track: the probe's choice
        {-4, -1, -1, "0"},
    };
    // Clamping comes before tagging. For example, -4, -1, -1 become profile 0, avTx 0 and track 0,
    // and profile 0 keeps avTx alone, giving "0".
    for (const Case& c : cases)
        EXPECT_EQ(clientProfileTag(clampProfile(c.b), clampAvTx(c.a), clampLang(c.l)), c.tag)
            << c.b << " " << c.a << " " << c.l;
    struct Rate {
        int in, out;
    } rates[] = {{0, 56}, {32, 56}, {56, 56}, {64, 64}, {128, 128}, {320, 320}, {321, 320}, {100000, 320}};
    for (const Rate& r : rates) EXPECT_EQ(clampAudioKbps(r.in), r.out) << r.in;
}

// Chunk 0, a double dash, a kbps too large, a trailing suffix or any path part makes a name fail.
TEST(HlsRules, OnlyWellFormedNamesReachFiles) {
    struct Case {
        const char* b;
        bool segment;  // else a variant playlist
        bool ok;
        int kbps, chunk;
    } cases[] = {
        {"300k-1.ts", true, true, 300, 1},
        {"1500k-40.ts", true, true, 1500, 40},
        {"300k-0.ts", true, false, 0, 0},
        {"300k-1.ts.p", true, false, 0, 0},
        {"../../etc/passwd", true, false, 0, 0},
        {"300k-1/../../x.ts", true, false, 0, 0},
        {"300k--1.ts", true, false, 0, 0},
        {"99999999999k-1.ts", true, false, 0, 0},
        {"300k.m3u8", false, true, 300, 0},
        {"300k.m3u8x", false, false, 0, 0},
        {"k.m3u8", false, false, 0, 0},
        {"t_group.m3u8", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        int kbps = 0, chunk = 0;
        // A variant name has no chunk, so chunk is checked only for segments.
        bool ok = c.segment ? parseSegmentName(c.b, &kbps, &chunk) : parseVariantName(c.b, &kbps);
        EXPECT_EQ(ok, c.ok) << c.b;
        if (ok) {
            EXPECT_EQ(kbps, c.kbps) << c.b;
            if (c.segment) {
                EXPECT_EQ(chunk, c.chunk) << c.b;
            }
        }
    }
}

TEST(HlsRules, PlaylistsPointBackAtThisServerRelatively) {
    const std::string base = "/v/.tdb/00/00/00/1f-t";
    // Each variant line is "t" + base + "-" + rate, the prefix that the rewrite below replaces.
    std::string group = "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=300000\nt" + base +
                        "-300k.m3u8\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=500000\nt" + base + "-500k.m3u8\n";
    // Each line starting with the given prefix becomes a relative "m3u8?f=<id>&b=" address keeping
    // the rest, such as "300k.m3u8".
    EXPECT_EQ(rewriteGroupPlaylist(group, "t" + base + "-", ".f1x1f"),
              "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=300000\nm3u8?f=.f1x1f&b=300k.m3u8\n"
              "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=500000\nm3u8?f=.f1x1f&b=500k.m3u8\n");
    // The "tt-" prefix is dropped from the segment name, "\r\n" becomes "\n", and a final newline
    // is added when missing.
    EXPECT_EQ(rewriteVariantPlaylist("#EXTINF:10,\ntt-300k-1.ts\r\n#EXT-X-ENDLIST", ".f1x1f"),
              "#EXTINF:10,\nts?f=.f1x1f&b=300k-1.ts\n#EXT-X-ENDLIST\n");
    // Only the chunk number is kept from each segment name and appended to the given address. For
    // example, "tt-123k-2.ts" gives "...&c=2".
    EXPECT_EQ(rewriteChunkPlaylist("#EXTM3U\n#EXTINF:5,\ntt-123k-1.ts\n#EXTINF:2,\ntt-123k-2.ts\n#EXT-X-ENDLIST\n",
                                   "j.ts?f=.f2x3&b=3&a=1&c="),
              "#EXTM3U\n#EXTINF:5,\nj.ts?f=.f2x3&b=3&a=1&c=1\n#EXTINF:2,\nj.ts?f=.f2x3&b=3&a=1&c=2\n#EXT-X-ENDLIST\n");
}

}  // namespace
