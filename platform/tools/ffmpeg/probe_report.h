// The stream description a probe run prints (ffmpeg -i FILE with no output),
// in the customised build's words, made from ffprobe's JSON:
//
//   Input #0, mpegts, from 'name':
//     Duration: 00:01:02.50, start: 1.400000, bitrate: 1934 kb/s[, metadata size: N]
//       Stream #0.0[0x100](eng): Video: h264, yuv420p, 1280x720 [PAR 1:1 DAR 16:9], 1800 kb/s, 25 fps, 25 tbr, 90k tbn, 25 tbc
//       Stream #0.1[0x101](eng): Audio: libfaad, 48000 Hz, stereo, flt, 128 kb/s
//       Stream #0.2(fre): Subtitle: subrip
//   MediaCap: 02000000
//
// Word choices of this build: AAC is "libfaad"; the sample format drops the
// planar "p" ("fltp" is "flt", "s16p" is "s16"); time bases print as the old
// build did (90000 as "90k"); "tbc" is the field rate of an interlaced video
// (twice tbr) and tbr otherwise, so tbc/tbr tells interlacing; attached
// pictures (cover art) are "Attachment" streams, never the video. Every word
// taken from the file is reduced to safe characters, so a file name or tag
// can never start a line of its own.
#pragma once
#include <cstdint>
#include <string>

namespace fffront {

// The capability word. Bits 8-11: 1 interlaced, 0 progressive, 15 unknown
// (also when there is no video). Bits 24-31: the container, 0 the MP4/QuickTime
// family, 1 FLV, 2 MPEG transport stream, 0xFF anything else. The other
// nibbles are reserved and 0.
std::uint32_t mediaCapability(const std::string& formatName, const std::string& fieldOrder);

// Size of the top-level "moov" box of an MP4/QuickTime file, or 0 when the
// file is not one or has none. Reads only box headers, each size checked
// against the file before it is trusted.
std::uint64_t mp4MetadataSize(const std::string& path);

// Appends the description of one input to *out. `json` is the output of
// ffprobe -print_format json -show_error -show_streams -show_format on
// `path` (read again only for the metadata size of MP4 files; may be empty).
// Returns false when ffprobe reported an error or the text is not its JSON;
// *out then holds one error line.
bool appendProbeReport(const std::string& json, int inputIndex, const std::string& path,
                       std::string* out);

}  // namespace fffront
