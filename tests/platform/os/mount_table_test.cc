// The mount table: mountinfo lines, escapes and malformed lines.
#include <gtest/gtest.h>

#include "mount_table.h"
#include "usb_serial.h"

namespace {

// Of six lines only three are kept: "short line" has too few fields, the "/no/dash" line lacks the
// lone "-" separator, and the "/cut" line ends at the separator with no type or source. The octal
// escapes \040 and \134 become a space and a backslash, and the optional fields before the
// separator vary in number.
TEST(MountTable, ParsesMountInfo) {
    const char* text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/u/My\\040Disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 22 0:50 /sub /mnt/bind\\134x rw - ext4 /dev/sda1 rw\n"
        "short line\n"
        "42 22 0:51 / /no/dash rw shared:1 ext4 /dev/x rw\n"
        "43 22 0:52 / /cut rw -\n";
    auto t = os::parseMountInfo(text);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].mountPoint, "/");
    EXPECT_EQ(t[0].fsType, "ext4");
    EXPECT_EQ(t[1].mountPoint, "/media/u/My Disk");
    EXPECT_EQ(t[1].fsType, "vfat");
    EXPECT_EQ(t[1].source, "/dev/sdb1");
    EXPECT_EQ(t[2].mountPoint, "/mnt/bind\\x");
    EXPECT_EQ(t[2].root, "/sub");
}

TEST(MountTable, ThisProcessHasARoot) {
    bool root = false;
    for (const auto& e : os::readMountTable())
        if (e.mountPoint == "/") root = true;
    EXPECT_TRUE(root);
}

TEST(UsbSerial, NoneForFoldersOffUsbDisks) {
    // /proc is backed by no block device at all, and a missing folder has no device either; both
    // give an empty serial.
    EXPECT_EQ(os::usbDiskSerial("/proc"), "");  // no block device at all
    EXPECT_EQ(os::usbDiskSerial("/no/such/folder"), "");
}

}  // namespace
