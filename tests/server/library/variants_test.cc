/*
 * Tests chooseItemVariant. From a request (class letter, extension, flag bits j, album row text
 * pi, variant name, download flag, file path and an album art lookup), it picks the file to serve,
 * how its content is typed, the download extension and the quoted download name. describe flattens
 * each choice into one string so that table rows can state whole results. Further tests cover
 * chooseAlbumPicture and downloadDisposition, which builds the name from a path and an extension.
 */
#include "variants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The names used in expected strings. "?" after the switch covers any value outside the listed
// enumerators.
const char* fileName(VariantFile f) {
    switch (f) {
        case VariantFile::Refused: return "refused";
        case VariantFile::Item: return "item";
        case VariantFile::Derived: return "derived";
        case VariantFile::NoArt: return "noart.jpg";
        case VariantFile::NoArtYet: return "noartyet.jpg";
    }
    return "?";
}

const char* contentName(VariantContent c) {
    switch (c) {
        case VariantContent::Unchanged: return "unchanged";
        case VariantContent::Binary: return "binary";
        case VariantContent::JPG: return "jpg";
        case VariantContent::MP4: return "mp4";
        case VariantContent::AudioMP4: return "audio-mp4";
    }
    return "?";
}

// j holds the flag bits, and pi is the album row given as text.
struct Case {
    char cls;
    const char* ext;
    uint32_t j;
    const char* pi;
    const char* t;
    bool download;
    const char* file;
    // Expected: "<file>[ <suffix>] <content> ext=<downloadExt> name=<disposition>"
    std::string want;
};

// Album rows the fake volume knows: aa row -> art state.
const std::map<int64_t, uint32_t> kAlbums = {{7, 0}, {8, 15}, {9, 0x21}, {10, 3}};

// The suffix, and "@aa" with the album row, appear only for a Derived file, and the row only when
// albumRow is set.
std::string describe(const VariantChoice& c) {
    std::string s = fileName(c.file);
    if (c.file == VariantFile::Derived) s += " " + c.suffix + (c.albumRow ? "@aa" + std::to_string(c.aaRow) : "");
    return s + " " + contentName(c.content) + " ext=" + c.downloadExt + " name=" + c.disposition;
}

