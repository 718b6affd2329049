// segweaver: writes the HLS playlists of a media file before any segment of it
// exists, so a client can fetch the playlist at once and segments on demand.
//
//   segweaver SRC MODE D GROUP-PREFIX BASE SEGMENT-PREFIX N RATE...
//
//   MODE 3: SRC is the length in seconds. MODE 0: SRC is the media file
//   (percent-encoded), measured with /usr/bin/ffprobe.
//   D: segment length in whole seconds. BASE: the path prefix of the output
//   files (percent-encoded). N: how many RATEs (bit/s) follow.
//
// For each rate R: "BASE-<R/1000>k.m3u8", a VOD playlist of ceil(length / D)
// segments "<SEGMENT-PREFIX>t-<R/1000>k-<n>.ts", n from 1, each D seconds but
// the last. With N > 1 also "BASE_group.m3u8", one STREAM-INF entry per rate
// in the order given, naming "<GROUP-PREFIX>BASE-<R/1000>k.m3u8".
//
// Files appear whole (written aside, then renamed): a reader that finds one
// never reads half of it. A length that cannot be known writes nothing and
// exits 1; bad arguments exit 2.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "percent.h"
#include "process.h"

namespace {

constexpr const char* kFfprobe = "/usr/bin/ffprobe";
// A playlist of more entries than a week of one-second segments is a wrong
// length, not a film.
constexpr long long kMaxSegments = 7LL * 24 * 3600;

bool parseLong(const char* s, long long& out) {
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (errno || *end) return false;
    out = v;
    return true;
}

// Seconds as a positive finite number, else false.
bool parseSeconds(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || v <= 0) return false;
    out = v;
    return true;
}

// The container's length, or the longest stream's when the container gives
// none. "file:" keeps a name such as "http:x" or "concat:a|b" a file name.
bool probeSeconds(const std::string& path, double& out, std::string& why) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::seconds(60);
    opts.mergeStderr = false;
    os::ProcessResult r = os::runProcess({kFfprobe, "-v", "error", "-show_entries",
                                          "format=duration:stream=duration", "-of", "flat",
                                          "file:" + path},
                                         opts);
    if (!r.started) {
        why = "cannot run " + std::string(kFfprobe) + ": " + r.error;
        return false;
    }
    double format = 0, longest = 0;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t eol = r.output.find('\n', pos);
        if (eol == std::string::npos) eol = r.output.size();
        std::string line = r.output.substr(pos, eol - pos);
        pos = eol + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        double v;
        if (!parseSeconds(value, v)) continue;
        if (key == "format.duration") format = v;
        else if (key.rfind("streams.stream.", 0) == 0 && v > longest) longest = v;
    }
    out = format > 0 ? format : longest;
    if (out > 0) return true;
    why = r.ok() ? "no length in " + path : "ffprobe failed on " + path;
    return false;
}

std::string rateName(long long rate) { return std::to_string(rate / 1000) + "k"; }

// Writes beside the target, then renames over it.
bool writeWhole(const std::string& path, const std::string& text) {
    const std::string aside = path + "." + std::to_string(::getpid()) + ".part";
    FILE* f = std::fopen(aside.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "segweaver: cannot write %s: %s\n", aside.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(aside.c_str(), path.c_str()) == 0) return true;
    std::fprintf(stderr, "segweaver: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(aside.c_str());
    return false;
}

std::string variantPlaylist(long long lengthMs, long long segmentSeconds, const std::string& prefix,
                            long long rate) {
    const long long segmentMs = segmentSeconds * 1000;
    const long long count = (lengthMs + segmentMs - 1) / segmentMs;
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                       std::to_string(segmentSeconds) +
                       "\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    const std::string name = prefix + "t-" + rateName(rate) + "-";
    char extinf[64];
    for (long long n = 1; n <= count; ++n) {
        const long long ms = n < count ? segmentMs : lengthMs - (count - 1) * segmentMs;
        std::snprintf(extinf, sizeof extinf, "#EXTINF:%lld.%03lld,\n", ms / 1000, ms % 1000);
        text += extinf;
        text += name + std::to_string(n) + ".ts\n";
    }
    text += "#EXT-X-ENDLIST\n";
    return text;
}

int usage() {
    std::fprintf(stderr,
                 "Usage: segweaver SRC MODE D GROUP-PREFIX BASE SEGMENT-PREFIX N RATE...\n"
                 "  MODE 3: SRC is the length in seconds; MODE 0: SRC is a media file\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 9) return usage();
    long long mode, segmentSeconds, count;
    if (!parseLong(argv[2], mode) || (mode != 0 && mode != 3)) return usage();
    if (!parseLong(argv[3], segmentSeconds) || segmentSeconds < 1 || segmentSeconds > 3600)
        return usage();
    if (!parseLong(argv[7], count) || count < 1 || count != argc - 8) return usage();
    const std::string groupPrefix = argv[4];
    const std::string base = vx::percentDecode(argv[5]);
    const std::string segmentPrefix = argv[6];
    std::vector<long long> rates;
    for (int i = 8; i < argc; ++i) {
        long long r;
        if (!parseLong(argv[i], r) || r < 1000) return usage();
        rates.push_back(r);
    }

    double seconds = 0;
    std::string why;
    if (mode == 3) {
        if (!parseSeconds(argv[1], seconds)) why = std::string("no length: ") + argv[1];
    } else {
        probeSeconds(vx::percentDecode(argv[1]), seconds, why);
    }
    // Whole milliseconds, as the playlist writes them: a length a hair past
    // a multiple of D adds no empty segment.
    const long long lengthMs = seconds > 0 ? std::llround(seconds * 1000) : 0;
    if (lengthMs <= 0 || lengthMs / 1000 / segmentSeconds > kMaxSegments) {
        std::fprintf(stderr, "segweaver: unknown length (%s)\n",
                     why.empty() ? argv[1] : why.c_str());
        return 1;
    }

    for (long long rate : rates) {
        if (!writeWhole(base + "-" + rateName(rate) + ".m3u8",
                        variantPlaylist(lengthMs, segmentSeconds, segmentPrefix, rate)))
            return 1;
    }
    if (rates.size() > 1) {
        std::string group = "#EXTM3U\n";
        for (long long rate : rates) {
            group += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(rate) + "\n";
            group += groupPrefix + base + "-" + rateName(rate) + ".m3u8\n";
        }
        if (!writeWhole(base + "_group.m3u8", group)) return 1;
    }
    return 0;
}
