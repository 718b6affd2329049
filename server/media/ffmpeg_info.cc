/*
 * Probes a media file by running ffmpeg with only "-i", under a process-wide mutex, with stdout
 * and stderr merged into a fresh temporary file. Up to 1 MiB of that text is read back and handed
 * to ProbeParser one line at a time. The parser splits each line in place with getToken, which
 * writes NULs into it. Duration lines fill the duration, start, bit rate and metadata size; Stream
 * lines fill the video and audio fields; a MediaCap line fills a hex word. A probe counts as good
 * only when both a duration and a video height came out.
 */
#include "ffmpeg_info.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfg.h"
#include "log.h"
#include "percent.h"
#include "process.h"
#include "tools.h"
#include "vxpkt.h"

// getffmpegInfo holds this for a whole probe, so probes through it run one at a time.
std::mutex ffmpegInfoMutex;

namespace {

// Marks a "Duration: N/A" until a video stream estimates the duration or finish() zeroes it.
constexpr std::uint32_t kDurationMissing = 0xFFFFFFFF;
constexpr int kMaxTokens = 1025;            // per line, as a guard against endless lines
constexpr size_t kMaxLine = 4095;           // longer lines are cut, never split
constexpr size_t kMaxProbeOutput = 1 << 20; // more than any probe prints
constexpr auto kProbeTimeLimit = std::chrono::seconds(20);

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal integer as "%d" reads it (blanks, sign, digits), with overflow
// refused. On success *p points behind the digits.
bool readInt(const char** p, long long* out) {
    // Leading spaces, tabs and line ends are skipped; a sign with no digit fails and leaves *p
    // untouched. For "  -12x" this gives -12, and *p then points at 'x'. The overflow test refuses
    // early, before v * 10 + 9 could pass LLONG_MAX.
    const char* s = *p;
    while (isBlank(*s) || *s == '\n' || *s == '\r') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (v > (LLONG_MAX - 9) / 10) return false;
        v = v * 10 + (*s - '0');
    }
    *out = negative ? -v : v;
    *p = s;
    return true;
}

// A non-negative "%d" that fits the record's unsigned fields.
bool readUInt(const char** p, std::uint32_t* out) {
    long long v = 0;
    // Values above INT_MAX are refused, as "%d" could not hold them, even though the field is
    // unsigned.
    if (!readInt(p, &v) || v < 0 || v > INT_MAX) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// "<a><sep><b>" as "%d<sep>%d"; both or nothing.
bool readPair(const char* s, char sep, std::uint32_t* a, std::uint32_t* b) {
    std::uint32_t x = 0, y = 0;
    // "720x480" gives 720 and 480; "720x" fails, and neither output is changed.
    if (!readUInt(&s, &x) || *s != sep) return false;
    ++s;
    if (!readUInt(&s, &y)) return false;
    *a = x, *b = y;
    return true;
}

void readDouble(const char* s, double* out) {
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end != s && v == v) *out = v;  // NaN is not a reading
}

