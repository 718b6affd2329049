// cuesplit: gathers the subtitle tracks of one video as WebVTT files.
//
//   cuesplit <source videofile> <destination directory/file_prefix> <type> <result_filename>
//
// Tracks: the SubRip tracks embedded in an MKV file (at most three) and the
// ".srt" files beside the video (and one folder down) whose names begin with
// the video's base name. Each goes through plaincap; type 1 keeps the indexed
// WebVTT file "<prefix>_<n>.webvtt", any other type cuts it into HLS pieces
// with captionmill. A track counts only when its WebVTT file is larger than
// 4000 bytes; otherwise its number goes to the next track. Labels go to
// "<prefix>.lang", the number of tracks to the result file.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "caption_common.h"
#include "process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr long long kMinTrackBytes = 4000;  // smaller files hold no real subtitles
constexpr int kMaxEmbeddedTracks = 3;
constexpr size_t kMaxLabelBytes = 255;

// ---------------------------------------------------------------------------
// Probe output

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The stream number of a "#0.2[0x3](fre):" or "#0:2(eng):" word, or -1.
int streamNumber(std::string_view word) {
    size_t i = 0;
    if (i < word.size() && word[i] == '#') ++i;
    size_t fileDigits = i;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    if (i == fileDigits || i >= word.size() || (word[i] != '.' && word[i] != ':')) return -1;
    ++i;
    int n = 0;
    size_t digits = i;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])) && n < 100000)
        n = n * 10 + (word[i++] - '0');
    if (i == digits) return -1;
    return n;
}

bool isSubrip(std::string_view word) {
    if (word.substr(0, 6) != "subrip") return false;
    return word.size() == 6 || !std::isalnum(static_cast<unsigned char>(word[6]));
}

// A probe line "Stream #0.N...: Subtitle: subrip ..." gives N, anything else -1.
int subripStream(std::string_view line) {
    auto w = words(line);
    if (w.size() < 3 || w[0] != "Stream") return -1;
    for (size_t k = 1; k <= 2 && k + 1 < w.size(); ++k)
        if (w[k] == "Subtitle:" && isSubrip(w[k + 1])) return streamNumber(w[1]);
    return -1;
}

// ---------------------------------------------------------------------------
// Sidecar labels

// "Film.en.srt" gives "en", "Film.x_fr.srt" "fr", "Film.a~b.srt" "b";
// "Film_fr.srt" (a single dot) gives none.
std::string sidecarLabel(std::string_view name) {
    size_t last = name.rfind('.');
    if (last == std::string_view::npos || last == 0) return {};
    std::string_view head = name.substr(0, last);
    size_t prev = head.rfind('.');
    if (prev == std::string_view::npos) return {};
    size_t start = prev + 1;
    size_t under = head.rfind('_');
    if (under != std::string_view::npos && under >= start) start = under + 1;
    size_t tilde = head.rfind('~');
    if (tilde != std::string_view::npos && tilde >= start) start = tilde + 1;
    std::string label(head.substr(start));
    if (label.size() > kMaxLabelBytes) {
        size_t end = kMaxLabelBytes;
        while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
        label.resize(end);
    }
    // One label per line of the ".lang" file.
    for (char& c : label)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return label;
}

// ---------------------------------------------------------------------------
// Tracks

class Tracks {
public:
    Tracks(std::string prefix, bool indexed, const subs::WorkDir& work)
        : prefix_(std::move(prefix)), indexed_(indexed), work_(work),
          plaincap_(subs::siblingProgram("plaincap")),
          captionmill_(subs::siblingProgram("captionmill")) {}

    // Converts one SRT file into the next track; an empty label numbers it.
    // True when the track counted.
    bool add(const std::string& srtPath, std::string label) {
        if (!indexed_ && !work_.ok()) return false;
        const std::string base = prefix_ + "_" + std::to_string(count());
        const std::string vtt = indexed_ ? base + ".webvtt" : work_.file("subtitle_tmp");
        std::error_code ec;
        fs::remove(vtt, ec);  // a stale file must not pass for this track
        os::RunOptions opts;
        opts.output = os::Output::kDiscard;
        opts.timeLimit = 120s;
        auto r = os::runProcess({plaincap_, subs::url_encode(srtPath), subs::url_encode(vtt), "1"},
                                opts);
        bool counted = r.ok() && subs::fileSize(vtt) > kMinTrackBytes;
        if (counted && !indexed_) {
            auto m = os::runProcess({captionmill_, subs::url_encode(vtt),
                                     subs::url_encode(base + ".m3u8"), subs::url_encode(base), "0",
                                     "30"},
                                    opts);
            counted = m.ok();
        }
        if (!indexed_ || !counted) fs::remove(vtt, ec);
        if (!counted) return false;
        if (label.empty() || label == "YIFY") label = "Subtitle " + std::to_string(count() + 1);
        labels_.push_back(std::move(label));
        return true;
    }

