// The iTunes library reader on arbitrary bytes: it comes back, and every
// path it gives is absolute and normalised.
#include <cstdint>
#include <string>
#include <string_view>

#include "itunes_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ctl::ITunesLibrary lib;
    std::string error;
    bool ok = ctl::ParseITunesLibrary(input, "/it", &lib, &error);
    if (!ok && !lib.playlists.empty()) __builtin_trap();
    for (const ctl::SourceList& p : lib.playlists) {
        if (p.paths.empty()) __builtin_trap();
        for (const std::string& path : p.paths)
            if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
                path.find("//") != std::string::npos)
                __builtin_trap();
    }
    return 0;
}
