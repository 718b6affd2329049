// The indexer's pure rules: reading tool lines, lengths, picture times, the
// title alias of a video, the album-row key and the extension kinds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "album_rows.h"
#include "index_file.h"
#include "label_lines.h"
#include "media_kind.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the label/value pairs in the order forEachLabelLine reports them.
Pairs readLines(const std::string& text) {
    Pairs out;
    forEachLabelLine(text, [&](std::string_view l, std::string_view v) { out.emplace_back(l, v); });
    return out;
}

// The cases show that the label loses its trailing blanks and tabs while the value loses only its
// leading ones. A CR before the newline is dropped, lines without a colon are skipped, and an
// empty value still yields a pair.
TEST(LabelLines, SplitsAtFirstColonAndTrimsAsToolsPrint) {
    struct Case {
        const char* text;
        Pairs want;
    } cases[] = {
        {"title: Morning Light\n", {{"title", "Morning Light"}}},
        {"Camera make     : Fixcam\n", {{"Camera make", "Fixcam"}}},
        {"label\t \t:\t  value with blanks  \n", {{"label", "value with blanks  "}}},
        {"Image timestamp : 2021:07:14 09:30:00\n", {{"Image timestamp", "2021:07:14 09:30:00"}}},
        {"comment: a: b: c\r\n", {{"comment", "a: b: c"}}},
        {"no colon here\n\nalbum:\n", {{"album", ""}}},
        {"last line without newline: x", {{"last line without newline", "x"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readLines(c.text), c.want) << c.text;
}

// The line is cut at kMaxToolLine bytes and the rest up to its newline is dropped, so "artist: z"
// past the cut never becomes a label. The value kept is kMaxToolLine minus the 9 bytes of
// "comment: ".
TEST(LabelLines, OverlongLineIsCutNotSplitIntoAFakeLabel) {
    std::string value(kMaxToolLine + 500, 'x');
    value.replace(kMaxToolLine + 10, 10, "artist: z");  // beyond the cut: must not become a label
    Pairs got = readLines("comment: " + value + "\ntitle: t\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "comment");
    EXPECT_EQ(got[0].second.size(), kMaxToolLine - std::string("comment: ").size());
    EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"title", "t"}));
}

// Labels map to column indices, which map back to names; an unknown label gives -1.
TEST(LabelLines, ColumnMaps) {
    EXPECT_EQ(propColumnName(tagLabelColumn("album artist")), std::string("pc"));
    EXPECT_EQ(propColumnName(tagLabelColumn("length")), std::string("pb"));
    EXPECT_EQ(tagLabelColumn("cover"), -1);
    EXPECT_EQ(propColumnName(photoLabelColumn("Camera make")), std::string("p2"));
    EXPECT_EQ(propColumnName(photoLabelColumn("GPS longtitude")), std::string("pl"));
    EXPECT_EQ(propColumnName(photoLabelColumn("GPS altitude")), std::string("po"));
    EXPECT_EQ(photoLabelColumn("Image orientation"), -1);
    EXPECT_EQ(photoLabelColumn("camera make"), -1);  // labels are exact
}

TEST(LengthRule, HoursMinutesSeconds) {
    struct Case {
        const char* text;
        uint32_t seconds;
    } cases[] = {{"3:07", 187}, {"1:02:03", 3723}, {"42", 42}, {"0:00", 0}, {"", 0},
                 {"abc", 0},    {"10:", 10},       {" 2:30", 150}, {"1:2:3:4", 3723}};
    // "1:02:03" gives 1×3600 + 2×60 + 3 = 3723. "1:2:3:4" also gives 3723, so a fourth field is
    // ignored. "10:" gives 10, and text without digits gives 0.
    for (const auto& c : cases) EXPECT_EQ(parseLengthSeconds(c.text), c.seconds) << c.text;
}

// Both colon and dash dates parse, read as UTC; for example, 2021-07-14 09:30:00 gives 1626255000.
// Impossible or partial dates give zero or less.
TEST(PhotoTime, ParsesExifTimesAsUtc) {
    EXPECT_EQ(parsePhotoTime("2021:07:14 09:30:00"), 1626255000);
    EXPECT_EQ(parsePhotoTime("2023-03-01 12:00:00"), 1677672000);
    for (const char* bad : {"", "0000:00:00 00:00:00", "2021:13:01 00:00:00", "garbage", "2021:07"})
        EXPECT_LE(parsePhotoTime(bad), 0) << bad;
}

// For VIDEO_TS and MPEGAV disc layouts, the alias is the folder above the disc folder, and a disc
// folder at the root falls back to the file stem. Other files use their stem, and a name without
// an extension gives an empty alias.
TEST(VideoAlias, DiscTitlesAndFileNames) {
    struct Case {
        const char* rel;
        const char* alias;
    } cases[] = {
        {"Movie/VIDEO_TS/VTS_01_1.VOB", "Movie"},
        {"VIDEO_TS/VTS_01_1.VOB", "VTS_01_1"},
        {"Films/Old Movie/VIDEO_TS/VTS_02_1.VOB", "Old Movie"},
        {"Disc/MPEGAV/AVSEQ01.DAT", "Disc"},
        {"a/b/holiday.2012.mkv", "holiday.2012"},
        {"clip.mp4", "clip"},
        {"folder/noextension", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(computeVideoAlias(c.rel), c.alias) << c.rel;
    // A 300-character stem is capped at 127 characters.
    EXPECT_EQ(computeVideoAlias(std::string(300, 'n') + ".mp4").size(), 127u);
}

// The album artist keys the row only when the second argument is 0 and the album artist is
// non-empty; otherwise the song's artist is used.
TEST(AlbumRows, AlbumArtistKeysTheRowOnlyWhenAavIsZero) {
    SongAlbum withAlbumArtist{"Night Drives", "Mira Solen", "Various Artists", false};
    SongAlbum without{"Night Drives", "Mira Solen", "", false};
    EXPECT_EQ(albumRowArtist(withAlbumArtist, 0), "Various Artists");
    EXPECT_EQ(albumRowArtist(withAlbumArtist, 1), "Mira Solen");
    EXPECT_EQ(albumRowArtist(without, 0), "Mira Solen");
    EXPECT_EQ(albumRowArtist(without, 1), "Mira Solen");
}

// Matching ignores case and accepts a missing dot ("mkv"), but the extension must match whole:
// ".mp4x" is no video.
TEST(MediaKinds, ExtensionsTheIndexerReliesOn) {
    for (const char* e : {".mp4", ".dat", ".vob", ".VOB", "mkv", ".ts"}) EXPECT_EQ(mediaKindOfExt(e), MediaKind::Video) << e;
    for (const char* e : {".wma", ".flac", ".wav", ".ogg", ".mp3", ".M4A"}) EXPECT_EQ(mediaKindOfExt(e), MediaKind::Audio) << e;
    for (const char* e : {".jpg", ".JPEG", ".png"}) EXPECT_EQ(mediaKindOfExt(e), MediaKind::Image) << e;
    for (const char* e : {"", ".", ".txt", ".srt", ".mp4x"}) EXPECT_EQ(mediaKindOfExt(e), MediaKind::None) << e;
}

}  // namespace
