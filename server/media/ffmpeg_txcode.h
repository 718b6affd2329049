// The older rule set: frame size, rates and audio settings for the
// background MP4 conversions, the video thumbnail grab and the server-side
// HLS encodes, from the probe record and a requested total rate alone.
// Pure function; any thread.
#pragma once
#include <cstdint>

struct FFmpegInfo;

struct FFmpegTxcode {
    int vwidth, vheight;
    int vdeinterlace;
    int vbit_rate, vbv_maxrate, vbv_minrate, vbv_buffer;  // kb/s
    double vfrm_rate;
    double aspectRatio;
    int asample_rate;  // Hz
    int abit_rate;     // kb/s
    int achannel;
};

// 0 when the probe has no duration (txc untouched), else 1 with txc filled.
// `outType` and `inDuration` do not change the result.
int computeFFMPegTxCode(FFmpegTxcode& txc, const FFmpegInfo& info, int outType, int bps,
                        std::uint32_t inDuration);
