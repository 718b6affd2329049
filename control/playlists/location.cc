/*
 * Turns an iTunes Location into a local path: references and escapes are decoded, scheme and host
 * are stripped, and relative paths are joined to the iTunes folder before normalising.
 */
#include "location.h"

#include "mount_point_info.h"
#include "percent.h"
#include "url_text.h"

namespace ctl {

std::string ITunesLocationToPath(const std::string& location, const std::string& itunesFolder) {
    std::string text = vx::percentDecode(CharacterReferencesToPercent(location), false);
    // This runs after decoding, so an escaped "|" also becomes ":".
    for (char& c : text)
        if (c == '|') c = ':';
    size_t scheme = text.find("file://");
    if (scheme != std::string::npos) {
        size_t slash = text.find('/', scheme + 7);
        if (slash == std::string::npos) return {};
        text = text.substr(slash);
    }
    // A NUL byte, for example from "%00", rejects the path.
    if (text.empty() || text.find('\0') != std::string::npos) return {};
    if (text[0] != '/') {
        if (itunesFolder.empty()) return {};
        text = itunesFolder + "/" + text;
    }
    return NormalizeFolder(text);
}

}  // namespace ctl
