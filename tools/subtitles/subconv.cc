// stylecap (ASS) and plaincap (SRT): a subtitle file to WebVTT, on request
// with an index of every cue so that readers can cut the file by time without
// parsing it. Built twice from this file; SUBCONV_ASS selects the ASS reader.
//
//   <program> <input_file> <output_file> [type]     (paths percent-encoded)
//
// Output with type 1:
//   "total = %8d, %8d, %8d\n"   cues, 1-based line and byte offset of index row 0
//   "WEBVTT\n\n", the cues, a line of 33 '*', one row per cue:
//   "%5d, %6d, %8d, %8d, %8d\n" cue, 0-based line of its timing line, byte
//   offset where it starts, start and end in milliseconds.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caption_common.h"
#include "code_page.h"

namespace {

constexpr size_t kLineMax = 2048;        // longest line kept, terminator included
constexpr size_t kBlock = 4096;          // conversion block
constexpr size_t kMaxIndexedCues = 8192; // later cues are written but not indexed
constexpr size_t kDetectBytes = 1024;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// ---------------------------------------------------------------------------
// Character sets

// 1 when the bytes form UTF-8 sequences (the historic forms of up to six bytes
// included), else 0. A sequence cut by the end of the buffer counts as valid
// only when `truncated` says the buffer stops short of the file's end.
int det_utf8(const unsigned char* buf, size_t len, bool truncated) {
    size_t i = 0;
    while (i < len) {
        unsigned char c = buf[i];
        size_t follow;
        if (c < 0x80) follow = 0;
        else if ((c & 0xE0) == 0xC0) follow = 1;
        else if ((c & 0xF0) == 0xE0) follow = 2;
        else if ((c & 0xF8) == 0xF0) follow = 3;
        else if ((c & 0xFC) == 0xF8) follow = 4;
        else if ((c & 0xFE) == 0xFC) follow = 5;
        else return 0;  // a continuation byte as lead, or 0xFE / 0xFF
        ++i;
        for (size_t k = 0; k < follow; ++k, ++i) {
            if (i >= len) return truncated ? 1 : 0;
            if ((buf[i] & 0xC0) != 0x80) return 0;
        }
    }
    return 1;
}

struct Conversion {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    ~Conversion() {
        if (ok()) iconv_close(cd);
    }
};

enum class ConvertResult { kDone, kStopped, kUnsupported };

// Copies `in` to `out` through iconv. The first invalid sequence switches to
// discarding them (the conversion goes on); an error after that stops it.
ConvertResult iconvert(FILE* in, FILE* out, const char* fromCharset, const char* toCharset,
                       const char* name) {
    Conversion conv;
    conv.cd = os::openConversion(toCharset, fromCharset);
    if (!conv.ok()) {
        std::fprintf(stderr, "iconv: converion %s %s not supported\n", fromCharset, toCharset);
        return ConvertResult::kUnsupported;
    }
    bool discarding = false;
    char inBuf[kBlock];
    char outBuf[kBlock];
    size_t carry = 0;  // an incomplete sequence kept from the previous block
    auto flush = [&](char* end) {
        if (end > outBuf) std::fwrite(outBuf, 1, end - outBuf, out);
    };
    for (;;) {
        size_t got = std::fread(inBuf + carry, 1, kBlock - carry, in);
        if (got == 0) break;  // an incomplete sequence at the very end is dropped
        char* ip = inBuf;
        size_t inLeft = carry + got;
        while (inLeft > 0) {
            char* op = outBuf;
            size_t outLeft = kBlock;
            char* before = ip;
            size_t r = iconv(conv.cd, &ip, &inLeft, &op, &outLeft);
            int err = errno;
            flush(op);
            if (r != static_cast<size_t>(-1)) break;
            if (err == E2BIG) continue;
            if (err == EINVAL) break;  // moved to the front of the next block
            if (err == EILSEQ && !discarding) {
                Conversion ignoring;
                ignoring.cd = os::openConversion(std::string(toCharset) + "//IGNORE", fromCharset);
                if (ignoring.ok()) {
                    std::swap(conv.cd, ignoring.cd);
                    discarding = true;
                    continue;
                }
            }
            // glibc reports the sequences it skipped with EILSEQ too; only a
            // call that made no progress is a real failure.
            if (err == EILSEQ && discarding && ip != before) continue;
            if (err == EILSEQ) {
                std::fprintf(stderr, "iconv: %s: cannot convert\n", name);
            } else {
                std::fprintf(stderr, "iconv: %s: %s\n", name, std::strerror(err));
            }
            return ConvertResult::kStopped;
        }
        carry = inLeft;
        if (carry) std::memmove(inBuf, ip, carry);
    }
    char* op = outBuf;
    size_t outLeft = kBlock;
    iconv(conv.cd, nullptr, nullptr, &op, &outLeft);
    flush(op);
    return ConvertResult::kDone;
}

// ---------------------------------------------------------------------------
// Reading lines

// One line without its line end; a longer line is cut at kLineMax - 1 bytes
// (at a character boundary) and the rest of it skipped.
bool readLine(FILE* f, std::string& line) {
    line.clear();
    bool any = false;
    bool cut = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kLineMax - 1) line += static_cast<char>(c);
        else cut = true;
    }
    if (cut) {
        // Drop a character the cut left incomplete.
        size_t lead = line.size();
        while (lead > 0 && (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            unsigned char c = line[lead - 1];
            size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (line.size() - (lead - 1) < need) line.resize(lead - 1);
        }
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// ---------------------------------------------------------------------------
// Writing WebVTT with its index

class VttWriter {
public:
    VttWriter(FILE* f, bool indexed) : f_(f), indexed_(indexed) {}

    void start() {
        if (indexed_) {
            put(header(0, 2, 0));
            ++line_;
        }
        line("WEBVTT");
        line("");
    }
    void line(std::string_view text) {
        put(text);
        put("\n");
        ++line_;
    }
    void textLine(std::string_view text) {
        put("<b>");
        put(text);
        put("</b>\n");
        ++line_;
    }
    // Records a cue that begins at byte `cueStart` and writes its timing line.
    void cue(long long startMs, long long endMs, long long cueStart) {
        if (cues_.size() < kMaxIndexedCues) cues_.push_back({line_, cueStart, startMs, endMs});
        char buf[128];
        int n = std::snprintf(buf, sizeof buf, "%s --> %s", clock(startMs).c_str(),
                              clock(endMs).c_str());
        line(std::string_view(buf, n));
    }
    long long position() const { return pos_; }

    // Writes the index and the final header; false on a write error.
    bool finish() {
        if (indexed_) {
            line(std::string(33, '*'));
            long long firstRowLine = line_ + 1;  // counted from 1
            long long firstRowPos = pos_;
            char buf[128];
            for (size_t i = 0; i < cues_.size(); ++i) {
                const Cue& c = cues_[i];
                int n = std::snprintf(buf, sizeof buf, "%5zu, %6lld, %8lld, %8lld, %8lld\n", i,
                                      c.line, c.pos, c.startMs, c.endMs);
                put(std::string_view(buf, n));
                ++line_;
            }
            if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_SET) != 0) return false;
            std::string h = header(static_cast<long long>(cues_.size()), firstRowLine, firstRowPos);
            std::fwrite(h.data(), 1, h.size(), f_);
        }
        return std::fflush(f_) == 0 && !std::ferror(f_);
    }

private:
    struct Cue {
        long long line;
        long long pos;
        long long startMs;
        long long endMs;
    };

    void put(std::string_view s) {
        std::fwrite(s.data(), 1, s.size(), f_);
        pos_ += static_cast<long long>(s.size());
    }
    // The header keeps its length when rewritten in place: the fields stay
    // within their eight digits.
    static std::string header(long long total, long long rowLine, long long rowPos) {
        auto fit = [](long long v) { return v > 99999999 ? 99999999LL : v; };
        char buf[64];
        int n = std::snprintf(buf, sizeof buf, "total = %8lld, %8lld, %8lld\n", fit(total),
                              fit(rowLine), fit(rowPos));
        return std::string(buf, n);
    }
    static std::string clock(long long ms) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        return buf;
    }

    FILE* f_;
    bool indexed_;
    long long pos_ = 0;
    long long line_ = 0;
    std::vector<Cue> cues_;
};

