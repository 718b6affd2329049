/*
 * Parses the server's start-up line into StartupInfo. The first four spaces split the line into
 * five fields, the port helper checks each port field, and *info is written only after every check
 * passed, so a failed parse leaves it unchanged.
 */
#include "startup_file.h"

#include <cstdlib>

#include "atomic_file.h"

namespace ctl {

namespace {

// Accepts up to five digits with a value of at most 65535: "65536" fails, "080" gives 80, and an
// empty field fails.
bool port(const std::string& s, int* out) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::atoi(s.c_str());
    if (v > 65535) return false;
    *out = v;
    return true;
}

}  // namespace

bool ParseStartupFile(const std::string& text, StartupInfo* info) {
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t cut[4];
    size_t from = 0;
    for (size_t& c : cut) {
        c = line.find(' ', from);
        if (c == std::string::npos) return false;
        from = c + 1;
    }
    StartupInfo r;
    r.deviceId = line.substr(0, cut[0]);
    // Everything after the fourth space, so the token may itself hold spaces.
    r.token = line.substr(cut[3] + 1);
    if (r.deviceId.empty() || r.token.empty()) return false;
    // The token goes into a request header: a control character (a second
    // line break among them) would break the request.
    for (char c : r.deviceId + r.token)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (!port(line.substr(cut[0] + 1, cut[1] - cut[0] - 1), &r.httpPort) ||
        !port(line.substr(cut[1] + 1, cut[2] - cut[1] - 1), &r.httpsPort) ||
        !port(line.substr(cut[2] + 1, cut[3] - cut[2] - 1), &r.udpPort))
        return false;
    *info = r;
    return true;
}

bool ReadStartupFile(const std::string& path, StartupInfo* info) {
    std::string text;
    return ReadWholeFile(path, &text) && ParseStartupFile(text, info);
}

}  // namespace ctl