void copyWord(char (&dst)[32], const char* src) {
    // Words longer than 31 characters are cut, and the last byte is always a NUL.
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

// Parses the probe text line by line; state that spans lines lives here.
class ProbeParser {
public:
    ProbeParser(FFmpegInfo& info, std::uint64_t fileSize) : info_(info), fileSize_(fileSize) {}

    // The first word ends at a space or colon. For "  Duration: 00:01:02.50, start: 0.5" it is
    // "Duration", and p points just past the colon.
    void line(char* s) {
        char* first;
        char* p = getToken(s, &first, " :");
        if (*first == '\0' || std::strcmp(first, "Input") == 0) return;
        if (std::strcmp(first, "Duration") == 0)
            duration(p);
        else if (std::strcmp(first, "Stream") == 0)
            stream(p);
        else if (std::strcmp(first, "MediaCap") == 0)
            mediaCap(p);
    }

    void finish() {
        // A duration still missing after every stream is simply unknown.
        if (durationMissing_) info_.duration = 0;
    }

private:
    FFmpegInfo& info_;
    const std::uint64_t fileSize_;
    bool durationMissing_ = false;
    std::uint32_t audioSeen_ = 0;

    void duration(char* p) {
        char* text;
        p = getToken(p, &text, ",");
        if (std::strcmp(text, "N/A") == 0) {
            durationMissing_ = true;
            info_.duration = kDurationMissing;
        } else {
            const char* s = text;
            long long h = 0, m = 0, sec = 0;
            // "00:01:02.50" gives 0 h, 1 min and 2 s, because readInt stops at the '.', so the
            // total is 62. A reading that fails, or whose total does not fit below
            // kDurationMissing, leaves the earlier duration as it was.
            if (readInt(&s, &h) && *s == ':' && (++s, readInt(&s, &m)) && *s == ':' &&
                (++s, readInt(&s, &sec)) && h >= 0 && m >= 0 && sec >= 0 && h < 1000000) {
                long long total = (h * 60 + m) * 60 + sec;  // fractions dropped
                if (total < kDurationMissing) {
                    info_.duration = static_cast<std::uint32_t>(total);
                    durationMissing_ = false;
                }
            }
        }
        for (int n = 0; n < kMaxTokens; ++n) {
            char* name;
            char* value;
            // Pairs such as " start: 0.5" give the name "start" and the value "0.5". A start that
            // is not positive reads as 0, and "0.5" reads as 0 too, since readInt stops at the
            // '.'.
            p = getToken(p, &name, ":");
            p = getToken(p, &value, ",");
            if (*name == '\0' || *value == '\0') break;
            const char* v = value;
            if (std::strcmp(name, "start") == 0) {
                long long s = 0;
                if (readInt(&v, &s)) info_.start = s > 0 && s <= INT_MAX ? static_cast<std::uint32_t>(s) : 0;
            } else if (std::strcmp(name, "bitrate") == 0) {
                readUInt(&v, &info_.bitrate);
            } else if (std::strcmp(name, "metadata size") == 0) {
                readUInt(&v, &info_.metadataSize);
            }
        }
    }

    void stream(char* p) {
        // "#0.1[0x1c0](eng): Audio: mp2, 48000 Hz, stereo, s16, 192 kb/s"
        std::uint32_t index = kFFmpegNoStream;
        // In "#0.1[0x1c0](eng): Audio: …" the index is 1, and the id is 0x1c0, read with base
        // detection as 448.
        if (std::strncmp(p, "#0.", 3) == 0) {
            const char* s = p + 3;
            if (!readUInt(&s, &index)) index = kFFmpegNoStream;
        }
        char* colon = std::strchr(p, ':');
        if (!colon) return;
        // The stream id, only inside the designator before the colon.
        unsigned long id = 0;
        char* bracket = std::strchr(p, '[');
        if (bracket && bracket < colon) id = std::strtoul(bracket + 1, nullptr, 0);
        char* kind;
        p = getToken(colon + 1, &kind, ":");
        if (std::strcmp(kind, "Video") == 0) {
            if (info_.height == 0) video(p, index);  // the first video with a size wins
        } else if (std::strcmp(kind, "Audio") == 0) {
            audio(p, index, id);
        }
    }

    void video(char* p, std::uint32_t index) {
        char* codec;
        char* format;
        p = getToken(p, &codec, ",");
        p = getToken(p, &format, ",");
        if (*codec == '\0' || *format == '\0') return;
        copyWord(info_.videoCodec, codec);
        copyWord(info_.videoFmt, format);
        // Any token holding an 'x' is tried as the picture size first, so it never reaches the
        // tests below. In " 720x480 [PAR 8:9 DAR 4:3]" the size is 720 by 480 and the ratio 4:3.
        for (int n = 0; n < kMaxTokens; ++n) {
            char* tok;
            p = getToken(p, &tok, ",");
            if (*tok == '\0') break;
            const char* dar = std::strstr(tok, "DAR");
            // The ratio follows "DAR " only when the token goes on that far.
            const char* ratio = dar && dar[3] != '\0' ? dar + 4 : nullptr;
            if (std::strchr(tok, 'x')) {
                readPair(tok, 'x', &info_.width, &info_.height);
                if (ratio) readPair(ratio, ':', &info_.ar_x, &info_.ar_y);
            } else if (dar) {
                // A DAR-only token sets the ratio only while none is known yet.
                if (info_.ar_x == 0 && ratio) readPair(ratio, ':', &info_.ar_x, &info_.ar_y);
            } else if (std::strstr(tok, "kb/s")) {
                const char* s = tok;
                readUInt(&s, &info_.videoBitrate);
            } else if (std::strstr(tok, "fps")) {
                readDouble(tok, &info_.fps);
            } else if (std::strstr(tok, "tbr")) {
                readDouble(tok, &info_.tbr);
            } else if (std::strstr(tok, "tbn")) {
                readDouble(tok, &info_.tbn);
            } else if (std::strstr(tok, "tbc")) {
                readDouble(tok, &info_.tbc);
            }
        }
        if (durationMissing_) {
            // Estimated from the file size at the video's bit rate; an estimate
            // of under ten seconds is not trusted.
            std::uint64_t d = 0;
            // For example, 60,000,000 bytes at 800 kb/s gives 60e6 * 8 / 800,000 = 600 s. With no
            // video bit rate the estimate is 0. The estimate is capped just below
            // kDurationMissing.
            if (info_.videoBitrate > 0) d = fileSize_ * 8 / (std::uint64_t(info_.videoBitrate) * 1000);
            info_.duration = d <= 9 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(d, kDurationMissing - 1));
            durationMissing_ = false;
        }
        // This applies only once a video stream has been read; a file with audio alone keeps a bit
        // rate of 0.
        if (info_.bitrate == 0) info_.bitrate = kFFmpegUnknownBitrate;
        info_.videoMap = index;
    }

    void audio(char* p, std::uint32_t index, unsigned long id) {
        if (audioSeen_ < 4) {
            // Four bits per stream: a larger index would spill into its neighbour.
            info_.audioIndex |= (index & 0xF) << (4 * audioSeen_);
            info_.audioCount = ++audioSeen_;
        }
        // AAC and AC-3 are kept once chosen, unless this is the first AC-3
        // stream of a DVD (id 0x80).
        const bool keep = std::strcmp(info_.audioCodec, "libfaad") == 0 ||
                          std::strcmp(info_.audioCodec, "ac3") == 0;
        if (keep && id != 0x80) return;
        char* codec;
        p = getToken(p, &codec, ",");
        if (*codec == '\0') return;
        // A new choice: nothing of the previous stream may stay behind.
        copyWord(info_.audioCodec, codec);
        info_.audioFrequency = 0;
        info_.sbits = 0;
        info_.audioBitrate = 0;
        // The channel count defaults to 2 when no token names one; "5.1" is also recorded as 2.
        info_.channels = 2;
        for (int n = 0; n < kMaxTokens; ++n) {
            char* tok;
            p = getToken(p, &tok, ",");
            if (*tok == '\0') break;
            const char* s = tok;
            if (std::strstr(tok, "Hz"))
                readUInt(&s, &info_.audioFrequency);
            else if (!std::strcmp(tok, "1 channels") || !std::strcmp(tok, "mono"))
                info_.channels = 1;
            else if (!std::strcmp(tok, "2 channels") || !std::strcmp(tok, "stereo") || !std::strcmp(tok, "5.1"))
                info_.channels = 2;
            else if (!std::strcmp(tok, "s16"))
                info_.sbits = 16;
            else if (!std::strcmp(tok, "s8"))
                info_.sbits = 8;
            else if (std::strstr(tok, "kb/s"))
                readUInt(&s, &info_.audioBitrate);
        }
        // audioMap follows the stream chosen last, not the first one seen.
        info_.audioMap = index;
    }

    void mediaCap(char* p) {
        char* tok;
        getToken(p, &tok, ",");
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(tok, &end, 16);
        // The first token is read as hex. A reading with no digits, an ERANGE error or a value
        // wider than 32 bits keeps the earlier mediaCap.
        if (end != tok && errno == 0 && v <= 0xFFFFFFFFul) info_.mediaCap = static_cast<std::uint32_t>(v);
    }
};

