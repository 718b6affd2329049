// Disk space of the file system that holds a path.
#pragma once
#include <cstdint>
#include <string>

namespace os {

// Total and free (available to this user) bytes; false when the path cannot be examined.
bool diskSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes);

// True when `path` lies on a network file system (NFS, SMB/CIFS, FUSE and
// the like): inotify sees only this machine's changes there, and files
// mapped into memory are not reliably shared.
bool isNetworkFileSystem(const std::string& path);

}  // namespace os

namespace os {

// True when the block device that holds `path` hangs below a USB node in
// sysfs (<sysRoot>/dev/block/<major>:<minor> resolves through a "usb..."
// folder). False when it does not or cannot be told (no such device, a
// network or memory file system).
bool isOnUsbDisk(const std::string& path, const std::string& sysRoot = "/sys");

}  // namespace os