TEST(VariantsTest, VariantTableAndDownloadNames) {
    const char* movie = "Movies/Holiday.2012.avi";
    const char* song = "Music/Abba/Waterloo.mp3";
    // Traced from the rows: for video, "ss" is derived unless j has 0x4, "sm" unless 0x40, and
    // "sl" unless 0x400, while "s2" stays derived with 0x4. Audio "s" is derived as sa.m4a only
    // with j 0x8000. For "a", album rows 7 and 8 (states 0 and 15) give noartyet.jpg, rows 9 and
    // 10 give m.jpg of that album, and rows that are missing or unknown give noart.jpg. A variant
    // name of 32 letters passes, while 33 letters or any dot, slash, backslash or '%' is refused.
    const std::vector<Case> cases = {
        // Video: stills, converted sizes, anything else is the video itself.
        {'v', ".avi", 0, "", "", false, movie, "item unchanged ext= name="},
        {'v', ".avi", 0, "", "", true, movie, "item binary ext= name=\"Holiday.2012.avi\""},
        {'v', ".avi", 0, "", "ss", true, movie, "derived ss.mp4 binary ext=.mp4 name=\"Holiday.mp4\""},
        {'v', ".avi", 0, "", "ss", false, movie, "derived ss.mp4 mp4 ext=.mp4 name="},
        {'v', ".avi", 0x4, "", "ss", false, movie, "item mp4 ext= name="},
        {'v', ".avi", 0x4, "", "sm", false, movie, "derived sm.mp4 mp4 ext=.mp4 name="},
        {'v', ".avi", 0x40, "", "sm", false, movie, "item mp4 ext= name="},
        {'v', ".avi", 0x400, "", "sl", true, movie, "item binary ext= name=\"Holiday.2012.avi\""},
        {'v', ".avi", 0x4, "", "s2", false, movie, "derived s2.mp4 mp4 ext=.mp4 name="},
        {'v', ".avi", 0, "", "t", false, movie, "derived t.jpg jpg ext=.jpg name="},
        {'v', ".avi", 0, "", "p", true, movie, "derived p.jpg binary ext=.jpg name=\"Holiday.jpg\""},
        {'v', ".avi", 0, "", "q2", false, movie, "derived q2.jpg jpg ext=.jpg name="},
        {'v', ".avi", 0, "", "x", false, movie, "item unchanged ext= name="},
        {'v', ".avi", 0, "", "a", false, movie, "item unchanged ext= name="},
        // Photo: any variant is a picture of that letter.
        {'i', ".png", 0, "", "q", false, "Pics/a.png", "derived q.jpg unchanged ext=.jpg name="},
        {'i', ".png", 0, "", "w", true, "Pics/a.png", "derived w.jpg binary ext=.jpg name=\"a.jpg\""},
        // Audio: converted copy when made, the album picture or a stand-in.
        {'a', ".mp3", 0x8000, "", "s", false, song, "derived sa.m4a audio-mp4 ext=.m4a name="},
        {'a', ".mp3", 0x8000, "", "s", true, song, "derived sa.m4a audio-mp4 ext=.m4a name=\"Waterloo.m4a\""},
        {'a', ".mp3", 0, "", "s", false, song, "item unchanged ext= name="},
        {'a', ".mp4", 0, "", "", false, song, "item audio-mp4 ext= name="},
        {'a', ".mp4", 0, "", "x", false, song, "item audio-mp4 ext= name="},
        {'a', ".mp4", 0, "", "", true, song, "item binary ext= name=\"Waterloo.mp3\""},
        {'a', ".mp3", 0, "7", "a", false, song, "noartyet.jpg jpg ext=.jpg name="},
        {'a', ".mp3", 0, "8", "a", false, song, "noartyet.jpg jpg ext=.jpg name="},
        {'a', ".mp3", 0, "9", "a", false, song, "derived m.jpg@aa9 jpg ext=.jpg name="},
        {'a', ".mp3", 0, "10", "a", true, song, "derived m.jpg@aa10 jpg ext=.jpg name=\"Waterloo.jpg\""},
        {'a', ".mp3", 0, "", "a", false, song, "noart.jpg jpg ext=.jpg name="},
        {'a', ".mp3", 0, "11", "a", false, song, "noart.jpg jpg ext=.jpg name="},  // aa row gone
        {'a', ".mp3", 0, "", "a", true, song, "noart.jpg jpg ext=.jpg name=\"Waterloo.jpg\""},
        // Other classes have no variants.
        {'u', ".txt", 0, "", "t", false, "notes.txt", "item unchanged ext= name="},
        {'d', "", 0, "", "t", false, "Movies", "item unchanged ext= name="},
        {0, "", 0, "", "t", true, "notes", "item binary ext= name=\"notes\""},
        // A variant is part of a file name: only a short plain name.
        {'v', ".avi", 0, "", "t/../../../etc/passwd", false, movie, "refused unchanged ext= name="},
        {'i', ".jpg", 0, "", "..", false, "a.jpg", "refused unchanged ext= name="},
        {'i', ".jpg", 0, "", "t.x", false, "a.jpg", "refused unchanged ext= name="},
        {'i', ".jpg", 0, "", "t%2F", false, "a.jpg", "refused unchanged ext= name="},
        {'u', "", 0, "", "t\\x", false, "a", "refused unchanged ext= name="},
        {'i', ".jpg", 0, "", "abcdefghijabcdefghijabcdefghijabc", false, "a.jpg", "refused unchanged ext= name="},
        {'i', ".jpg", 0, "", "abcdefghijabcdefghijabcdefghijab", false, "a.jpg",
         "derived abcdefghijabcdefghijabcdefghijab.jpg unchanged ext=.jpg name="},
    };
    for (const Case& c : cases) {
        // Each case builds a fresh request, and the lookup answers from kAlbums with nullopt for
        // rows it does not hold.
        VariantRequest req;
        req.cls = c.cls;
        req.ext = c.ext;
        req.j = c.j;
        req.pi = c.pi;
        req.variant = c.t;
        req.download = c.download;
        req.file = c.file;
        req.albumArtState = [](int64_t row) -> std::optional<uint32_t> {
            auto it = kAlbums.find(row);
            if (it == kAlbums.end()) return std::nullopt;
            return it->second;
        };
        // A class of 0 is printed as '0' so that the failure message stays readable.
        EXPECT_EQ(describe(chooseItemVariant(req)), c.want)
            << "class " << (c.cls ? c.cls : '0') << " t=" << c.t << " j=" << c.j << " b=" << c.download;
    }
}

