/*
 * Answers three questions about the file system that holds a path. statvfs gives its size and free
 * space, statfs tells whether its type is a network file system, and sysfs tells whether its block
 * device resolves to a path under a USB node.
 */
#include "disk.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace os {

bool diskSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes) {
    struct statvfs st;
    // Block counts are in units of f_frsize; f_bavail leaves out blocks reserved for the
    // superuser.
    if (::statvfs(path.c_str(), &st) != 0) return false;
    *totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    *freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

bool isNetworkFileSystem(const std::string& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE (sshfs, network shares mounted by the desktop)
        case 0x564C:      // NCP
        case 0x7461636F:  // OCFS2
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
        case 0x6B414653:  // AFS
        case 0x01021997:  // 9P
        case 0x73757245:  // Coda
            return true;
        default:
            return false;
    }
}

bool isOnUsbDisk(const std::string& path, const std::string& sysRoot) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Example: device numbers 8 and 17 give "<sysRoot>/dev/block/8:17", a link that realpath
    // resolves to the device's place in sysfs.
    std::string node = sysRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                       std::to_string(minor(st.st_dev));
    char resolved[PATH_MAX];
    if (!::realpath(node.c_str(), resolved)) return false;
    // A "/usb" counts only when a digit follows, as in "/usb1", so other names beginning with usb
    // do not match.
    std::string r = resolved;
    // ".../usb1/1-1/1-1:1.0/host6/.../block/sdb/sdb1"
    for (size_t at = r.find("/usb"); at != std::string::npos; at = r.find("/usb", at + 1))
        if (at + 4 < r.size() && std::isdigit(static_cast<unsigned char>(r[at + 4]))) return true;
    return false;
}

}  // namespace os
