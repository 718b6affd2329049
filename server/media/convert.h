// The conversions the server runs to the end: a video into MP4 (in the
// background for the transcode queue, or plainly), a video's thumbnail
// frame, and an audio file into AAC in MP4 (M4A). Each one writes a
// temporary file in the output folder, moves the index of the MP4 to its
// front with qt-faststart into the final name, and deletes the temporary
// file whatever happened.
//
// Background conversions (smstats != 0) run one at a time on the transcode
// queue's thread; they own the status record (ffmpeg_control.h) while they
// run, and a stop request (killAnyBgffmpeg, stopFFMpeg on their id) makes
// them fail. Plain conversions and grabs may run on any thread, one per
// output folder at a time (their temporary names are fixed).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FFmpegInfo;
struct FFmpegTxcode;

// No time limit for inDuration: the whole file is converted.
inline constexpr std::uint32_t kWholeDuration = 0xFFFFFFFF;

// outType 0 grabs the thumbnail frame "<outPath>/<outFileName>.jpg" (and its
// "_tn.jpg"); any other value converts `inFile` to the MP4 `outFileName` (a
// full path) at about `bps` kb/s, through "<outPath>/tmps.mp4" in the
// background (smstats != 0: "-smstats smstats", the status record) or
// "<outPath>/tmp.mp4" plainly (smstats 0). `inDuration` limits the seconds
// converted unless it is kWholeDuration. Returns 1 on success, else 0.
// A 1 means the output is whole: an encoder that failed or was stopped fails
// the conversion even when it closed a playable (cut-short) file. The
// temporary file is gone either way.
int doffmpeg(const FFmpegInfo& info, int outType, const std::string& inFile, const std::string& outPath,
             const std::string& outFileName, int bps, std::uint32_t inDuration, int smstats, bool silent);

// Converts `inFile` to AAC at `bps` kb/s in the MP4 `outFileName` (a full
// path; its folder is made) through "<outPath>/t.m4a", watching control
// object `smstats`. Same results as doffmpeg.
int doffmpegAudio(const std::string& inFile, const std::string& outPath, const std::string& outFileName, int bps,
                  std::uint32_t inDuration, int smstats, bool silent);

// The ffmpeg argument vector of an MP4 conversion (without the program):
// for the background form `smstats` != 0 adds "-smstats" and the
// "extraFFMPEGOpts" words. `tmpFile` is the temporary output's path.
std::vector<std::string> mp4ConversionArgs(const FFmpegTxcode& txc, const FFmpegInfo& info,
                                           const std::string& inFile, const std::string& tmpFile, int bps,
                                           std::uint32_t inDuration, int smstats);
