// Text a client or a file name brings to the browsing commands: the UTF-8
// check, the listable-path test, the search-expression filter, and the
// folder path of jls/jlt, on arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "client_sql.h"
#include "folder_path.h"
#include "text_checks.h"

namespace {

// No ".." or "." segment, no empty one, no leading or trailing '/'.
bool tidyRelative(const std::string& rel) {
    if (rel.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t end = rel.find('/', start);
        std::string_view seg(rel.data() + start, (end == std::string::npos ? rel.size() : end) - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t bad = notUTF8(bytes, size);
    if (bad > size + 1) __builtin_trap();
    if (listablePath(std::string_view(bytes, size)) && bad != 0) __builtin_trap();

    std::string text(bytes, size);  // as a request parameter: up to its first NUL
    validSearchSpec(text.c_str());
    if (staysInVolume(text.c_str()) && !tidyRelative(volumeRelativePath(text.c_str()))) __builtin_trap();
    return 0;
}
