/*
 * Gathers the operating-system facts that the singleton COSInfoManager reports. The constructor
 * reads the first os-release file that opens. OsNameFromRelease parses that text into KEY=value
 * pairs and picks a display name. IsMachine64Bit classifies uname's machine string. unquote undoes
 * the quoting of each value, and printable masks control characters in the final name. The name
 * and the 64-bit flag are fixed at construction, while the screen size is set later through
 * SetScreen.
 */
#include "os_info.h"

#include <fstream>
#include <map>
#include <sstream>
#include <sys/utsname.h>

namespace ctl {

namespace {

// A value as os-release writes it: shell-like, in double or single quotes or
// bare; in double quotes a backslash takes the next of $ " \ ` literally.
std::string unquote(const std::string& raw) {
    // Single quotes keep everything between them literally, so 'a\"b' returns a\"b with no escape
    // handling.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return raw.substr(1, raw.size() - 2);
    bool quoted = raw.size() >= 2 && raw.front() == '"' && raw.back() == '"';
    std::string v = quoted ? raw.substr(1, raw.size() - 2) : raw;
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // Only the four listed characters lose their backslash, and bare values are unescaped the
        // same way: "a\$b" gives a$b, while "a\nb" keeps both the backslash and the n.
        if (v[i] == '\\' && i + 1 < v.size() && std::string("$\"\\`").find(v[i + 1]) != std::string::npos) ++i;
        out += v[i];
    }
    return out;
}

// Replaces bytes below 0x20 and DEL with '?' one for one; bytes from 0x80 up pass unchanged, so
// UTF-8 names keep their letters.
std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

}  // namespace

std::string OsNameFromRelease(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing CR so that files with CRLF endings parse the same as LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) continue;
        // A key repeated later in the file wins, because each line assigns into the map.
        values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    auto get = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    std::string name = get("PRETTY_NAME");
    // Fallback trace: NAME=Foo and VERSION_ID=12 with no PRETTY_NAME give "Foo 12"; VERSION_ID
    // alone gives "Linux 12"; neither key gives "Linux".
    if (name.empty()) {
        name = get("NAME");
        std::string version = get("VERSION_ID");
        if (name.empty()) name = "Linux";
        if (!version.empty()) name += " " + version;
    }
    return printable(name);
}

bool IsMachine64Bit(const std::string& machine) {
    // A substring test: x86_64, aarch64, ppc64le and riscv64 all contain "64", and s390x is
    // matched by name because it does not.
    return machine.find("64") != std::string::npos || machine == "s390x";
}

COSInfoManager& COSInfoManager::Instance() {
    // Built once on the first call, using the default os-release paths and the running kernel's
    // machine; the language initializes it once even under concurrent first calls.
    static COSInfoManager instance;
    return instance;
}

COSInfoManager::COSInfoManager(const std::vector<std::string>& osReleaseFiles, const std::string& machine) {
    name_ = "unknown version os";
    for (const auto& path : osReleaseFiles) {
        std::ifstream f(path);
        if (!f) continue;
        std::ostringstream text;
        text << f.rdbuf();
        name_ = OsNameFromRelease(text.str());
        // Only the first file that opens is used, even when it names nothing, in which case the
        // name becomes "Linux".
        break;
    }
    std::string m = machine;
    if (m.empty()) {
        struct utsname u;
        // If uname fails, m stays empty and is64_ ends up false.
        if (::uname(&u) == 0) m = u.machine;
    }
    is64_ = IsMachine64Bit(m);
}

}  // namespace ctl
