/*
 * Resolves where the application keeps its files from XDG_DATA_HOME or HOME and derives every
 * other path from that one folder; EnsureDataFolders makes them owner-only, and chmod tightens the
 * data folder because mkdir leaves an existing folder's rights unchanged.
 */
#include "data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace ctl {

std::string DataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (xdg && *xdg == '/') return std::string(xdg) + "/Brenla";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/Brenla";
}

std::string LogsFolder() { return DataFolder() + "/logs"; }
std::string ServerFolder() { return DataFolder() + "/server"; }
std::string StartupFilePath() { return LogsFolder() + "/.tst"; }
std::string SettingsPath() { return DataFolder() + "/config.json"; }

bool MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    // Searching from index 1 skips a leading '/', so "/a/b" makes "/a" and then the whole path
    // once find returns npos. EEXIST is accepted for each part, so the final stat checks that the
    // path really is a folder.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsureDataFolders() {
    std::string data = DataFolder();
    if (!MakeFolders(data, 0700) || ::chmod(data.c_str(), 0700) != 0) return false;
    return MakeFolders(LogsFolder(), 0700) && MakeFolders(ServerFolder(), 0700);
}

}  // namespace ctl
