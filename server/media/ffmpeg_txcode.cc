/*
 * Derives an output picture size, video and audio rates, sample rate, channel count and a
 * deinterlace flag from one probe record and a requested total rate in kb/s. The total rate picks
 * a band, and the band caps both the audio rate and the output height. The width then follows from
 * the aspect, rounded down to a multiple of 16.
 */
#include "ffmpeg_txcode.h"

#include <algorithm>
#include <cmath>

#include "ffmpeg_info.h"

namespace {

// trunc(x / 16) * 16 for a non-negative size; anything else (no aspect) is 0.
int multipleOf16(double x) {
    // NaN, negative and infinite inputs give 0, and the cap keeps the int conversion in range.
    if (!(x >= 0.0) || !std::isfinite(x)) return 0;
    if (x > 1.0e8) x = 1.0e8;
    return static_cast<int>(x / 16.0) * 16;
}

}  // namespace

int computeFFMPegTxCode(FFmpegTxcode& txc, const FFmpegInfo& info, int outType, int bps,
                        std::uint32_t inDuration) {
    (void)outType, (void)inDuration;
    if (info.duration == 0) return 0;
    txc = FFmpegTxcode{};

    double frameRate = 30.0;
    // The frame rate is capped at 30, and any source below 23 fps is given 23.98 instead of its
    // own rate.
    if (info.fps < 30.0) frameRate = info.fps;
    if (info.fps < 23.0) frameRate = 23.98;

    // A time base of twice the frame rate: fields, so interlaced.
    txc.vdeinterlace = info.tbr > 0 && info.tbc > 0 && info.tbc / info.tbr + 0.1 > 2.0 ? 1 : 0;

    double aspect = 0.0;
    if (info.ar_x && info.ar_y)
        aspect = static_cast<double>(info.ar_x) / info.ar_y;
    else if (info.width && info.height)
        aspect = static_cast<double>(info.width) / info.height;

    long long rate = bps;
    // A small picture of low rate is not made larger than it is.
    if (info.bitrate < rate && info.width <= 199) rate = info.bitrate;

    int channels = static_cast<int>(std::min<std::uint32_t>(info.channels, 2));
    if (channels == 0) channels = 1;
    long long a = info.audioBitrate;
    // Audio below 32 kb/s is raised to 32 and the difference is taken from the total, so the band
    // below is chosen on the adjusted rate.
    if (a > 0 && a < 32) {
        rate = rate - a + 32;
        a = 32;
    }

    const int sourceHeight = static_cast<int>(info.height);
    int h = sourceHeight;
    // Example: 600 kb/s with 128 kb/s stereo lands in the middle band. It keeps two channels
    // because it is above 500, caps the audio at 64 (doubled to 128) and the height at 352, which
    // leaves 472 for video.
    if (rate <= 349) {
        channels = 1;
        a = std::min(a, 48LL);
        h = std::min(h, 240);
    } else if (rate <= 699) {
        if (rate <= 500) channels = 1;
        a = std::min(a, 64LL);
        h = std::min(h, 352);
    } else {
        a = std::min(a, 96LL);
        h = rate <= 999 ? std::min(h, 480) : sourceHeight;
    }
    if (channels == 2) a *= 2;

    int sampleRate = a <= 32 ? 24000 : 48000;
    if (info.audioFrequency && static_cast<int>(info.audioFrequency) < sampleRate)
        sampleRate = static_cast<int>(info.audioFrequency);

    h = std::min(h, sourceHeight);
    // Example: height 352 at 16:9 gives 626.7, so the width is 624. If that is wider than the
    // source, the source width is used and the height is recomputed from it.
    int w = multipleOf16(h * aspect + 1.0);
    if (w > static_cast<int>(info.width)) {
        w = static_cast<int>(info.width);
        h = aspect > 0 ? multipleOf16(w / aspect) : 0;
    }

    long long v = rate - a;
    if (v < 0) v = rate + a;
    const int video = static_cast<int>(std::clamp<long long>(v, 0, 100000000));

    txc.vwidth = w;
    txc.vheight = h;
    txc.vbit_rate = txc.vbv_maxrate = txc.vbv_minrate = txc.vbv_buffer = video;
    txc.vfrm_rate = frameRate;
    txc.aspectRatio = aspect;
    txc.asample_rate = sampleRate;
    txc.abit_rate = static_cast<int>(a);
    txc.achannel = channels;
    return 1;
}
