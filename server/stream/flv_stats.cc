/*
 * Reads FLV key-frame statistics and the start of FLV files. findFLVStartByTime scans "<seconds>
 * <offset>" lines in order and stops at the first key frame at or after the time. It keeps the
 * frame before that one to compare distances. flvLeadingTags walks the tag headers from the start
 * and collects configuration tags until the first tag of another kind.
 */
#include "flv_stats.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

const char kFlvHead[13] = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 9};

int64_t findFLVStartByTime(const std::string& statsText, double seconds) {
    std::istringstream in(statsText);
    std::string line;
    bool havePrevious = false;
    double prevTime = 0;
    int64_t prevOffset = 0;
    while (std::getline(in, line)) {
        char* end = nullptr;
        double t = std::strtod(line.c_str(), &end);
        if (end == line.c_str() || !std::isfinite(t)) continue;
        char* end2 = nullptr;
        long long offset = std::strtoll(end, &end2, 10);
        if (end2 == end || offset < 0) continue;
        // For example, with lines "10 1000" and "14 2000": 12.5 s gives 2000, since 1.5 is not
        // more than 2.5, and 11 s gives 1000, since 3 is more than 1.
        if (t >= seconds) {
            if (t == seconds) return offset;
            // Checked before the earlier frame is considered, so frames at 5 and 18 give -1 for 12
            // s.
            if (t - seconds > 5.0) return -1;
            if (havePrevious && seconds - prevTime < t - seconds) return prevOffset;
            return offset;
        }
        havePrevious = true;
        prevTime = t;
        prevOffset = offset;
    }
    return 0;
}

bool hasFlvHead(const std::string& s) { return s.size() >= 13 && s.compare(0, 3, "FLV") == 0; }

std::string flvLeadingTags(const std::string& s) {
    size_t pos = hasFlvHead(s) ? 13 : 0;
    std::string out;
    while (pos + 11 <= s.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(s[pos + k]); };
        unsigned type = byte(0) & 0x1f;
        // The data size is the 24-bit big-endian value in bytes 1 to 3 of the 11-byte tag header.
        size_t size = (static_cast<size_t>(byte(1)) << 16) | (byte(2) << 8) | byte(3);
        size_t whole = 11 + size + 4;  // header, data, previous-tag size
        // A tag cut off by the end of the input ends the walk. So does data shorter than 2 bytes,
        // since bytes 11 and 12 are read next.
        if (pos + whole > s.size() || size < 2) break;
        unsigned first = byte(11), second = byte(12);
        bool script = type == 18;
        bool avcConfig = type == 9 && (first & 0x0f) == 7 && second == 0;
        bool aacConfig = type == 8 && (first >> 4) == 10 && second == 0;
        // The first audio or video frame, or any other tag, ends the walk.
        if (!script && !avcConfig && !aacConfig) break;
        out.append(s, pos, whole);
        pos += whole;
    }
    return out;
}
