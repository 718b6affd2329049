// What goes into the two queues: the indexer's videos and audio files for
// the normal queue (tx), and the look-up of a video a client asks a variant
// of for the priority queue (px).
//
// Rows name their item by the canonical id ".f<vol>x<row><ext>" (volume and
// row in lower-case hexadecimal, the row's extension), so one item has one
// row per queue whatever form of its id a client sent.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ffmpeg_info.h"

struct VXMount;

// The indexer's hand-over of a probed video (IndexSeams::queueVideo): queued
// with its variants configured off counted as settled, unless
// "video.bgtask" is not 2, it failed before (0x80000) or nothing is left to
// make. An item already queued keeps its row.
void queueVideoBGJobs(VXMount* mt, int64_t row, const FFmpegInfo& info, const std::string& ext, uint32_t j);
// The same for an audio file of `seconds` (IndexSeams::queueAudio).
void queueAudioBGJob(VXMount* mt, int64_t row, const std::string& ext, uint32_t j, uint32_t seconds);

// A video row of a mounted volume with a probe.
struct QueueableVideo {
    std::string id;     // canonical
    uint32_t j = 0;     // its flag bits
    uint32_t duration = 0;  // p1, seconds
};
// True when `id` is a ".f" id of a mounted volume whose row is a video with
// a duration.
bool findQueueableVideo(std::string_view id, QueueableVideo* out);
// The same as 1 or 0, with the flags and duration.
int vxCheckVideoFileId(std::string_view id, uint32_t* j, uint32_t* duration);