TEST(VariantsTest, StandInPicturesComeFromTheWebFolder) {
    VariantRequest req;
    req.cls = 'a';
    req.variant = "a";
    req.file = "x.mp3";
    EXPECT_TRUE(chooseItemVariant(req).webFolder());
    req.variant = "s";
    EXPECT_FALSE(chooseItemVariant(req).webFolder());
}

// From the cases: states 1 and 0x13 give the album's m.jpg, while 0 and 0x2f give noart.jpg. No
// download extension or name is set.
TEST(VariantsTest, AlbumPictures) {
    EXPECT_EQ(describe(chooseAlbumPicture(5, 1)), "derived m.jpg@aa5 jpg ext= name=");
    EXPECT_EQ(describe(chooseAlbumPicture(5, 0x13)), "derived m.jpg@aa5 jpg ext= name=");
    EXPECT_EQ(describe(chooseAlbumPicture(5, 0)), "noart.jpg jpg ext= name=");
    EXPECT_EQ(describe(chooseAlbumPicture(5, 0x2f)), "noart.jpg jpg ext= name=");  // the service has none
}

// Quotes, CR, LF, tab, DEL and backslashes are removed, and a name left empty gives an empty
// result. The stem ends at the first dot, so "Holiday.2012.avi" with ".mp4" gives "Holiday.mp4".
// With an extension the stem keeps at most 240 bytes, and without one the whole name keeps 254.
// "x" plus 200 'é' (400 bytes) would reach 240 bytes in the middle of a character, so the cut
// keeps "x" and 238 bytes.
TEST(VariantsTest, DownloadNamesCannotBreakTheHeader) {
    const std::string e2 = "é";
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += e2;
    struct NameCase {
        std::string file, ext, want;
    };
    const std::vector<NameCase> cases = {
        {"Movies/Holiday.2012.avi", ".mp4", "\"Holiday.mp4\""},
        {"Holiday.2012.avi", "", "\"Holiday.2012.avi\""},
        {"evil\".mp4\r\nSet-Cookie: a=b", "", "\"evil.mp4Set-Cookie: a=b\""},
        {"tab\there\x7f.avi", "", "\"tabhere.avi\""},
        {"ends\\", "", "\"ends\""},
        {"\"\r\n", "", ""},
        {"Movies/", "", ""},
        {"", ".mp4", ""},
        {".avi", ".mp4", "\".mp4\""},
        {"noext", ".mp4", "\"noext.mp4\""},
        {std::string(300, 'a') + ".avi", ".mp4", "\"" + std::string(240, 'a') + ".mp4\""},
        {std::string(300, 'a') + ".avi", "", "\"" + std::string(254, 'a') + "\""},
        // 240 bytes would end inside a character: the cut goes before it.
        {"x" + accents + ".avi", ".mp4", "\"x" + accents.substr(0, 238) + ".mp4\""},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(downloadDisposition(c.file, c.ext), c.want) << c.file.substr(0, 40);
}

}  // namespace
