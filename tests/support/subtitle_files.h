// What subtitle tests write and read: SubRip text, and the zlib stream of a
// subtitle archive unpacked.
#pragma once
#include <zlib.h>

#include <cstdio>
#include <string>

// `count` one-second cues of "<text> <i>", enough by default to convert to
// well over 4000 bytes of WebVTT, the least a track must hold to count.
inline std::string srtCues(const std::string& text, int count = 120) {
    std::string s;
    char cue[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(cue, sizeof cue, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,500\n", i, i / 60, i % 60, i / 60,
                      i % 60);
        s += cue + text + " " + std::to_string(i) + "\n\n";
    }
    return s;
}

// The bytes of one zlib stream; "" when it is none.
inline std::string inflateAll(const std::string& packed) {
    std::string out(packed.size() * 50 + 65536, '\0');
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                   packed.size()) != Z_OK)
        return "";
    out.resize(n);
    return out;
}
