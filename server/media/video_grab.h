// The video thumbnail grab: one frame of the video as "<outPath>/<name>.jpg"
// at the size of the older rule set, and its thumbnail "<name>_tn.jpg" made
// by pixfit into the box "video.thumbnailWidth" x "video.thumbnailHeight".
//
// The caller holds nothing; one grab per output folder at a time (the
// indexer works a volume sequentially).
#pragma once
#include <cstdint>
#include <string>

struct FFmpegInfo;
struct FFmpegTxcode;

// Where in the video the frame is taken: 0 for up to 59 s, 10 to 19 s for up
// to 599 s, else 180 to 189 s; `random` picks within the range.
int thumbnailSeekTime(std::uint32_t duration, unsigned random);

// Grabs the frame (a fast seek first, then a slow seek when that gave no
// picture), then shrinks it. Returns 1 when the frame exists, else 0.
int grabVideoThumbnail(const FFmpegInfo& info, const FFmpegTxcode& txc, const std::string& inFile,
                       const std::string& outPath, const std::string& outFileName, bool silent);
