// captionmill: cuts a WebVTT file (plain, or with the cue index the subtitle
// converters write) into pieces of fixed length and writes an HLS subtitle
// playlist for them.
//
//   captionmill <webvtt file> <playlist> <piece prefix> <start seconds> <piece seconds>
//
// Paths are percent-encoded. Piece k covers [start + k*len, start + (k+1)*len)
// and is written as "<piece prefix>-<k>.webvtt"; a cue that spans a boundary
// goes into every piece it touches, with its times unchanged, as HLS players
// expect. Exit code 0, or 1 with a message.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "percent.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLineMax = 8192;
constexpr long long kMaxPieces = 10000;  // bounds the files a bogus timing could make

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct Cue {
    std::string id;
    long long startMs;
    long long endMs;
    std::string settings;  // what follows the end time on the timing line
    std::vector<std::string> text;
};

bool readLine(FILE* f, std::string& line) {
    line.clear();
    bool any = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kLineMax) line += static_cast<char>(c);
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// "hh:mm:ss.mmm" or "mm:ss.mmm"; returns the characters used, 0 when none.
size_t parseTime(std::string_view s, long long& ms) {
    std::string text(s.substr(0, 32));
    int h = 0, m, sec, milli, used = 0;
    if (std::sscanf(text.c_str(), "%d:%2d:%2d.%3d%n", &h, &m, &sec, &milli, &used) != 4) {
        h = 0;
        used = 0;
        if (std::sscanf(text.c_str(), "%2d:%2d.%3d%n", &m, &sec, &milli, &used) != 3) return 0;
    }
    if (h < 0 || m < 0 || sec < 0 || milli < 0 || used <= 0) return 0;
    ms = ((h * 60LL + m) * 60 + sec) * 1000 + milli;
    return static_cast<size_t>(used);
}

bool parseTiming(const std::string& line, Cue& cue) {
    size_t arrow = line.find("-->");
    if (arrow == std::string::npos) return false;
    std::string_view left(line.data(), arrow);
    while (!left.empty() && left.front() == ' ') left.remove_prefix(1);
    std::string_view right = std::string_view(line).substr(arrow + 3);
    while (!right.empty() && right.front() == ' ') right.remove_prefix(1);
    size_t used = parseTime(right, cue.endMs);
    if (!parseTime(left, cue.startMs) || !used) return false;
    cue.settings = std::string(right.substr(used));
    return true;
}

std::string clock(long long ms) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

// The cues of the file, up to the index separator when there is one.
bool readCues(const std::string& path, std::vector<Cue>& cues) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    std::string line;
    std::vector<std::string> block;
    auto endBlock = [&] {
        // A cue: an optional identifier line, the timing line, the text.
        Cue cue;
        size_t timing = 0;
        if (!block.empty() && !parseTiming(block[0], cue)) {
            timing = 1;
            if (block.size() < 2 || !parseTiming(block[1], cue)) {
                block.clear();
                return;
            }
            cue.id = block[0];
        }
        if (!block.empty()) {
            cue.text.assign(block.begin() + timing + 1, block.end());
            cues.push_back(std::move(cue));
        }
        block.clear();
    };
    bool first = true;
    while (readLine(f.get(), line)) {
        if (first) {
            first = false;
            if (line.rfind("total = ", 0) == 0) continue;  // the index header
            if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        }
        if (line.rfind("WEBVTT", 0) == 0 && cues.empty() && block.empty()) continue;
        if (line == std::string(33, '*')) break;  // the index follows
        if (line.empty()) {
            endBlock();
            continue;
        }
        block.push_back(line);
    }
    endBlock();
    return true;
}

// A file name as a URI path: unreserved characters and '/' stay.
std::string uriPath(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool writeText(const std::string& path, const std::string& text) {
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    std::fwrite(text.data(), 1, text.size(), f.get());
    return std::fflush(f.get()) == 0 && !std::ferror(f.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "Usage: captionmill <webvtt file> <playlist> <piece prefix> "
                     "<start seconds> <piece seconds>\n");
        return 1;
    }
    const std::string input = vx::percentDecode(argv[1]);
    const std::string playlist = vx::percentDecode(argv[2]);
    const std::string piecePrefix = vx::percentDecode(argv[3]);
    const long long startMs = std::atoll(argv[4]) * 1000;
    const long long pieceMs = std::atoll(argv[5]) * 1000;
    if (startMs < 0 || pieceMs <= 0) {
        std::fprintf(stderr, "captionmill: bad start or piece length\n");
        return 1;
    }

    std::vector<Cue> cues;
    if (!readCues(input, cues)) {
        std::fprintf(stderr, "Cannot open %s\n", input.c_str());
        return 1;
    }
    long long lastEnd = startMs;
    for (const auto& c : cues) lastEnd = std::max(lastEnd, c.endMs);
    long long pieces = std::max(1LL, (lastEnd - startMs + pieceMs - 1) / pieceMs);
    if (pieces > kMaxPieces) {
        std::fprintf(stderr, "captionmill: cues beyond %lld pieces left out\n", kMaxPieces);
        pieces = kMaxPieces;
    }
    const long long endMs = std::min(lastEnd, startMs + pieces * pieceMs);

    // Pieces beside the playlist are named relative to it.
    std::error_code ec;
    fs::path pieceDir = fs::absolute(fs::path(piecePrefix), ec).parent_path();
    fs::path listDir = fs::absolute(fs::path(playlist), ec).parent_path();
    const bool relative = pieceDir.lexically_normal() == listDir.lexically_normal();

    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%lld\n"
                  "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n",
                  pieceMs / 1000);
    std::string list = buf;
    for (long long k = 0; k < pieces; ++k) {
        const long long from = startMs + k * pieceMs;
        const long long to = from + pieceMs;
        std::string body = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" + std::to_string(startMs * 90) +
                           ",LOCAL:" + clock(startMs) + "\n\n";
        for (const auto& c : cues) {
            if (c.endMs <= from || c.startMs >= to) continue;
            if (!c.id.empty()) body += c.id + "\n";
            body += clock(c.startMs) + " --> " + clock(c.endMs) + c.settings + "\n";
            for (const auto& t : c.text) body += t + "\n";
            body += "\n";
        }
        const std::string piece = piecePrefix + "-" + std::to_string(k) + ".webvtt";
        if (!writeText(piece, body)) {
            std::fprintf(stderr, "Cannot open %s\n", piece.c_str());
            return 1;
        }
        long long length = std::min(to, endMs) - from;
        if (length <= 0) length = pieceMs;  // a file without cues still gets its piece
        std::snprintf(buf, sizeof buf, "#EXTINF:%lld.%03lld,\n", length / 1000, length % 1000);
        list += buf;
        std::string name = relative ? fs::path(piece).filename().string()
                                    : fs::absolute(fs::path(piece), ec).string();
        list += uriPath(name) + "\n";
    }
    list += "#EXT-X-ENDLIST\n";
    if (!writeText(playlist, list)) {
        std::fprintf(stderr, "Cannot open %s\n", playlist.c_str());
        return 1;
    }
    return 0;
}
