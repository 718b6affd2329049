/*
 * Parses M3U text into named playlists of absolute local paths. ParseM3u splits the bytes into
 * trimmed lines and starts a playlist at each #AGNAME line. Every later track line goes through
 * M3uLineToPath, which decodes file: URLs, rejects other URLs and joins relative paths to the
 * file's folder. Text is converted from the configured code page unless it is UTF-8, with a
 * fallback to the raw bytes when only those name an existing file.
 */
#include "m3u.h"

#include <cctype>

#include "code_page.h"
#include "mount_point_info.h"
#include "percent.h"
#include "url_text.h"

namespace ctl {

namespace {

// Compares without case; the cast to unsigned char keeps tolower defined for bytes above 127.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// CR is stripped only at the end, which removes the CR of CRLF line endings.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// A scheme such as "http:" or "smb:" before "//".
bool isOtherUrl(std::string_view s) {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;  // "C:" is a drive, not a scheme
    for (size_t i = 0; i < colon; ++i) {
        char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return s.substr(colon + 1, 2) == "//";
}

}  // namespace

bool IsM3uName(const std::string& name) {
    auto ends = [&](std::string_view ext) {
        // The name must be longer than the extension, so ".m3u" on its own is not an M3U name.
        return name.size() > ext.size() && startsWithNoCase(std::string_view(name).substr(name.size() - ext.size()), ext);
    };
    return ends(".m3u") || ends(".m3u8");
}

std::string M3uLineToPath(std::string_view line, const std::string& folder) {
    std::string path;
    if (startsWithNoCase(line, "file:")) {
        // file:///a/b, file://localhost/a/b, file:/a/b
        std::string_view rest = line.substr(5);
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            size_t slash = rest.find('/');
            if (slash == std::string_view::npos) return {};
            std::string_view host = rest.substr(0, slash);
            if (!host.empty() && !startsWithNoCase(host, "localhost")) return {};  // another machine
            rest.remove_prefix(slash);
        }
        // Only the file: form is percent-decoded; plain lines are kept as written.
        path = vx::percentDecode(rest, false);
    } else if (isOtherUrl(line)) {
        return {};
    } else {
        path.assign(line);
    }
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    // For example, "a.mp3" in folder "/m" becomes "/m/a.mp3" before normalising.
    if (path[0] != '/') path = folder + "/" + path;
    return NormalizeFolder(path);
}

std::vector<M3uPlaylist> ParseM3u(std::string_view bytes, const M3uOptions& options) {
    // A UTF-8 byte order mark is dropped before the UTF-8 test and the line split.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // The whole text is tested once, so one invalid byte anywhere sends every line through the
    // code page.
    const bool utf8 = options.utf8 || os::isValidUtf8(bytes);
    auto text = [&](std::string_view raw) {
        std::string out;
        // When conversion fails, the raw bytes are used as they are.
        if (utf8 || !os::toUtf8(raw, options.codePage.c_str(), &out)) out.assign(raw);
        return out;
    };
    std::vector<M3uPlaylist> out;
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
        std::string_view line = trim(bytes.substr(0, nl));
        bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (startsWithNoCase(line, "#AGNAME")) {
                // The name follows one separator (":" or a blank).
                std::string_view name = line.substr(7);
                if (!name.empty()) name.remove_prefix(1);
                // Each #AGNAME starts a new playlist even when the name repeats; PlanPlaylists
                // later takes a repeated name once.
                out.push_back({text(trim(name)), {}});
            }
            continue;
        }
        if (out.empty()) continue;  // before the first name: no playlist
        std::string path = M3uLineToPath(text(line), options.folder);
        // When the converted line names nothing on disk, the raw line is tried and kept if it
        // exists. With UTF-8 text or no exists callback, no such check is made.
        if (!utf8 && options.exists && (path.empty() || !options.exists(path))) {
            std::string raw = M3uLineToPath(line, options.folder);
            if (!raw.empty() && options.exists(raw)) path = raw;
        }
        if (!path.empty()) out.back().paths.push_back(std::move(path));
    }
    return out;
}

}  // namespace ctl
