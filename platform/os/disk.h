// Disk space of the file system that holds a path.
#pragma once
#include <cstdint>
#include <string>

namespace os {

// Total and free (available to this user) bytes; false when the path cannot be examined.
bool diskSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes);

}  // namespace os
