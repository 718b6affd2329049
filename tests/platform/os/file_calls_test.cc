/*
 * Tests of the os file-call wrappers: renaming with and without replacement onto files, folders,
 * symlinks and free names, injected failure of the nth call of one kind, and hidden temporary
 * names placed beside a target. Each test works in its own scratch folder, emptied at its start,
 * and checks the results through std::filesystem and plain streams rather than the wrappers
 * themselves.
 */
#include "file_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The folder is named after the running test and the process id under BRENLA_TEST_TMP, and
// whatever an earlier run left there is removed first, so every test starts from an empty folder.
std::string scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(BRENLA_TEST_TMP) + "/os_" + info->name() + "_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(FileCalls, RenamesWithoutReplacingNeverFollowTheLastComponent) {
    std::string d = scratch();
    put(d + "/a", "A");
    put(d + "/b", "B");
    fs::create_directory(d + "/dir");
    fs::create_directory(d + "/other");
    put(d + "/outside", "keep");
    fs::create_symlink(d + "/outside", d + "/link");

    // The cases run in order and build on one another: "c" and "dir2" exist only after their
    // cases, and the last case moves "b" onto "link", which is why the checks below find a plain
    // file holding "B" there while "outside" still holds "keep".
    struct Case {
        const char *from, *to;
        bool replace;
        int rc;
        const char* what;
    } cases[] = {
        {"a", "b", false, -1, "a file onto a file"},
        {"dir", "other", false, -1, "a folder onto a folder"},
        {"a", "link", false, -1, "a file onto a link"},
        {"a", "c", false, 0, "a file onto a free name"},
        {"dir", "dir2", false, 0, "a folder onto a free name"},
        {"b", "link", true, 0, "replacing a link replaces the link, not its target"},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(os::renameFile(d + "/" + c.from, d + "/" + c.to, c.replace), c.rc) << c.what;
        // Only failing cases check errno: a move without replacing onto any taken name, the
        // symlink's own name included, must report EEXIST.
        if (c.rc) {
            EXPECT_EQ(errno, EEXIST) << c.what;
        }
    }
    EXPECT_EQ(get(d + "/c"), "A");
    EXPECT_TRUE(fs::is_directory(d + "/dir2"));
    EXPECT_FALSE(fs::is_symlink(d + "/link"));
    EXPECT_EQ(get(d + "/link"), "B");
    EXPECT_EQ(get(d + "/outside"), "keep");
}

TEST(FileCalls, TheNthCallOfAKindFailsAndOnlyThatOne) {
    std::string d = scratch();
    // Open calls are counted from here: the second fails with ENOSPC, while the first and third
    // open normally.
    os::failFileCall(os::FileCall::Open, 2, ENOSPC);
    os::Fd first(os::openFile(d + "/1", O_WRONLY | O_CREAT, 0644));
    errno = 0;
    os::Fd second(os::openFile(d + "/2", O_WRONLY | O_CREAT, 0644));
    EXPECT_EQ(errno, ENOSPC);
    os::Fd third(os::openFile(d + "/3", O_WRONLY | O_CREAT, 0644));
    EXPECT_TRUE(first && !second && third);

    // No error code is given here; the test checks only that this one write fails and the next
    // succeeds.
    os::failFileCall(os::FileCall::Write, 1);
    EXPECT_FALSE(os::writeAll(first.get(), "x", 1));
    EXPECT_TRUE(os::writeAll(first.get(), "y", 1));
    os::failFileCall(os::FileCall::Unlink, 1);
    EXPECT_NE(os::unlinkFile(d + "/3"), 0);
    EXPECT_EQ(os::unlinkFile(d + "/3"), 0);
    os::failFileCall(os::FileCall::Rename, 1);
    // Clearing drops the pending rename fault before it fires, so the rename below succeeds; "4"
    // then holds only "y", the failed write having added nothing.
    os::clearFileFaults();
    EXPECT_EQ(os::renameFile(d + "/1", d + "/4", false), 0);
    EXPECT_EQ(get(d + "/4"), "y");
}

TEST(FileCalls, TemporaryNamesAreHiddenAndBesideTheTarget) {
    // Two calls for the same target must give different names, each starting with the target's
    // folder and a hidden ".brenla-tmp-" prefix; a bare name gets no folder in front.
    std::string a = os::tempNameBeside("/x/y/file.mp4"), b = os::tempNameBeside("/x/y/file.mp4");
    EXPECT_EQ(a.rfind("/x/y/.brenla-tmp-", 0), 0u) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(os::tempNameBeside("file").rfind(".brenla-tmp-", 0), 0u);
}

}  // namespace
