// The update description (update.json) and version numbers.
//
// A description is offered only when it can be acted on safely: the
// installer comes over HTTPS, its name is a plain file name (no folder, no
// "..") ending in ".deb", and its size is given, so a download of another
// size is thrown away instead of installed.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace ctl {

struct UpdateInfo {
    std::string version;  // "1.2.10.0"; "0.0.0.0" when the description has none
    std::string filename;
    std::string url;
    uint64_t filesize = 0;
};

// Reads and checks a description. False with the reason in *why for text
// that is not a JSON object, or a url, filename or filesize that fails the
// rules above.
bool ParseUpdateInfo(const std::string& text, UpdateInfo* info, std::string* why);

// A plain file name: not empty, no '/', '\\', NUL or control character, not
// "." or "..", no "..", not beginning with '.' or '-'.
bool IsPlainFileName(const std::string& name);

// Four numbers read as "%d.%d.%d.%d" reads them: reading stops at the first
// that is not there, and those left are 0 ("" and "1.2" give 0.0.0.0 and
// 1.2.0.0). Numbers beyond the int range are held at its end.
using Version = std::array<long long, 4>;
Version ParseVersion(const std::string& text);
// Is `offered` higher than `own` (compared number by number from the first)?
bool IsNewerVersion(const std::string& offered, const std::string& own);

}  // namespace ctl
