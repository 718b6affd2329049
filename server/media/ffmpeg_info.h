// The media probe: FFmpegInfo, the record of one media file as ffmpeg
// describes it, and the parser of ffmpeg's probe output.
//
// The probe runs "ffmpeg -i <file>" (our ffmpeg speaks the customised build's
// language: "Stream #0.N[0xID](lang): Kind: ..." lines, a "MediaCap" line)
// and reads its diagnostic text. The record is a plain value: the stored form
// (the p1..po columns of a video row) and the reply form are written from it
// and read back into it field by field.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct VXPKT;

// No stream chosen (videoMap, audioMap).
inline constexpr std::uint32_t kFFmpegNoStream = 99;
// The total bit rate when none was printed but a video stream was found.
inline constexpr std::uint32_t kFFmpegUnknownBitrate = 0xFFFFFFFF;

struct FFmpegInfo {
    std::uint32_t duration;        // whole seconds; 0 when unknown
    std::uint32_t start;           // whole seconds as printed
    std::uint32_t bitrate;         // kb/s; kFFmpegUnknownBitrate, see above
    char videoCodec[32];           // first word of the video stream, NUL-terminated
    char videoFmt[32];             // second word (pixel format)
    std::uint32_t width, height;
    std::uint32_t ar_x, ar_y;      // display aspect; 0 when not printed
    double fps, tbr, tbn, tbc;     // as printed ("90k tbn" is 90)
    char audioCodec[32];           // of the chosen audio stream
    std::uint32_t audioFrequency;  // Hz
    std::uint32_t channels;        // 1 or 2 (surround counts as 2)
    std::uint32_t sbits;           // 16, 8 or 0
    std::uint32_t videoBitrate, audioBitrate;  // kb/s
    std::uint32_t videoMap, audioMap;          // stream indexes, kFFmpegNoStream for none
    std::uint32_t metadataSize;
    std::uint32_t mediaCap;        // the MediaCap word, see MediaCapability
    std::uint32_t audioIndex;      // indexes of the first four audio streams, 4 bits each
    std::uint32_t audioCount;      // audio streams seen, at most 4
    std::uint32_t subtitleCount;   // filled by the subtitle probe, not by this parser
};

// The MediaCap word taken apart.
struct MediaCapability {
    std::uint32_t videoProfile;     // bits 0-3
    std::uint32_t videoResolution;  // bits 4-7
    std::uint32_t videoInterlace;   // bits 8-11: 1 interlaced, else 0
    std::uint32_t videoFrameRate;   // bits 12-15
    std::uint32_t audioCodec;       // bits 16-19
    std::uint32_t audioChannel;     // bits 20-23
    int containerFormat;            // bits 24-31, signed: 0 MP4, 1 FLV, 2 MPEG-TS
};

// Zeroes the record and sets both maps to kFFmpegNoStream.
void initFFmpegInfo(FFmpegInfo& info);

// Serialises probes: one ffmpeg probe at a time in the whole server. Held by
// getffmpegInfo only (a subtitle run reads a whole file and would stall
// every probe).
extern std::mutex ffmpegInfoMutex;

// Probes the file at `path` (a native path). Fills `info` with whatever was
// parsed; returns 1 when both duration and height are non-zero (a playable
// video), else 0. Takes ffmpegInfoMutex; the caller must not hold it. Runs
// the configured ffmpeg tool (vxChkTool("ffmpeg")) for at most 20 seconds,
// its output into a temporary file of its own in "env.TMPDIR" (default ".")
// that is removed before the call returns.
int getffmpegInfo(const std::string& path, FFmpegInfo& info);

// Parses probe output into `info` (zeroed first). `fileSize` is the size of
// the probed file, for a duration printed as N/A. Same result as getffmpegInfo.
int parseFFmpegInfo(std::string_view text, std::uint64_t fileSize, FFmpegInfo& info);

// Tokenising of one probe line, in place.
// skipSeps: the first character of p that is not in seps (or the NUL).
char* skipSeps(char* p, const char* seps);
// getToken: skips characters of seps, then blanks; the token runs from there
// to the next character of seps (overwritten with NUL, the result points
// behind it) or to the end (the result points at the NUL, so later calls
// give empty tokens). Blanks inside a token stay.
char* getToken(char* p, char** token, const char* seps);

void extractMediaCap(std::uint32_t mediaCap, MediaCapability& capability);

// Appends the record as one JSON object (the "p" object of a stat reply).
void putFFmpegInfo(VXPKT* mp, const FFmpegInfo& info);
// The same object and a newline, written to the server log. Returns 1.
int printFFmpegInfo(const FFmpegInfo& info);
