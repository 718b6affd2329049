// The mounted file systems, read from /proc/self/mountinfo.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct MountEntry {
    std::string mountPoint;  // octal escapes (\040) decoded
    std::string root;        // the folder of the file system mounted there
    std::string fsType;
    std::string source;
};
// The lines of a mountinfo text; malformed lines are left out.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// This process's mount table (empty when it cannot be read).
std::vector<MountEntry> readMountTable(const std::string& file = "/proc/self/mountinfo");
// The whole text of the table, for noticing that it changed.
std::string readMountTableText(const std::string& file = "/proc/self/mountinfo");

}  // namespace os
