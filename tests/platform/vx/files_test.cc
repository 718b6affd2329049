/*
 * Exercises the file layer: the directory walker and its rules on depth, hidden entries,
 * exclusions, symlinks and temporaries, plus making, copying, renaming and deleting paths. It also
 * covers moves across file systems, scratch folders tied to a handle, and running external tools
 * under time limits. Each test builds its tree under a fresh folder from makeTestDir. walk() turns
 * a walker into relative names, with a trailing slash on folders, so a whole listing compares in
 * one check.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "test_dir.h"
#include "cfg.h"
#include "file_calls.h"
#include "tools.h"

namespace {

void touch(const std::string& path, size_t bytes = 1) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Drains a walker begun by lsdirBegin: lsdirNext fills e until it returns false, and d owns the
// walker for the whole loop.
std::vector<std::string> walk(const std::string& root, const LsDirOptions& opts) {
    std::vector<std::string> seen;
    auto d = lsdirBegin(root, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e)) seen.push_back(e.rel + (e.isDir ? "/" : ""));
    return seen;
}

TEST(Files, WalkerDepthHiddenAndExclusions) {
    std::string root = makeTestDir("walk");
    for (auto d : {"a", "a/b", "a/b/c", ".hid", ".tdb", "skipme", "keep"})
        std::filesystem::create_directories(root + "/" + d);
    for (auto f : {"top.mp3", "a/one.jpg", "a/b/two.mp4", "a/b/c/three.txt", ".hid/h.mp3",
                   ".tdb/ls", "skipme/x.mp3", "keep/.dot", "keep/y.mp3"})
        touch(root + "/" + f, 10);
    // keep/loop points back at a, yet it is absent from every listing below, so the walk does not
    // follow it or loop through it.
    std::filesystem::create_directory_symlink(root + "/a", root + "/keep/loop");

    LsDirOptions all;
    // Exclusions here are full paths; in shallow below they are bare names, and both forms leave
    // the folder out.
    all.exclude = {root + "/skipme"};
    EXPECT_EQ(walk(root, all),
              (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/three.txt", "a/b/two.mp4",
                                        "a/one.jpg", "keep/", "keep/y.mp3", "top.mp3"}));

    LsDirOptions shallow;
    // With maxDepth 1, a/b/ and a/one.jpg are listed but a/b/two.mp4 is not, so the root's
    // children are depth 0 and their children depth 1.
    shallow.maxDepth = 1;
    shallow.exclude = {"skipme", "keep"};
    EXPECT_EQ(walk(root, shallow),
              (std::vector<std::string>{"a/", "a/b/", "a/one.jpg", "top.mp3"}));

    LsDirOptions hidden;
    hidden.hidden = true;
    // Depth 0 keeps only the root's children; with hidden set, .hid shows up but .tdb stays out
    // until skipTdb is cleared.
    hidden.maxDepth = 0;
    EXPECT_EQ(walk(root, hidden),
              (std::vector<std::string>{".hid/", "a/", "keep/", "skipme/", "top.mp3"}));
    hidden.skipTdb = false;
    EXPECT_EQ(walk(root, hidden).front(), ".hid/");
    EXPECT_EQ(walk(root, hidden)[1], ".tdb/");

    // A missing root gives an empty listing rather than an error.
    EXPECT_TRUE(walk(root + "/absent", all).empty());
    // 30 is the three 10-byte files under a (one.jpg, two.mp4, three.txt); folders add nothing to
    // the total.
    EXPECT_EQ(vxDiskUsage(root + "/a"), 30u);
}

TEST(Files, MakeCopyRenameDelete) {
    std::string root = makeTestDir("ops");
    EXPECT_EQ(pFileType(root + "/x/y/z"), PFT_NONE);
    EXPECT_TRUE(vxMkdirs(root + "/x/y/z"));
    // Making a folder that already exists counts as success.
    EXPECT_TRUE(vxMkdirs(root + "/x/y/z"));  // already there
    EXPECT_EQ(pFileType(root + "/x/y/z"), PFT_DIR);
    touch(root + "/x/f", 5);
    // Fails because x/f is a regular file, which cannot hold a subfolder.
    EXPECT_FALSE(vxMkdirs(root + "/x/f/sub"));  // a file stands in the way
    EXPECT_EQ(pFileType(root + "/x/f"), PFT_FILE);
    EXPECT_TRUE(vxCopyFile(root + "/x/f", root + "/x/g"));
    EXPECT_EQ(vxDiskUsage(root + "/x/g"), 5u);
    EXPECT_FALSE(vxCopyFile(root + "/absent", root + "/x/h"));
    EXPECT_EQ(pFileType(root + "/x/h"), PFT_NONE);
    EXPECT_TRUE(vxRename(root + "/x", root + "/w"));
    EXPECT_EQ(pFileType(root + "/w/y/z"), PFT_DIR);
    EXPECT_TRUE(vxDeletePath(root + "/w"));
    EXPECT_EQ(pFileType(root + "/w"), PFT_NONE);
    // Deleting a path that is already gone still returns true.
    EXPECT_TRUE(vxDeletePath(root + "/w"));
}

TEST(Files, WalkerHidesOurTemporariesAndReapsOldOnes) {
    std::string root = makeTestDir("ours");
    std::filesystem::create_directories(root + "/a/.brenla-partial");
    // Two prefixed temporaries, one of which is aged 25 hours below, and a partial folder holding
    // one file.
    for (auto f : {"a/x.mp3", "a/.brenla-tmp-old", "a/.brenla-tmp-new", "a/.brenla-partial/1f"}) touch(root + "/" + f);
    auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(25);
    std::filesystem::last_write_time(root + "/a/.brenla-tmp-old", dayAgo);
    LsDirOptions opts;
    opts.hidden = true;
    // Even with hidden set, the prefixed temporaries and the partial folder are left out of the
    // listing.
    EXPECT_EQ(walk(root, opts), (std::vector<std::string>{"a/", "a/x.mp3"}));
    EXPECT_TRUE(std::filesystem::exists(root + "/a/.brenla-tmp-old"));  // only a walk that asks reaps
    // 86400 seconds is 24 hours, so only the 25-hour-old temporary is removed; the new one and the
    // partial folder's file stay.
    opts.reapTempsAfter = 86400;
    EXPECT_EQ(walk(root, opts), (std::vector<std::string>{"a/", "a/x.mp3"}));
    EXPECT_FALSE(std::filesystem::exists(root + "/a/.brenla-tmp-old"));
    EXPECT_TRUE(std::filesystem::exists(root + "/a/.brenla-tmp-new"));
    EXPECT_TRUE(std::filesystem::exists(root + "/a/.brenla-partial/1f"));
}

TEST(Files, RenamesNeverReplaceAndCopiesLandWhole) {
    std::string root = makeTestDir("norepl");
    touch(root + "/a", 3);
    touch(root + "/b", 5);
    std::filesystem::create_directory(root + "/d");
    // pDirFileRename takes a folder and two names inside it, and refuses to rename onto an
    // existing b; moving onto an existing folder d also fails.
    EXPECT_FALSE(pDirFileRename(root, "a", "b"));
    EXPECT_FALSE(pDirFileRename2(root + "/a", root + "/d"));
    EXPECT_EQ(vxDiskUsage(root + "/b"), 5u);
    EXPECT_TRUE(pDirFileRename2(root + "/a", root + "/d/a"));
    EXPECT_EQ(vxDiskUsage(root + "/d/a"), 3u);

    // A copy that fails part way leaves the older file as it was, and no temporary.
    os::failFileCall(os::FileCall::Write, 1);
    EXPECT_FALSE(vxCopyFile(root + "/d/a", root + "/b"));
    os::clearFileFaults();
    EXPECT_EQ(vxDiskUsage(root + "/b"), 5u);
    EXPECT_TRUE(vxCopyFile(root + "/d/a", root + "/b"));
    EXPECT_EQ(vxDiskUsage(root + "/b"), 3u);
    // A link is never copied through.
    std::filesystem::create_symlink(root + "/b", root + "/link");
    // vxCopyFile refuses a symlink as its source.
    EXPECT_FALSE(vxCopyFile(root + "/link", root + "/c"));
    // Three entries remain: b, d and link. Neither c nor a leftover temporary from either copy is
    // there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 3);  // b, d, link, and no temporary
}

TEST(Files, MovesAcrossFileSystemsGoThroughAHiddenCopy) {
    // /dev/shm is another file system than the build tree on this machine;
    // where it is not, the plain rename is what is tested.
    std::string shm = "/dev/shm/brenla_files_test_" + std::to_string(::getpid());
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    std::filesystem::remove_all(shm);
    std::filesystem::create_directories(shm + "/tree/sub");
    touch(shm + "/tree/sub/f", 7);
    touch(shm + "/one", 4);
    std::string root = makeTestDir("xdev");
    touch(root + "/one", 9);
    // pDirFileRename2 will not replace root/one even across file systems. vxRename on the next
    // line does replace it, so root/one then holds the 4 bytes from shm instead of 9.
    EXPECT_FALSE(pDirFileRename2(shm + "/one", root + "/one"));  // never replaces, across too
    EXPECT_TRUE(vxRename(shm + "/one", root + "/one"));
    EXPECT_EQ(vxDiskUsage(root + "/one"), 4u);
    // A whole tree moves across, and its source is gone afterwards.
    EXPECT_TRUE(pDirFileRename2(shm + "/tree", root + "/tree"));
    EXPECT_EQ(vxDiskUsage(root + "/tree/sub/f"), 7u);
    EXPECT_FALSE(std::filesystem::exists(shm + "/tree"));
    EXPECT_FALSE(std::filesystem::exists(shm + "/one"));
    std::filesystem::remove_all(shm);
}

TEST(Files, ScratchDirIsPrivateAndGoesWithItsHandle) {
    std::string root = makeTestDir("scratch");
    std::string first;
    {
        // Two handles on the same base and name get different folders, each starting with root +
        // "/sub".
        VXScratchDir a(root, "sub"), b(root, "sub");
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(b.ok());
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(a.path().rfind(root + "/sub", 0), 0u) << a.path();
        touch(a.path() + "/inside", 3);
        first = a.path();
        VXScratchDir moved = std::move(a);
        // The moved-from handle reports not ok and the folder now belongs to moved, which removes
        // it when the scope ends.
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(pFileType(first + "/inside"), PFT_FILE);  // the move keeps the folder
    }
    EXPECT_EQ(pFileType(first), PFT_NONE);
    // The parent is missing and is not created, so ok() is false.
    EXPECT_FALSE(VXScratchDir(root + "/absent/deeper", "sub").ok());
}

TEST(Tools, RunsWithLimitsAndFindsPrograms) {
    std::string root = makeTestDir("tools");
    // Arguments are separated by "|", and the program's exit status comes back as is.
    EXPECT_EQ(doSystem1("/bin/sh|-c|exit 4"), 4);
    // -1 when the program cannot be started; below, -2 when the one-second limit ends sleep 20.
    EXPECT_EQ(doSystem1("/no/such/program"), -1);
    EXPECT_EQ(doSystem1x("sleep|20", 1, ""), -2);
    // Both stdout and stderr land in out.txt, in the order written, as the content check shows.
    EXPECT_EQ(doSystem1x("/bin/sh|-c|echo hello; echo oops >&2", 5, root + "/out.txt", DS_SILENT), 0);
    std::ifstream in(root + "/out.txt");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "hello\noops\n");
    std::string out;
    // doSystemShell runs the text through a shell and captures its stdout into out.
    EXPECT_EQ(doSystemShell("printf '%s' \"$((6*7))\"", 5, &out), 0);
    EXPECT_EQ(out, "42");

    std::string sh = vxChkTool("sh");
    ASSERT_GE(sh.size(), 3u);
    EXPECT_EQ(sh.substr(sh.size() - 3), "/sh");
    // vxChkTool stores the path it finds under a config key named after the tool.
    EXPECT_EQ(pcfgVal("sh")->str(), sh);  // resolved once, kept in the tool's key
    EXPECT_EQ(vxChkTool("no-such-tool-xyz"), "");
    // A configured path wins over the search.
    pcfgDef("mytool", PCFG_TEXT, "/opt/x/mytool");
    EXPECT_EQ(vxChkTool("mytool"), "/opt/x/mytool");
}

}  // namespace
