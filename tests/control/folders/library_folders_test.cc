// The folder list's decisions: adding a folder, and mount all.
#include <gtest/gtest.h>

#include <set>

#include "library_folders.h"

namespace ctl {
namespace {

using Strings = std::vector<std::string>;

// The new path and the listed folders are compared after normalising, so /y/Photos/2020/ is
// reported without its slash; a folder that would hold listed ones is still added, with inside
// naming them in list order.
TEST(LibraryFolders, AddingAFolder) {
    std::vector<LibraryFolder> listed = {{"/x/Music", ""}, {"/y/Photos/2020/", ""}};
    struct Case {
        std::string path;
        AddCheck::Verdict verdict;
        std::string parent;
        Strings inside;
    } cases[] = {
        {"/x/Music2", AddCheck::Add, "", {}},  // a prefix sibling
        {"/x/Music/", AddCheck::AlreadyListed, "", {}},
        {"/x/Music/Rock", AddCheck::InsideListed, "/x/Music", {}},
        {"/y/Photos", AddCheck::Add, "", {"/y/Photos/2020"}},
        {"/", AddCheck::Add, "", {"/x/Music", "/y/Photos/2020"}},
        {"smb://nas/share", AddCheck::NotLocal, "", {}},
        {"//nas/share", AddCheck::NotLocal, "", {}},
        {"relative/dir", AddCheck::NotLocal, "", {}},
    };
    for (const Case& c : cases) {
        AddCheck r = CheckNewFolder(c.path, listed);
        EXPECT_EQ(r.verdict, c.verdict) << c.path;
        EXPECT_EQ(r.parent, c.parent) << c.path;
        EXPECT_EQ(r.inside, c.inside) << c.path;
    }
}

// The plan sorts the folders: those in the first list but not listed are unmounted, listed ones
// already in it are watched, listed ones missing from it are mounted if the probe finds them, and
// those the probe does not find are unavailable.
TEST(LibraryFolders, MountAll) {
    std::vector<LibraryFolder> listed = {{"/x/Music/", ""}, {"/x/New", ""}, {"/media/usb/Songs", "ABC123"}};
    std::set<std::string> onDisk = {"/x/Music", "/x/New"};
    MountAllPlan plan = PlanMountAll({"/x/Music", "/x/Extra"}, listed,
                                     [&](const std::string& p) { return onDisk.count(p) != 0; });
    EXPECT_EQ(plan.unmount, Strings{"/x/Extra"});
    EXPECT_EQ(plan.watch, Strings{"/x/Music"});
    EXPECT_EQ(plan.mount, Strings{"/x/New"});
    EXPECT_EQ(plan.unavailable, Strings{"/media/usb/Songs"});
}

// A folder on no removable drive gets its path as info and an empty duid.
TEST(LibraryFolders, NewEntryOffUsbHasNoDiskId) {
    LibraryFolder f = NewLibraryFolder("/proc");
    EXPECT_EQ(f.info, "/proc");
    EXPECT_EQ(f.duid, "");
}

}  // namespace
}  // namespace ctl
