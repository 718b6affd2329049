// The conversions the server runs to the end: a video into MP4 (in the
// background for the transcode queue, or plainly), a video's thumbnail
// frame, and an audio file into AAC in MP4 (M4A). Each one writes a
// temporary file in the output folder, has qt-faststart move the index of
// the MP4 to its front into a second temporary file there, and renames that
// one to the final name: an output file is always whole. The temporary
// files are deleted whatever happened; their names are unique to the run.
//
// Background conversions (smstats != 0) run one at a time on the transcode
// queue's thread; they own the status record (ffmpeg_control.h) while they
// run. A stop asked through the status record (requestFFMPEGStop,
// killAnyBgffmpeg) at any step reports kConvertStopped and leaves the final
// name as it was; an encoder that ends otherwise (a control-object stop
// included) is a failure. Their programs run kBackgroundNiceness below the
// server's priority. Plain conversions and grabs may run on any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FFmpegInfo;
struct FFmpegTxcode;

// Results of doffmpeg and doffmpegAudio.
inline constexpr int kConvertFailed = 0;
inline constexpr int kConvertMade = 1;
inline constexpr int kConvertStopped = -1;

// Added to the nice value of a background conversion's programs, so streams
// being watched get the processors first.
inline constexpr int kBackgroundNiceness = 10;

// No time limit for inDuration: the whole file is converted.
inline constexpr std::uint32_t kWholeDuration = 0xFFFFFFFF;

// outType 0 grabs the thumbnail frame "<outPath>/<outFileName>.jpg" (and its
// "_tn.jpg"); any other value converts `inFile` to the MP4 `outFileName` (a
// full path) at about `bps` kb/s, through "<outPath>/tmps-<run>.mp4" in the
// background (smstats != 0: "-smstats smstats", the status record) or
// "<outPath>/tmp-<run>.mp4" plainly (smstats 0). `inDuration` limits the
// seconds converted unless it is kWholeDuration. Returns kConvertMade,
// kConvertFailed or (background only) kConvertStopped. Made means the output
// is whole: an encoder that failed fails the conversion even when it closed
// a playable (cut-short) file; a failure also removes an older output.
int doffmpeg(const FFmpegInfo& info, int outType, const std::string& inFile, const std::string& outPath,
             const std::string& outFileName, int bps, std::uint32_t inDuration, int smstats, bool silent);

// Converts `inFile` to AAC at `bps` kb/s in the MP4 `outFileName` (a full
// path; its folder is made) through "<outPath>/t-<run>.m4a", watching control
// object `smstats`, as a background conversion. Same results as doffmpeg.
int doffmpegAudio(const std::string& inFile, const std::string& outPath, const std::string& outFileName, int bps,
                  std::uint32_t inDuration, int smstats, bool silent);

// Deletes what background conversions of an earlier process left in
// `outPath` (a server killed mid-conversion); returns how many files. Call it
// only while no background conversion writes there.
int sweepConversionLeftovers(const std::string& outPath);

// The ffmpeg argument vector of an MP4 conversion (without the program):
// for the background form `smstats` != 0 adds "-smstats" and the
// "extraFFMPEGOpts" words. `tmpFile` is the temporary output's path.
std::vector<std::string> mp4ConversionArgs(const FFmpegTxcode& txc, const FFmpegInfo& info,
                                           const std::string& inFile, const std::string& tmpFile, int bps,
                                           std::uint32_t inDuration, int smstats);