    int count() const { return static_cast<int>(labels_.size()); }

    // The labels of the kept tracks, one a line; no file when none was kept.
    void writeLabels() const {
        const std::string path = prefix_ + ".lang";
        if (labels_.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
            return;
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "Cannot open %s\n", path.c_str());
            return;
        }
        for (const auto& l : labels_) std::fprintf(f, "%s\n", l.c_str());
        std::fclose(f);
    }

private:
    std::string prefix_;
    bool indexed_;
    const subs::WorkDir& work_;
    std::string plaincap_;
    std::string captionmill_;
    std::vector<std::string> labels_;
};

// The SubRip tracks of an MKV file, extracted one by one through ffmpeg.
void addEmbedded(const std::string& video, const subs::WorkDir& work, Tracks& tracks) {
    const std::string ffmpeg = subs::siblingProgram("ffmpeg");
    const std::string input = subs::url_encode(video);
    os::RunOptions probeOpts;
    probeOpts.timeLimit = 120s;
    auto probe = os::runProcess({ffmpeg, "-i", input}, probeOpts);  // ends 1: no output named
    std::set<int> seen;
    std::string_view rest = probe.output;
    while (!rest.empty() && tracks.count() < kMaxEmbeddedTracks) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        int stream = subripStream(line);
        if (stream < 0 || !seen.insert(stream).second) continue;
        const std::string srt = work.file("tmp.srt");
        std::error_code ec;
        fs::remove(srt, ec);
        os::RunOptions opts;
        opts.output = os::Output::kDiscard;
        opts.timeLimit = 600s;
        os::runProcess({ffmpeg, "-i", input, "-threads", "0", "-loglevel", "quiet", "-vn", "-an",
                        "-map", "0:" + std::to_string(stream), "-scodec", "srt", "-y",
                        subs::url_encode(srt)},
                       opts);
        tracks.add(srt, {});
        fs::remove(srt, ec);
    }
}

// Regular files of a folder, by name so that runs repeat themselves.
struct Entry {
    std::string name;
    fs::path path;
    bool folder;
};

bool listFolder(const fs::path& folder, std::vector<Entry>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        bool folderEntry = it->is_directory(sec);
        out.push_back({it->path().filename().string(), it->path(), folderEntry});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

void addSidecar(const Entry& e, const std::string& base, Tracks& tracks) {
    size_t dot = e.name.rfind('.');
    if (e.folder || dot == std::string::npos || e.name.compare(dot + 1, std::string::npos, "srt"))
        return;
    if (e.name.compare(0, base.size(), base) != 0) return;
    if (subs::fileSize(e.path.string()) <= 0) return;
    tracks.add(e.path.string(), sidecarLabel(e.name));
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    subs::installCrashMessage("cuesplit crashes!!!");
    if (argc < 5) {
        std::printf("Usage: cuesplit <source videofile> <destination directory/file_prefix> "
                    "<type> <result_filename>\n");
        return 1;
    }
    // The whole argument is decoded first: an encoded path carries its '/' as %2f.
    const std::string video = subs::url_decode(argv[1]);
    const std::string prefix = subs::url_decode(argv[2]);
    const bool indexed = std::atoi(argv[3]) == 1;
    const char* resultFile = argv[4];

    size_t slash = video.rfind('/');
    std::string folder = slash == std::string::npos ? "." : video.substr(0, slash ? slash : 1);
    std::string fileName = slash == std::string::npos ? video : video.substr(slash + 1);
    size_t dot = fileName.rfind('.');
    std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    std::vector<Entry> entries;
    if (!listFolder(folder, entries)) {
        std::printf("Cannot open directory '%s'\n", folder.c_str());
        return 1;
    }

    subs::WorkDir work("cuesplit");
    if (!work.ok()) std::fprintf(stderr, "cuesplit: no working folder\n");
    Tracks tracks(prefix, indexed, work);
    if (work.ok() && dot != std::string::npos && endsWithNoCase(fileName, ".mkv"))
        addEmbedded(video, work, tracks);
    for (const auto& e : entries) {
        if (!e.folder) {
            addSidecar(e, base, tracks);
            continue;
        }
        std::vector<Entry> inner;
        if (!listFolder(e.path, inner)) continue;
        for (const auto& f : inner) addSidecar(f, base, tracks);
    }
    tracks.writeLabels();

    FILE* result = std::fopen(resultFile, "wb");
    if (!result) {
        std::fprintf(stderr, "Cannot open %s\n", resultFile);
        return 1;
    }
    std::fprintf(result, "%d\n", tracks.count());
    return std::fclose(result) == 0 ? 0 : 1;
}
