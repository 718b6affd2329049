/*
 * Checks a folder path a client sends: it refuses ".." whether or not the path is percent-decoded,
 * rewrites the path into the form fi stores, and tells whether the folder, with its links
 * resolved, lies outside its mount point.
 */
#include "folder_path.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "percent.h"

bool staysInVolume(const char* f) {
    return !std::strstr(f, "..") && vx::percentDecode(f).find("..") == std::string::npos;
}

std::string volumeRelativePath(const char* f) {
    std::string out;
    const char* p = f;
    while (*p) {
        const char* end = std::strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n && !(n == 1 && p[0] == '.')) {
            if (!out.empty()) out += '/';
            out.append(p, n);
        }
        p += n;
        // Steps past the slash, so "a//b/" yields "a/b".
        if (*p) ++p;
    }
    return out;
}

bool folderLeavesVolume(const std::string& folder, const std::string& mountPoint) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    std::filesystem::path root = std::filesystem::canonical(mountPoint, ec);
    if (ec) return false;
    // Compares whole components, not characters: /mnt/v against /mnt/v2/x differs at "v" and "v2",
    // so that folder is outside.
    return std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first != root.end();
}
