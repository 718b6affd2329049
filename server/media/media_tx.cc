/*
 * Turns a capability word, a requested profile and a re-encode mode into ffmpeg option strings.
 * getFFMpegParams loads the profile table, has txDecision fill a MediaTx started by initMediaTx,
 * and then has ts_ffmpeg write the container choice and call videoOptions and audioOptions. Those
 * two append into fixed buffers through put. txOutputSize, check_videobitrate and txFrameRate turn
 * source values and profile rows into concrete sizes and rates.
 */
#include "media_tx.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ffmpeg_info.h"
#include "log.h"
#include "trace_bits.h"

namespace {

// Appends to a fixed option field; text that would not fit is left out whole.
template <size_t N>
void put(char (&field)[N], const char* fmt, ...) {
    size_t used = std::strlen(field);
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(field + used, N - used, fmt, ap);
    va_end(ap);
    // Cutting back to the earlier length drops a truncated option entirely, so a field never ends
    // in half an option.
    if (n < 0 || static_cast<size_t>(n) >= N - used) field[used] = '\0';
}

// Nearest multiple of 16, halves up.
int R(int x) { return ((x + 8) / 16) * 16; }

// Rounded in single precision. Kept within what any picture could be, so a
// wild aspect cannot overflow the conversion.
int F(float x) {
    float v = x + 0.5f;
    // NaN and non-positive values give 0.
    if (!(v > 0.0f)) return 0;
    if (v > 1.0e8f) return 100000000;
    return static_cast<int>(v);
}

int clampProfile(int profile) {
    if (profile < 0) return 0;
    if (profile >= kProfileCount) return kProfileCount - 1;
    return profile;
}

void videoOptions(const AVProfileTable& table, const MediaInfo& info, const MediaTx& tx, TxParameter& p) {
    // The video is also copied when the probe gave no picture size, since no output size could be
    // computed.
    if (tx.videoTx == -1) {
        put(p.videoPar, "-vn ");
    } else if (tx.videoTx == 0 || info.width == 0 || info.height == 0) {
        if (tx.containerFormat == kTxMPEGTS && tx.video_copyaddoption)
            put(p.videoPar, "-vcodec copy -vbsf h264_mp4toannexb ");
        else
            put(p.videoPar, "-vcodec copy ");
    } else {
        put(p.videoPar, tx.crf == 1 ? "-vcodec libx264 -vpre baseline -vpre ultrafast3 "
                                    : "-vcodec libx264 -vpre baseline -vpre ultrafast2 ");
        if (tx.deinterlace) put(p.videoPar, "-deinterlace ");
        // A missing or non-finite aspect falls back to width over height; both are non-zero in
        // this branch.
        float dar = info.dar;
        if (!(dar > 0.0f) || !std::isfinite(dar))
            dar = static_cast<float>(info.width) / static_cast<float>(info.height);
        TxSize size = txOutputSize(info.width, info.height, tx.width, tx.height, dar);
        put(p.videoPar, "-s %dx%d -aspect %f ", size.width, size.height, static_cast<double>(dar));
        // Quality modes use the profile rate as it is, while fixed-rate output is kept within
        // check_videobitrate's band.
        int vb = tx.crf ? tx.video_bitrate : check_videobitrate(table, size.width, size.height, tx.video_bitrate);
        // Only small fixed-rate outputs of at most 299 kb/s get a reduced frame rate.
        if (vb <= 299 && size.width <= 400 && size.height <= 288 && tx.crf == 0) {
            int r = txFrameRate(info.fps);
            if (r) put(p.videoPar, "-r %d ", r);
        }
        if (tx.crf == 1)
            put(p.videoPar, "-crf 21 -maxrate %dk -bufsize %dk ", vb, 2 * vb);
        else if (tx.crf == 2)
            put(p.videoPar, "-crf 23 -maxrate %dk -bufsize %dk ", vb, 2 * vb);
        else
            put(p.videoPar, "-b %dk -minrate %dk -maxrate %dk -bufsize %dk ", vb, vb * 9 / 10, vb, 2 * vb);
    }
    // Every branch ends with "-y", including the one that drops the video.
    put(p.videoPar, "-y ");
}

void audioOptions(const MediaInfo& info, const MediaTx& tx, TxParameter& p) {
    // The audio is copied when no re-encode is asked for or the probe found no audio channels.
    if (tx.audioTx == 0 || info.audio_channel == 0) {
        put(p.audioPar, "-acodec copy ");
        put(p.audioPar, "-async 2 ");
        return;
    }
    const int source = info.audio_freq;
    put(p.audioPar, tx.audio_bitrate <= 50 && source > 32000 ? "-acodec libenhAacPlusEnc " : "-acodec libfaac ");
    // Example: 96000 Hz becomes 48000, 44100 stays, and 0 writes no "-ar".
    int freq = source > 48000 ? source / 2 : source;
    if (freq) put(p.audioPar, "-ar %d ", freq);
    // Stereo is used only when both the decision and the source have more than one channel.
    int c = tx.audio_channel > 1 && info.audio_channel > 1 ? 2 : 1;
    put(p.audioPar, "-ac %d ", c);
    int ab;
    // The rate follows the source frequency: 8 kb/s per channel up to 16 kHz and 32 up to 32 kHz.
    // Above that the profile rate is used, except that mono becomes 32 at 50 or less and 64 above
    // 63. Example: mono 44100 Hz at 96 gives 64.
    if (source <= 16000) {
        ab = 8 * c;
    } else if (source <= 32000) {
        ab = 32 * c;
    } else {
        ab = tx.audio_bitrate;
        if (info.audio_channel == 1) {
            if (tx.audio_bitrate <= 50)
                ab = 32;
            else if (tx.audio_bitrate > 63)
                ab = 64;
        }
    }
    put(p.audioPar, "-ab %dk ", ab);
    if (tx.videoTx != -1) put(p.audioPar, "-async 2 ");
}

}  // namespace

