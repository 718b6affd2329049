// The conversion decision for one video and one request: can the file be
// sent as it is, or must it be remuxed or re-encoded, and at what size and
// bit rate; and the ffmpeg option strings that carry the decision out.
//
// Everything here is a pure function of its inputs (the decision looks only
// at the probe values and the capability word, never at the file), so request
// threads call it without any lock.
#pragma once
#include <cstdint>
#include <string>

#include "av_profile.h"

struct FFmpegInfo;

// Output containers (also the source container in the top byte of mediaCap).
enum TxContainer { kTxMP4 = 0, kTxFLV = 1, kTxMPEGTS = 2 };

// The source as the decision sees it.
struct MediaInfo {
    int width, height;
    float fps;
    float dar;            // display aspect
    int video_bitrate;    // not used by the decision
    int audio_bitrate;    // not used by the decision
    int audio_freq;       // Hz
    int audio_channel;
};

// From a probe record: dar = ar_x / ar_y when both are set, else width / height.
MediaInfo mediaInfoFromProbe(const FFmpegInfo& info);

struct MediaTx {
    int containerTx;          // 1: the file must go through ffmpeg
    int videoTx;              // -1 drop, 0 copy, 1 re-encode
    int audioTx;              // 0 copy, 1 re-encode
    int video_bitrate;        // kb/s
    int crf;                  // 0 fixed rate, 1 quality 21, 2 quality 23
    int video_copyaddoption;  // 1: copied H.264 needs the Annex B filter
    int width, height;        // target box
    int deinterlace;
    int audio_bitrate;
    int audio_channel;
    int containerFormat;      // TxContainer
};

struct TxParameter {
    char videoPar[256];
    char audioPar[256];
    char containerPar[64];
};

void initMediaTx(MediaTx& tx);

// Fills `tx` (zeroed by the caller with initMediaTx) for a source with the
// capability word `mediaCap`, asked for at `profile` (ConvertProfile; values
// outside 0..7 are taken as the nearest profile) with `avTx` (0 remux only,
// 1 re-encode the audio, 2 re-encode both) into `streamFormat`.
//
// A profile row without a picture size (AUDIO_ONLY_PROF, or a row that a
// short "defaultAVProfile" left zero) drops the video instead of asking
// ffmpeg for a picture of no size.
void txDecision(const AVProfileTable& table, std::uint32_t mediaCap, int profile, int avTx, int streamFormat,
                MediaTx& tx);

// The rate for an output of w x h: the requested `bitrate` kept within p and
// (p * 11) >> 3, where p is the video rate of the first of LOW, MED, HIGH,
// ULTRA whose box holds the picture (LAN when none does).
int check_videobitrate(const AVProfileTable& table, int width, int height, int bitrate);

struct TxSize {
    int width, height;
};
// The output picture for a source of srcW x srcH in the box boxW x boxH at
// display aspect `dar` (single precision, as the rounding rules need).
TxSize txOutputSize(int srcW, int srcH, int boxW, int boxH, float dar);

// The "-r" value for a source frame rate, or 0 when no option is written.
int txFrameRate(float fps);

// Builds the option strings of a decision with containerTx set. May change
// tx.crf (an MP4 output always uses the quality mode). Returns 1.
int ts_ffmpeg(const AVProfileTable& table, const MediaInfo& info, MediaTx& tx, TxParameter& txPar);

// The whole step for a request: parses `avProfile` (null: the built-in
// string), decides, and returns 0 when the file can be served unchanged
// (`out` untouched), else writes "-threads 0 <videoPar> <audioPar>" into
// `out` and returns 1. The container options are the caller's.
int getFFMpegParams(const MediaInfo& info, std::uint32_t mediaCap, int streamFormat, int bitrateProfile,
                    int avTx, const char* avProfile, std::string* out);

// Logs the inputs of a decision (event bit 0x1000), level 3.
void debugAVTX(const char* fileId, const MediaInfo& info, std::uint32_t mediaCap, int streamFormat,
               int bitrateProfile, int avTx);
