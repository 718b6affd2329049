// Records the kernel hands the folder watcher: inotify events (file names are
// anyone's) and the mount table (mount points with octal escapes). The first
// byte picks the reader; neither reads past its input, and what comes back
// stays within it.
#include <cstdint>
#include <string_view>

#include "inotify.h"
#include "mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    if (data[0] & 1) {
        for (const auto& e : os::decodeInotifyEvents(text, n))
            if (e.name.size() > n) __builtin_trap();
    } else {
        for (const auto& m : os::parseMountInfo(std::string_view(text, n)))
            if (m.mountPoint.size() > n) __builtin_trap();
    }
    return 0;
}
