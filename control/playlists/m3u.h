// M3U playlist files ("#AGNAME" names each playlist of the file) as lists of
// local paths.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

struct M3uPlaylist {
    std::string name;                // UTF-8
    std::vector<std::string> paths;  // absolute, normalised
};

struct M3uOptions {
    // The folder of the file: relative lines are joined to it.
    std::string folder;
    // ".m3u8": UTF-8 always. ".m3u": UTF-8 when the whole text is, else this
    // code page (the locale's).
    bool utf8 = false;
    std::string codePage = "CP1252";
    // Whether a path names something on disk: when a converted line names
    // nothing but its raw bytes do, the raw bytes are kept.
    std::function<bool(const std::string&)> exists;
};

// The playlists of one file. Lines before the first "#AGNAME" belong to none;
// blank lines, "#" lines and CR are no paths; "\" is taken as "/"; file:
// URLs are decoded and other URLs left out.
std::vector<M3uPlaylist> ParseM3u(std::string_view bytes, const M3uOptions& options);

// One track line as a path (before any code-page conversion): "" when it
// names no local file.
std::string M3uLineToPath(std::string_view line, const std::string& folder);

// True for names of M3U files (".m3u" or ".m3u8", any case).
bool IsM3uName(const std::string& name);

}  // namespace ctl
