// M3U files: lines as paths, names, character sets.
#include <gtest/gtest.h>

#include <set>

#include "m3u.h"

namespace ctl {
namespace {

// Expected rules: a relative line is joined to the folder, a backslash counts as a separator, .
// and .. are resolved, and .. stops at the root; file URLs are decoded; another host, another
// scheme or an escaped NUL gives an empty path.
TEST(M3u, LinesAsPaths) {
    struct Case {
        std::string line, path;
    } cases[] = {
        {"/music/a.mp3", "/music/a.mp3"},
        {"b.mp3", "/lists/b.mp3"},
        {"sub\\c.mp3", "/lists/sub/c.mp3"},
        {"../music/./d.mp3", "/music/d.mp3"},
        {"../../../../e.mp3", "/e.mp3"},
        {"file:///music/My%20Song%C3%A9.mp3", "/music/My Song\xc3\xa9.mp3"},
        {"file://localhost/music/f.mp3", "/music/f.mp3"},
        {"file:/music/g+h.mp3", "/music/g+h.mp3"},
        {"file://nas/music/f.mp3", ""},  // another machine's
        {"http://radio.example/stream.mp3", ""},
        {"smb://nas/share/x.mp3", ""},
        {"file:///bad%00name.mp3", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(M3uLineToPath(c.line, "/lists"), c.path) << c.line;
}

// The text starts with a UTF-8 byte order mark and mixes CRLF and LF endings. The path before the
// first #AGNAME belongs to no list and is dropped; #EXTINF, blank, whitespace-only and # comment
// lines are skipped. #AGNAME takes its name after a colon or a space, and each one starts a new
// list.
TEST(M3u, PlaylistsByName) {
    std::string text =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "/music/before-any-name.mp3\r\n"
        "#AGNAME:Road Trip\r\n"
        "#EXTINF:123,Artist - Title\r\n"
        "a.mp3\r\n"
        "\r\n"
        "   \r\n"
        "# a comment\r\n"
        "/music/b.mp3\r\n"
        "#AGNAME Evening\n"
        "c.mp3\n";
    M3uOptions o;
    o.folder = "/lists";
    auto lists = ParseM3u(text, o);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].name, "Road Trip");
    EXPECT_EQ(lists[0].paths, (std::vector<std::string>{"/lists/a.mp3", "/music/b.mp3"}));
    EXPECT_EQ(lists[1].name, "Evening");
    EXPECT_EQ(lists[1].paths, (std::vector<std::string>{"/lists/c.mp3"}));

    // Paths with no #AGNAME above them make no playlist at all.
    EXPECT_TRUE(ParseM3u("#EXTM3U\n/music/a.mp3\n", o).empty()) << "no name, no playlist";
    EXPECT_TRUE(ParseM3u("", o).empty());
}

// Expected: bytes that are valid UTF-8 are kept, and any other bytes are read in the code page, so
// 0xE9 in CP1252 becomes the two UTF-8 bytes C3 A9.
TEST(M3u, CharacterSets) {
    M3uOptions o;
    o.folder = "/lists";
    o.codePage = "CP1252";
    // UTF-8 text in a .m3u is taken as UTF-8.
    auto utf8 = ParseM3u("#AGNAME Caf\xc3\xa9\n/m/Caf\xc3\xa9.mp3\n", o);
    ASSERT_EQ(utf8.size(), 1u);
    EXPECT_EQ(utf8[0].name, "Caf\xc3\xa9");
    EXPECT_EQ(utf8[0].paths[0], "/m/Caf\xc3\xa9.mp3");
    // Anything else in a .m3u is the code page's.
    auto cp = ParseM3u("#AGNAME Caf\xe9\n/m/Caf\xe9.mp3\n", o);
    ASSERT_EQ(cp.size(), 1u);
    EXPECT_EQ(cp[0].name, "Caf\xc3\xa9");
    EXPECT_EQ(cp[0].paths[0], "/m/Caf\xc3\xa9.mp3");
    // A Latin-1 name on disk: the raw bytes are kept when only they name a file.
    std::set<std::string> disk = {"/m/Caf\xe9.mp3"};
    // The fake disk holds only the raw-byte name, so the converted path fails the check and the
    // raw bytes are kept.
    o.exists = [&](const std::string& p) { return disk.count(p) != 0; };
    auto raw = ParseM3u("#AGNAME x\n/m/Caf\xe9.mp3\n", o);
    EXPECT_EQ(raw[0].paths[0], "/m/Caf\xe9.mp3");
    // A .m3u8 is UTF-8 whatever its bytes.
    o.utf8 = true;
    // exists is cleared, so the raw bytes kept below come from utf8 alone.
    o.exists = nullptr;
    auto forced = ParseM3u("#AGNAME x\n/m/Caf\xe9.mp3\n", o);
    EXPECT_EQ(forced[0].paths[0], "/m/Caf\xe9.mp3");
}

TEST(M3u, FileNames) {
    // The extension is matched without regard to case and must end the name; a bare .m3u with
    // nothing before it is refused.
    for (const char* n : {"a.m3u", "a.M3U", "b.m3u8", "c.M3u8"}) EXPECT_TRUE(IsM3uName(n)) << n;
    for (const char* n : {"a.m3u.bak", ".m3u", "a.mp3", "m3u"}) EXPECT_FALSE(IsM3uName(n)) << n;
}

TEST(M3u, LongLinesAndBinaryGarbage) {
    M3uOptions o;
    o.folder = "/lists";
    // A 1 MiB line must be kept whole, and a line of control and invalid bytes still gives a path,
    // so there are two paths; the first is 7 bytes of "/lists/" plus 1048576.
    std::string text = "#AGNAME big\n" + std::string(1 << 20, 'x') + "\n\x01\x02\xff\xfe\n";
    auto lists = ParseM3u(text, o);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].paths.size(), 2u);
    EXPECT_EQ(lists[0].paths[0].size(), std::string("/lists/").size() + (1 << 20));
}

}  // namespace
}  // namespace ctl
