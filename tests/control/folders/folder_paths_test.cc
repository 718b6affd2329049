// Folder paths: the mount URL, containment by whole components, the common
// folder of two changes.
#include <gtest/gtest.h>

#include <fstream>

#include "folder_paths.h"
#include "mount_point_info.h"
#include "scratch.h"

namespace ctl {
namespace {

// GetPath builds the request from op, m, vname and vtype: /jmnt with all three for a mount,
// /jumt?m= for an unmount and /jix?f= for a re-index, each with the path alone, and every value is
// form-encoded with uppercase hex.
TEST(MountUrl, FoldersDrivesUnmountAndReindex) {
    struct Case {
        CMountPointInfo::Op op;
        std::string path, vtype, url;
    } cases[] = {
        {CMountPointInfo::Op::Mount, "/home/u/Music", "folder", "/jmnt?m=/home/u/Music&vname=Music&vtype=folder"},
        // A space becomes "+", each byte of an accented letter "%XX".
        {CMountPointInfo::Op::Mount, "/home/u/My Caf\xc3\xa9", "folder",
         "/jmnt?m=/home/u/My+Caf%C3%A9&vname=My+Caf%C3%A9&vtype=folder"},
        // The root of a mounted file system: the drive form with its "/".
        {CMountPointInfo::Op::Mount, "/media/usb", "drive", "/jmnt?m=/media/usb/&vname=usb&vtype=drive"},
        {CMountPointInfo::Op::Mount, "/", "drive", "/jmnt?m=/&vname=/&vtype=drive"},
        // A backslash is a byte of the name, not a separator; & and + are escaped.
        {CMountPointInfo::Op::Mount, "/m/a\\b&c+d", "folder", "/jmnt?m=/m/a%5Cb%26c%2Bd&vname=a%5Cb%26c%2Bd&vtype=folder"},
        // Unmount and re-index never carry a trailing "/": the server compares exactly.
        {CMountPointInfo::Op::Unmount, "/media/usb/", "drive", "/jumt?m=/media/usb"},
        {CMountPointInfo::Op::Unmount, "/home//u/./Music/", "folder", "/jumt?m=/home/u/Music"},
        {CMountPointInfo::Op::Reindex, "/home/u/Music/a b/x.mp3", "folder", "/jix?f=/home/u/Music/a+b/x%2Emp3"},
    };
    for (const Case& c : cases) {
        CMountPointInfo info;
        info.op = c.op;
        // The paths are normalised first, so doubled slashes, . and a trailing slash never reach
        // GetPath; FolderName gives the last component, or / for the root.
        info.m = NormalizeFolder(c.path);
        info.vname = FolderName(info.m);
        info.vtype = c.vtype;
        // A drive mount gets a trailing / on m unless m is already the root; the re-index case
        // also escapes '.', as %2E in x.mp3.
        EXPECT_EQ(info.GetPath(), c.url) << c.path;
    }
}

// SetFolder reads a mountinfo-style table whose fifth field is the mount point, with a space
// written as \040; a path equal to a mount point, trailing slash ignored, is a drive and anything
// else is a folder, and an unreadable line is passed over.
TEST(MountUrl, DriveOrFolderFromTheMountTable) {
    std::string dir = scratchFolder();
    std::string table = dir + "/mountinfo";
    std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "40 22 8:17 / /media/My\\040Disk rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
                            "garbage line\n";
    struct Case {
        std::string path, vtype, vname;
    } cases[] = {
        {"/media/My Disk", "drive", "My Disk"},
        {"/media/My Disk/", "drive", "My Disk"},
        {"/media/My Disk/Music", "folder", "Music"},
        {"/media", "folder", "media"},
        {"/", "drive", "/"},
    };
    for (const Case& c : cases) {
        CMountPointInfo info;
        info.SetFolder(c.path, table);
        EXPECT_EQ(info.vtype, c.vtype) << c.path;
        EXPECT_EQ(info.vname, c.vname) << c.path;
    }
}

// Parse reads the status s from the JSON reply: 0 succeeds, -27 also succeeds for an unmount,
// other values fail, and text that is not JSON fails.
TEST(MountUrl, RepliesMountAndUnmount) {
    struct Case {
        CMountPointInfo::Op op;
        std::string reply;
        bool ok;
    } cases[] = {
        {CMountPointInfo::Op::Mount, "{\"s\":0,\"v\":3}\n", true},
        {CMountPointInfo::Op::Mount, "{\"s\":-27}\n", false},
        {CMountPointInfo::Op::Unmount, "{\"s\":-27}\n", true},  // not mounted: the wish holds
        {CMountPointInfo::Op::Unmount, "{\"s\":-19}\n", false},
        {CMountPointInfo::Op::Reindex, "{\"s\":0,\"v\":1}\n", true},
        {CMountPointInfo::Op::Reindex, "Warning: Cannot connect to Brenla service.", false},
    };
    for (const Case& c : cases) {
        CMountPointInfo info;
        info.op = c.op;
        EXPECT_EQ(info.Parse(c.reply), c.ok) << c.reply;
    }
    CMountPointInfo mounted;
    ASSERT_TRUE(mounted.Parse("{\"s\":0,\"v\":3}\n"));
    // On success v is kept as text.
    EXPECT_EQ(mounted.v, "3");
}

// Normalising resolves . and .., collapses doubled slashes, drops a trailing slash and stops at
// the root; only a path starting with exactly one slash counts as local, so //nas/share is not
// local even though it normalises to /nas/share.
TEST(FolderPaths, NormalisedLocalPaths) {
    struct Case {
        std::string in, out;
        bool local;
    } cases[] = {
        {"/home/u/Music/", "/home/u/Music", true},
        {"/home//u/../v/./M", "/home/v/M", true},
        {"/../..", "/", true},
        {"/", "/", true},
        {"smb://nas/share", "smb:/nas/share", false},
        {"//nas/share", "/nas/share", false},
        {"Music", "Music", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeFolder(c.in), c.out) << c.in;
        EXPECT_EQ(IsLocalFolderPath(c.in), c.local) << c.in;
    }
}

// RelateFolders tells where a stands relative to b, comparing whole components byte for byte, so
// Music2 is not under Music and case matters.
TEST(FolderPaths, ContainmentByWholeComponents) {
    struct Case {
        std::string a, b;
        FolderRelation r;
    } cases[] = {
        {"/x/Music", "/x/Music", FolderRelation::Same},
        {"/x/Music/Rock", "/x/Music", FolderRelation::Inside},
        {"/x/Music", "/x/Music/Rock", FolderRelation::Contains},
        // A sibling that shares a prefix is no child.
        {"/x/Music2/a", "/x/Music", FolderRelation::Unrelated},
        {"/x/Music", "/x/Music2", FolderRelation::Unrelated},
        {"/x/music", "/x/Music", FolderRelation::Unrelated},  // byte for byte
        {"/x", "/", FolderRelation::Inside},
        {"/", "/x", FolderRelation::Contains},
    };
    for (const Case& c : cases) EXPECT_EQ(RelateFolders(c.a, c.b), c.r) << c.a << " vs " << c.b;
}

// The result is the deepest folder both paths share by whole components: the path itself when the
// two are equal, the outer one when one holds the other, and / when only the root is shared; each
// case runs in both orders.
TEST(FolderPaths, CommonFolderOfTwoChanges) {
    struct Case {
        std::string a, b, common;
    } cases[] = {
        {"/v/a/f1.mp3", "/v/a/f2.mp3", "/v/a"},
        {"/v/a/f1.mp3", "/v/a/f1.mp3", "/v/a/f1.mp3"},
        {"/v/a/sub/x", "/v/a", "/v/a"},
        {"/v/ab/x", "/v/ac/y", "/v"},
        {"/v/a/f1", "/v/a/f1x", "/v/a"},
        {"/v/x", "/w/y", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommonFolder(c.a, c.b), c.common) << c.a << " + " << c.b;
        EXPECT_EQ(CommonFolder(c.b, c.a), c.common) << c.b << " + " << c.a;
    }
}

// Names starting with a dot are skipped, which covers .tdb; a dot later in the name does not
// count.
TEST(FolderPaths, SkippedNames) {
    EXPECT_TRUE(SkippedName(".tdb"));
    EXPECT_TRUE(SkippedName(".hidden"));
    EXPECT_FALSE(SkippedName("a.tdb"));
    EXPECT_FALSE(SkippedName("Music"));
}

}  // namespace
}  // namespace ctl