// ---------------------------------------------------------------------------
// The readers

#ifdef SUBCONV_ASS

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "h:mm:ss.cc" in hundredths of a second.
bool parseAssTime(const std::string& field, long long& ms) {
    int h, m, s, cs;
    if (std::sscanf(field.c_str(), "%d:%2d:%2d.%2d", &h, &m, &s, &cs) != 4) return false;
    if (h < 0 || m < 0 || s < 0 || cs < 0) return false;
    ms = ((h * 60LL + m) * 60 + s) * 1000 + cs * 10LL;
    return true;
}

void writeAssText(VttWriter& out, std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            size_t close = text.find('}', i);
            if (close != std::string_view::npos) {
                i = close;  // an override block
                continue;
            }
        }
        plain += text[i];
    }
    // "\N", "\n", "\h": a backslash and the letter after it end a line.
    std::string piece;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == '\\') {
            out.textLine(piece);
            piece.clear();
            ++i;
            continue;
        }
        piece += plain[i];
    }
    if (!piece.empty()) out.textLine(piece);
    out.line("");
}

void readCues(FILE* in, VttWriter& out) {
    bool inEvents = false;
    int startField = -1, endField = -1, textField = -1;
    std::string line;
    while (readLine(in, line)) {
        if (startsWith(line, "[Events]")) {
            inEvents = true;
            continue;
        }
        if (startsWith(line, "Format:")) {
            if (!inEvents) continue;
            startField = endField = textField = -1;
            std::string_view names = std::string_view(line).substr(7);
            for (int i = 0;; ++i) {
                size_t comma = names.find(',');
                std::string name(names.substr(0, std::min<size_t>(comma, 15)));
                if (startField < 0 && name.find("Start") != std::string::npos) startField = i;
                if (endField < 0 && name.find("End") != std::string::npos) endField = i;
                if (name.find("Text") != std::string::npos) {
                    textField = i;
                    break;
                }
                if (comma == std::string_view::npos) break;
                names.remove_prefix(comma + 1);
            }
            continue;
        }
        if (textField < 0 || startField < 0 || endField < 0 || startField >= textField ||
            endField >= textField)
            continue;
        if (!startsWith(line, "Dialogue") || line.find("LOGO") != std::string::npos) continue;
        // The fields follow "Dialogue:" (normally after a blank).
        size_t at = line.find(':');
        if (at == std::string::npos) at = line.find(' ');
        if (at == std::string::npos) continue;
        std::string_view rest = std::string_view(line).substr(at + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        std::vector<std::string> fields;
        bool complete = true;
        for (int i = 0; i < textField; ++i) {
            size_t comma = rest.find(',');
            if (comma == std::string_view::npos) {
                complete = false;
                break;
            }
            fields.emplace_back(rest.substr(0, comma));
            rest.remove_prefix(comma + 1);
        }
        long long startMs, endMs;
        if (!complete || !parseAssTime(fields[startField], startMs) ||
            !parseAssTime(fields[endField], endMs))
            continue;
        out.cue(startMs, endMs, out.position());
        writeAssText(out, rest);
    }
}

#else  // SRT

// "h:mm:ss,mmm --> h:mm:ss,mmm" with a comma or a point before the milliseconds.
bool parseSrtTiming(const std::string& line, long long& startMs, long long& endMs) {
    int t[8];
    if (std::sscanf(line.c_str(), "%d:%2d:%2d%*1[,.]%3d --> %d:%2d:%2d%*1[,.]%3d", &t[0], &t[1],
                    &t[2], &t[3], &t[4], &t[5], &t[6], &t[7]) != 8)
        return false;
    for (int v : t)
        if (v < 0) return false;
    startMs = ((t[0] * 60LL + t[1]) * 60 + t[2]) * 1000 + t[3];
    endMs = ((t[4] * 60LL + t[5]) * 60 + t[6]) * 1000 + t[7];
    return true;
}

void readCues(FILE* in, VttWriter& out) {
    enum { kNumber, kTiming, kText } state = kNumber;
    long long cueStart = out.position();
    long long startMs, endMs;
    std::string line;
    while (readLine(in, line)) {
        if (line.empty()) {
            out.line("");
            state = kNumber;
            cueStart = out.position();
            continue;
        }
        switch (state) {
            case kNumber:
                // A cue that lacks its number line still keeps its timing.
                if (parseSrtTiming(line, startMs, endMs)) {
                    out.cue(startMs, endMs, cueStart);
                    state = kText;
                    break;
                }
                out.line(line);
                state = kTiming;
                break;
            case kTiming:
                // A line that is no timing is dropped, with the cue's text.
                if (parseSrtTiming(line, startMs, endMs)) {
                    out.cue(startMs, endMs, cueStart);
                    state = kText;
                }
                break;
            case kText:
                out.textLine(line);
                break;
        }
    }
}

#endif

// Brings the input to UTF-8: returns the stream to read the cues from, placed
// after any byte-order mark. `converted` holds "out.tmp" when one was needed.
FILE* openUtf8(FILE* in, const char* name, const subs::WorkDir& work, FilePtr& converted,
               int& failure) {
    unsigned char head[kDetectBytes];
    size_t n = std::fread(head, 1, sizeof head, in);
    const char* from = nullptr;
    if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        from = "UTF-16BE";
    } else if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        from = "UTF-16LE";
    } else if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        std::fseek(in, 3, SEEK_SET);
        return in;
    } else if (det_utf8(head, n, n == sizeof head)) {
        std::fseek(in, 0, SEEK_SET);
        return in;
    } else {
        from = os::localeCharset();
    }
    if (!work.ok()) {
        std::printf("Error opening output file %s\n", "out.tmp");
        failure = 1;
        return nullptr;
    }
    std::string tmpPath = work.file("out.tmp");
    {
        FilePtr tmp(std::fopen(tmpPath.c_str(), "wb"));
        if (!tmp) {
            std::printf("Error opening output file %s\n", tmpPath.c_str());
            failure = 1;
            return nullptr;
        }
        std::fseek(in, 0, SEEK_SET);
        if (iconvert(in, tmp.get(), from, "UTF-8", name) == ConvertResult::kUnsupported) {
            failure = 1;
            return nullptr;
        }
        // A conversion stopped half-way still gives the cues read so far.
    }
    converted.reset(std::fopen(tmpPath.c_str(), "rb"));
    if (!converted) {
        std::printf("Error opening input file %s\n", tmpPath.c_str());
        failure = 1;
        return nullptr;
    }
    // UTF-16 input brings its mark along as EF BB BF; text without one keeps
    // its first bytes.
    unsigned char mark[3];
    size_t m = std::fread(mark, 1, 3, converted.get());
    if (!(m == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF))
        std::fseek(converted.get(), 0, SEEK_SET);
    return converted.get();
}

}  // namespace

int main(int argc, char** argv) {
#ifndef SUBCONV_ASS
    subs::installCrashMessage("plaincap crashes!!!");
#endif
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s <input_file> <output_file> <type> \n", argv[0]);
        return 1;
    }
    const bool indexed = argc == 4 && std::atoi(argv[3]) == 1;
    FilePtr in(std::fopen(subs::url_decode(argv[1]).c_str(), "rb"));
    if (!in) {
        std::printf("Error opening input file %s\n", argv[1]);
        return 1;
    }
    FilePtr out(std::fopen(subs::url_decode(argv[2]).c_str(), "wb"));
    if (!out) {
        std::printf("Error opening output file %s\n", argv[2]);
        return 1;
    }
    // Working files live in a folder of their own, removed when we are done.
    subs::WorkDir work(SUBCONV_NAME);
    FilePtr converted;
    int failure = 0;
    FILE* text = openUtf8(in.get(), argv[1], work, converted, failure);
    if (!text) return failure;

    VttWriter writer(out.get(), indexed);
    writer.start();
    readCues(text, writer);
    if (!writer.finish()) {
        std::printf("Error writing output file %s\n", argv[2]);
        return 1;
    }
    return 0;
}
