// update.json from the download host (or from whoever answers in its
// place): reading never fails, and a description that passes the checks
// names an HTTPS url and a plain .deb file name with a size.
#include <cstdint>
#include <string>

#include "update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ctl::UpdateInfo info;
    std::string why;
    if (ctl::ParseUpdateInfo(text, &info, &why)) {
        if (info.url.size() <= 8 || !ctl::IsPlainFileName(info.filename) || info.filesize == 0 ||
            info.filename.find('/') != std::string::npos || info.filename.find("..") != std::string::npos)
            __builtin_trap();
    }
    ctl::IsNewerVersion(info.version, text.substr(0, 40));
    return 0;
}