// A file of our own for one probe's output, removed when the probe ends.
class ProbeOutputFile {
public:
    explicit ProbeOutputFile(const std::string& dir) {
        std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/ffmpeg.i.XXXXXX";
        // mkstemp makes a new file with a unique name. Its descriptor is closed because the runner
        // is given only the path. An empty path_ tells the caller that the file could not be made.
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0) return;
        ::close(fd);
        path_ = tmpl;
    }
    ~ProbeOutputFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ProbeOutputFile(const ProbeOutputFile&) = delete;
    ProbeOutputFile& operator=(const ProbeOutputFile&) = delete;
    const std::string& path() const { return path_; }

    // At most `limit` bytes of what the probe wrote.
    bool read(std::string* out, size_t limit) const {
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[16384];
        ssize_t n;
        while (out->size() < limit && (n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            out->append(buf, std::min<size_t>(n, limit - out->size()));
        }
        ::close(fd);
        return true;
    }

private:
    std::string path_;
};

// The configured "env.TMPDIR" is used, or "." when it is unset or empty.
std::string tempDir() {
    PUVal v = pcfgVal("env.TMPDIR");
    std::string dir = v && v->hasText() ? v->str() : std::string();
    return dir.empty() ? "." : dir;
}

}  // namespace

void initFFmpegInfo(FFmpegInfo& info) {
    std::memset(&info, 0, sizeof info);
    info.videoMap = kFFmpegNoStream;
    info.audioMap = kFFmpegNoStream;
}

char* skipSeps(char* p, const char* seps) {
    while (*p && std::strchr(seps, *p)) ++p;
    return p;
}

// Leading separators, then blanks, are skipped. The token runs to the next separator, which is
// overwritten with a NUL, and the return value points just past it. At the end of the string the
// return value points at the final NUL, so later calls give empty tokens, which the loops treat as
// their stop. For example, " a, b" with "," gives "a" and returns " b".
char* getToken(char* p, char** token, const char* seps) {
    p = skipSeps(p, seps);
    while (isBlank(*p)) ++p;
    *token = p;
    while (*p && !std::strchr(seps, *p)) ++p;
    if (*p == '\0') return p;
    *p = '\0';
    return p + 1;
}

