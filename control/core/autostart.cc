/*
 * Makes or removes the XDG autostart entry. AutostartPath picks the file, ExecArgument turns the
 * program path into one Exec argument, AutostartEntry assembles the text, and SetAutostart writes
 * it atomically or unlinks it.
 */
#include "autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "data_folder.h"
#include "logger.h"

namespace ctl {

std::string AutostartPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is taken; a relative or empty one falls back to HOME, and a
    // missing or empty HOME falls back to /tmp.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return base + "/autostart/Brenla.desktop";
}

std::string ExecArgument(const std::string& path) {
    static const char* kReserved = " \t\"'\\><~|&;$*?#()`";
    bool quote = false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return "";
        if (std::strchr(kReserved, c)) quote = true;
    }
    std::string arg;
    // Example: /opt/a b/run becomes "/opt/a b/run" in quotes, and a dollar sign inside a quoted
    // path gets a backslash in front of it.
    if (quote) {
        arg = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    } else {
        arg = path;
    }
    // This second pass also doubles the backslashes just added, so a quoted dollar sign ends up
    // behind two backslashes in the file, and every % becomes %%.
    std::string out;
    for (char c : arg) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

std::string AutostartEntry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brenla\n"
           "Comment=Starts the Brenla media server\n"
           "Exec=" + ExecArgument(program) + " -delay 2\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool SetAutostart(bool on, const std::string& program, CLogger* log) {
    std::string path = AutostartPath();
    if (!on) {
        // A missing entry counts as removed, so turning autostart off twice succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            if (log) log->LogError("cannot remove %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        if (log) log->LogOperation("autostart off: %s removed", path.c_str());
        return true;
    }
    struct stat st;
    // The program must exist and have a usable Exec form; otherwise nothing is written.
    if (::stat(program.c_str(), &st) != 0 || ExecArgument(program).empty()) {
        if (log) log->LogError("autostart: %s cannot be started from an entry", program.c_str());
        return false;
    }
    if (!MakeFolders(path.substr(0, path.rfind('/')), 0700) || !WriteFileAtomically(path, AutostartEntry(program), 0644)) {
        if (log) log->LogError("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (log) log->LogOperation("autostart on: %s", path.c_str());
    return true;
}

}  // namespace ctl