MediaInfo mediaInfoFromProbe(const FFmpegInfo& info) {
    // Value-initialised, so dar stays 0 when neither an aspect nor a height was probed.
    MediaInfo m{};
    m.width = static_cast<int>(info.width);
    m.height = static_cast<int>(info.height);
    m.fps = static_cast<float>(info.fps);
    if (info.ar_x && info.ar_y)
        m.dar = static_cast<float>(info.ar_x) / static_cast<float>(info.ar_y);
    else if (info.height)
        m.dar = static_cast<float>(info.width) / static_cast<float>(info.height);
    m.video_bitrate = static_cast<int>(info.videoBitrate);
    m.audio_bitrate = static_cast<int>(info.audioBitrate);
    m.audio_freq = static_cast<int>(info.audioFrequency);
    m.audio_channel = static_cast<int>(info.channels);
    return m;
}

void initMediaTx(MediaTx& tx) { tx = MediaTx{}; }

void txDecision(const AVProfileTable& table, std::uint32_t mediaCap, int profile, int avTx, int streamFormat,
                MediaTx& tx) {
    profile = clampProfile(profile);
    // The top byte is read as signed, so 0xFF gives -1, which matches no container.
    const int source = static_cast<std::int8_t>(mediaCap >> 24);
    const AVParameter& row = table[profile];

    // The file must pass through ffmpeg when the container changes or when any re-encode is
    // requested.
    tx.containerTx = source != streamFormat || avTx != 0 ? 1 : 0;
    if (avTx == 1) {
        tx.audioTx = 1;
        // With audio-only re-encoding, the video stays as a copy unless the profile is the
        // audio-only one.
        if (profile == AUDIO_ONLY_PROF) tx.videoTx = -1;
    } else if (avTx == 2) {
        tx.videoTx = 1;
        tx.audioTx = 1;
    }
    if (tx.videoTx == 1 && (row.width <= 0 || row.height <= 0)) tx.videoTx = -1;
    tx.video_copyaddoption = 0;
    if (tx.videoTx != 0) {
        tx.width = row.width;
        tx.height = row.height;
        tx.video_bitrate = row.video_bitrate;
        // LAN uses quality 21, the two download profiles use quality 23, and all others use a
        // fixed rate.
        tx.crf = profile == LAN_PROF ? 1 : profile == DOWNLOAD_H_PROF || profile == DOWNLOAD_M_PROF ? 2 : 0;
    }
    if (tx.audioTx == 1) {
        tx.audio_bitrate = row.audio_bitrate;
        tx.audio_channel = 2;
    }
    if (tx.containerTx) {
        tx.containerFormat = streamFormat;
        // H.264 copied into MPEG-TS from another container needs the Annex B filter.
        if (tx.videoTx == 0 && streamFormat == kTxMPEGTS && source != kTxMPEGTS) tx.video_copyaddoption = 1;
    }
    // Bits 8-11 of the capability word; the value 15 is treated as 0, and any other non-zero value
    // makes videoOptions deinterlace.
    tx.deinterlace = static_cast<int>((mediaCap >> 8) & 0xF);
    if (tx.deinterlace == 15) tx.deinterlace = 0;
}