int parseFFmpegInfo(std::string_view text, std::uint64_t fileSize, FFmpegInfo& info) {
    initFFmpegInfo(info);
    ProbeParser parser(info, fileSize);
    std::string line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // Lines longer than kMaxLine are cut, and the rest of the line is dropped, never read as a
        // line of its own.
        line.assign(text.substr(pos, std::min(end - pos, kMaxLine)));
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        parser.line(line.data());
    }
    parser.finish();
    // This returns 1 only when both a duration and a height were found; an audio-only file gives 0
    // even though its fields are filled.
    return info.duration != 0 && info.height != 0;
}

int getffmpegInfo(const std::string& path, FFmpegInfo& info) {
    // info is cleared before anything can fail, so every early return leaves it empty, with no
    // streams mapped.
    initFFmpegInfo(info);
    std::lock_guard<std::mutex> lock(ffmpegInfoMutex);
    // A file per probe: a probe that dies half-way leaves nothing that the
    // next one could take for its own output.
    ProbeOutputFile out(tempDir());
    if (out.path().empty()) {
        plog(1, "e,probe,tmp,%s,%s", tempDir().c_str(), std::strerror(errno));
        return 0;
    }
    const std::string ffmpeg = vxChkTool("ffmpeg");
    os::RunOptions opts;
    opts.timeLimit = kProbeTimeLimit;
    opts.output = os::Output::kToFile;
    opts.outputFile = out.path();
    opts.mergeStderr = true;
    // ffmpeg ends with an error for want of an output file; only the text counts.
    os::ProcessResult r = os::runProcess({ffmpeg.empty() ? "ffmpeg" : ffmpeg, "-i", vx::percentEncode(path)}, opts);
    if (!r.started) {
        plog(1, "e,probe,run,%s", r.error.c_str());
        return 0;
    }
    // A probe that timed out is still parsed from whatever it wrote.
    if (r.timedOut) plog(1, "e,probe,timeout,%s", path.c_str());
    std::string text;
    if (!out.read(&text, kMaxProbeOutput)) return 0;
    struct stat st {};
    // The size feeds the duration estimate; when stat fails the size is 0, and so is any estimate.
    std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return parseFFmpegInfo(text, size, info);
}

void extractMediaCap(std::uint32_t mediaCap, MediaCapability& cap) {
    // One field per nibble, with the container in the top byte. 0x02104312 gives profile 2,
    // resolution 1, interlace 0 (only a nibble of 1 counts), frame rate 4, audio codec 0, channel
    // 1 and container 2.
    cap.videoProfile = mediaCap & 0xF;
    cap.videoResolution = (mediaCap >> 4) & 0xF;
    cap.videoInterlace = ((mediaCap >> 8) & 0xF) == 1 ? 1 : 0;
    cap.videoFrameRate = (mediaCap >> 12) & 0xF;
    cap.audioCodec = (mediaCap >> 16) & 0xF;
    cap.audioChannel = (mediaCap >> 20) & 0xF;
    cap.containerFormat = static_cast<std::int8_t>(mediaCap >> 24);
}

void putFFmpegInfo(VXPKT* mp, const FFmpegInfo& info) {
    // This writes a JSON object with short keys. "sm" carries the video and audio map as one "v,a"
    // string, and the floating-point fields are written as quoted strings.
    mpPutStrFmt(mp,
                "{%J:%d,%J:%d,%J:%d,%J:%J,%J:%J,%J:%d,%J:%d,%J:%d,%J:%d,%J:\"%g\",%J:\"%g\",%J:\"%g\","
                "%J:\"%g\",%J:%J,%J:%d,%J:%d,%J:%d,%J:%d,%J:%d,%J:\"%d,%d\",%J:%d,%J:%u}",
                "d", info.duration, "s", info.start, "b", info.bitrate, "vc", info.videoCodec, "vf",
                info.videoFmt, "w", info.width, "h", info.height, "ax", info.ar_x, "ay", info.ar_y, "fps",
                info.fps, "tbr", info.tbr, "tbn", info.tbn, "tbc", info.tbc, "ac", info.audioCodec, "af",
                info.audioFrequency, "ch", info.channels, "sb", info.sbits, "vb", info.videoBitrate, "ab",
                info.audioBitrate, "sm", info.videoMap, info.audioMap, "ms", info.metadataSize, "mc",
                info.mediaCap);
}

int printFFmpegInfo(const FFmpegInfo& info) {
    VXPKTPtr mp = newVXPKT(512);
    putFFmpegInfo(mp.get(), info);
    mpPutStr(mp.get(), "\n");
    // The text is logged at level 1; the function always returns 1.
    plog(1, "%s", mp->c_str());
    return 1;
}
