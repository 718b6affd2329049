/*
 * Tests the path helpers. normalizePath tidies separators and drive letters, and tdbDirFor chooses
 * the data folder of a mounted volume. mkTFile builds a derived file's path under ".tdb" from a
 * row number's hex digits. The delete functions remove the files of one row or the stream files
 * below a folder, and each returns how many it removed. The delete tests build real trees with
 * touch in a scratch folder and then compare what is left using filesBelow.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Backslashes become '/', a drive letter is upper-cased and one trailing separator is dropped,
// unless that leaves nothing. For example, "d:\\" becomes "D:/" and then "D:", while "/" stays as
// it is.
TEST(PathsTest, NormalizePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c:\\Music\\", "C:/Music"},
        {"c:/Music", "C:/Music"},
        {"D:\\Photos\\2012\\Summer", "D:/Photos/2012/Summer"},
        {"d:\\", "D:"},                    // a drive root keeps two characters
        {"D:", "D:"},
        {"C:/Music//", "C:/Music/"},       // only one final separator goes
        {"/home/me/Music/", "/home/me/Music"},
        {"/home/me/Music", "/home/me/Music"},
        {"/", "/"},
        {"\\\\server\\share\\", "//server/share"},
        {"music\\pop", "music/pop"},
        {"1:/x", "1:/x"},                  // not a drive letter
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalizePath(in), want) << in;
}

// With an empty first argument the mount point is returned unchanged. Otherwise the drive colon is
// dropped and the rest is appended: "/data" with "C:/Music" gives "/data/C/Music".
TEST(PathsTest, DataFolderOfAVolume) {
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"", "C:/Music"}, "C:/Music"},
        {{"", "/srv/music"}, "/srv/music"},
        {{"/data", "C:/Music"}, "/data/C/Music"},
        {{"/data", "C:"}, "/data/C"},
        {{"/data", "C:/"}, "/data/C"},
        {{"/data", "C:Music"}, "/data/C/Music"},
        {{"/data", "/srv/music"}, "/data/srv/music"},
        // Relative mount points keep every character: "ab" and "ac" must not share "/data/a".
        {{"/data", "ab"}, "/data/ab"},
        {{"/data", "ac/d"}, "/data/ac/d"},
        {{"/data", "C"}, "/data/C"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(tdbDirFor(in.first, in.second), want) << in.second;
}

// The row is written as at least eight hex digits. The first three pairs become folders, and the
// remaining digits plus the suffix form the name. For example, 0x1a2b becomes "00001a2b", giving
// "00/00/1a/2b". 4886718345 is 0x123456789, giving "12/34/56" and "789". UINT64_MAX leaves ten
// 'f's for the name.
TEST(PathsTest, DerivedFilePaths) {
    EXPECT_EQ(mkTFile("D:/Photos", 0x1a2b, "t.jpg"), "D:/Photos/.tdb/00/00/1a/2bt.jpg");
    EXPECT_EQ(mkTFile("D:/Photos", 4886718345ull, "t.jpg"), "D:/Photos/.tdb/12/34/56/789t.jpg");
    EXPECT_EQ(mkTFile("/srv/m", 0x12345678, ""), "/srv/m/.tdb/12/34/56/78");
    EXPECT_EQ(mkTFile("/srv/m", 1, "m.jpg"), "/srv/m/.tdb/00/00/00/01m.jpg");
    EXPECT_EQ(mkTFile("/srv/m", UINT64_MAX, "-123k.m3u8"), "/srv/m/.tdb/ff/ff/ff/ffffffffff-123k.m3u8");
    // 511 characters at most.
    std::string dir(511 - std::string("/.tdb/00/00/00/01").size(), 'd');
    EXPECT_EQ(mkTFile(dir, 1, "").size(), 511u);
    EXPECT_EQ(mkTFile(dir, 1, "t.jpg"), "");
}

void touch(const std::string& path) {
    // Parent folders are made first, so any depth of path can be touched.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Collects regular files only, as paths relative to root, so emptied folders do not show up in the
// comparisons.
std::set<std::string> filesBelow(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

TEST(PathsTest, DeleteTFilesRemovesOneRowsFilesOnly) {
    std::string dir = makeScratchDir();
    std::string folder = dir + "/.tdb/00/00/1a";
    for (const char* name : {"2bt.jpg", "2bq.jpg", "2bss.mp4", "2b-123k.m3u8", "2b_sub.archive", "2ct.jpg", "2at.jpg"})
        touch(folder + "/" + name);
    touch(dir + "/.tdb/00/00/1b/2bt.jpg");  // same last digits, another row
    // Row 0x1a2b lives in 00/00/1a with names starting "2b", and five of the seven touched names
    // do. "2ct" and "2at" belong to other rows, and folder 1b holds another row even though it has
    // the same "2b". A repeat call finds nothing, and a row whose folder is missing also gives 0.
    EXPECT_EQ(deleteTFiles_(dir, 0x1a2b), 5);
    EXPECT_EQ(filesBelow(dir + "/.tdb"), (std::set<std::string>{"00/00/1a/2ct.jpg", "00/00/1a/2at.jpg",
                                                                 "00/00/1b/2bt.jpg"}));
    EXPECT_EQ(deleteTFiles_(dir, 0x1a2b), 0);
    EXPECT_EQ(deleteTFiles_(dir, 0x99999999), 0);  // no folder at all

    // Rows of more than eight digits share the folder of an eight-digit row
    // whose last digits begin their names: each keeps its own files.
    std::string shared = dir + "/.tdb/12/34/56";
    // 0x12345678 maps to folder 12/34/56 with prefix "78", and 0x123456789 maps to the same folder
    // with prefix "789". The eight-digit row removes only "78t.jpg". The nine-digit row removes
    // "789t.jpg" and "789-2-1.ts" but keeps "7890t.jpg".
    for (const char* name : {"78t.jpg", "789t.jpg", "789-2-1.ts", "7890t.jpg"}) touch(shared + "/" + name);
    EXPECT_EQ(deleteTFiles_(dir, 0x12345678), 1);
    EXPECT_EQ(deleteTFiles_(dir, 0x123456789), 2);
    EXPECT_EQ(filesBelow(shared), (std::set<std::string>{"7890t.jpg"}));
}

TEST(PathsTest, StreamFileCleanUp) {
    std::string dir = makeScratchDir();
    std::string tdb = dir + "/.tdb";
    // x.ts sits nine folders below .tdb and y.ts eleven below. This depth gap decides which files
    // the first two cleanups reach.
    std::string deep = tdb + "/1/2/3/4/5/6/7/8/9/10/11";  // files here are 11 folders down
    for (const std::string& f : {tdb + "/00/00/1a/2b-123k.m3u8", tdb + "/00/00/1a/2b-1-123k0.ts",
                                 tdb + "/00/00/1a/2bt.jpg", tdb + "/00/00/1a/2b.m3u8.part", tdb + "/ls",
                                 tdb + "/a.m3u8", tdb + "/1/2/3/4/5/6/7/8/9/x.ts", deep + "/y.ts",
                                 deep + "/y.m3u8"})
        touch(f);

    // Counts a.m3u8 and 2b-123k.m3u8. "2b.m3u8.part" does not end in ".m3u8", so it stays, and
    // y.m3u8 is too deep.
    EXPECT_EQ(deleteM3U8List(dir), 2);
    EXPECT_FALSE(fs::exists(tdb + "/a.m3u8"));
    EXPECT_FALSE(fs::exists(tdb + "/00/00/1a/2b-123k.m3u8"));
    EXPECT_TRUE(fs::exists(deep + "/y.m3u8"));  // past ten levels

    // Here this call removes the two ".ts" files within reach and leaves y.ts eleven folders down.
    EXPECT_EQ(deleteAllM3U8(dir), 2);
    EXPECT_FALSE(fs::exists(tdb + "/00/00/1a/2b-1-123k0.ts"));
    EXPECT_FALSE(fs::exists(tdb + "/1/2/3/4/5/6/7/8/9/x.ts"));
    EXPECT_TRUE(fs::exists(deep + "/y.ts"));

    // Unlike the calls above, this one is given the .tdb folder itself, and it reaches y.ts eleven
    // folders down.
    EXPECT_EQ(deleteAllTSFiles(tdb), 1);
    EXPECT_EQ(filesBelow(tdb), (std::set<std::string>{"00/00/1a/2bt.jpg", "00/00/1a/2b.m3u8.part", "ls",
                                                       "1/2/3/4/5/6/7/8/9/10/11/y.m3u8"}));
    // A missing folder counts as nothing removed rather than as a failure.
    EXPECT_EQ(deleteM3U8List(dir + "/absent"), 0);
}

}  // namespace