int check_videobitrate(const AVProfileTable& table, int width, int height, int bitrate) {
    int row = LAN_PROF;
    // The first profile whose box holds the picture is chosen, and LAN is used when none does.
    for (int r : {LOW_PROF, MED_PROF, HIGH_PROF, ULTRA_PROF}) {
        if (table[r].width >= width && table[r].height >= height) {
            row = r;
            break;
        }
    }
    const int p = table[row].video_bitrate;
    // Example: p 500 gives a top of 687, so 300 becomes 500, 800 becomes 687, and 600 stays.
    const int top = static_cast<int>((static_cast<long long>(p) * 11) >> 3);
    if (bitrate <= p) return p;
    if (bitrate > top) return top;
    return bitrate;
}

TxSize txOutputSize(int srcW, int srcH, int boxW, int boxH, float dar) {
    int w, h;
    // Example: a 1280x720 source in a 640x360 box at 16:9 gives a height of R(360) = 368 and a
    // width of R(654) = 656, which is not more than 16 past the box, so the result is 656x368.
    if (boxW < srcW && boxH < srcH) {
        h = R(boxH);
        w = R(F(static_cast<float>(h) * dar));
        if (boxW + 16 < w) {
            w = R(boxW);
            h = R(F(static_cast<float>(w) / dar));
        }
    } else if (boxW >= srcW && boxH >= srcH) {
        w = R(srcW);
        h = R(F(static_cast<float>(w) / dar));
        if (boxH + 16 < h) {
            h = R(srcH);
            w = R(F(static_cast<float>(h) * dar));
        }
    } else if (boxW >= srcW) {  // and lower than the source
        // In this branch the box height is used as it is, without rounding to 16.
        h = boxH;
        w = R(F(static_cast<float>(h) * dar));
        if (boxW + 16 < w) {
            w = R(srcW);
            h = R(F(static_cast<float>(w) / dar));
        }
    } else {  // narrower, and at least as high as the source
        w = boxW;
        h = R(F(static_cast<float>(w) / dar));
        if (boxH + 16 < h) {
            h = R(srcH);
            w = R(F(static_cast<float>(h) * dar));
        }
    }
    return {w, h};
}

int txFrameRate(float fps) {
    int r = std::isfinite(fps) && fps > 0.0f && fps < 100000.0f ? static_cast<int>(fps) : 0;
    // An unusable rate of 0 becomes 24, 23 becomes 24 and 29 becomes 30 before halving.
    if (r == 0 || r == 23) r = 24;
    if (r == 29) r = 30;
    while (r > 22) r /= 2;
    // Halving runs until the rate is 22 or less: 24 gives 12, 30 gives 15, 44 gives 22, and a
    // result of 10 or less writes no option.
    return r > 10 ? r : 0;
}

int ts_ffmpeg(const AVProfileTable& table, const MediaInfo& info, MediaTx& tx, TxParameter& txPar) {
    // Zeroing the fields gives put empty strings to append to.
    std::memset(&txPar, 0, sizeof txPar);
    switch (tx.containerFormat) {
        case kTxMP4:
            put(txPar.containerPar, "-f mp4");
            // Set after txDecision, this overrides its crf, so MP4 output always gets preset
            // ultrafast3 and quality 21.
            tx.crf = 1;
            break;
        case kTxFLV:
            put(txPar.containerPar, "-f flv");
            break;
        case kTxMPEGTS:
            put(txPar.containerPar, "-f mpegts");
            break;
        default:
            break;
    }
    videoOptions(table, info, tx, txPar);
    audioOptions(info, tx, txPar);
    return 1;
}

int getFFMpegParams(const MediaInfo& info, std::uint32_t mediaCap, int streamFormat, int bitrateProfile,
                    int avTx, const char* avProfile, std::string* out) {
    AVProfileTable table;
    setDefaultAVProf(table, avProfile);
    MediaTx tx;
    initMediaTx(tx);
    txDecision(table, mediaCap, bitrateProfile, avTx, streamFormat, tx);
    // Returns 0 when the source is already in streamFormat and no re-encode was asked for.
    if (!tx.containerTx) return 0;
    TxParameter par;
    ts_ffmpeg(table, info, tx, par);
    *out = std::string("-threads 0 ") + par.videoPar + " " + par.audioPar;
    return 1;
}

void debugAVTX(const char* fileId, const MediaInfo& info, std::uint32_t mediaCap, int streamFormat,
               int bitrateProfile, int avTx) {
    // Nothing is logged unless the command event bit is enabled.
    if (!(txEventMask() & kEvtTxCommand)) return;
    plog(3, "dbgavtx,%s,width=%d,height=%d,fps=%g,dar=%g,af=%d,ac=%d,mc=%x,sfmt=%d,bprof=%d,avtx=%d",
         fileId ? fileId : "", info.width, info.height, static_cast<double>(info.fps),
         static_cast<double>(info.dar), info.audio_freq, info.audio_channel, mediaCap, streamFormat,
         bitrateProfile, avTx);
}
