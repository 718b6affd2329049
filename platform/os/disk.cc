#include "disk.h"

#include <sys/statvfs.h>

namespace os {

bool diskSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return false;
    *totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    *freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

}  // namespace os
