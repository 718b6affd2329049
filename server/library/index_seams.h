// What the indexer asks of other parts of the server: thumbnails, the
// subtitle count of a long video and the background conversion queue. The
// parts that own these install their functions at start; until then the
// defaults below answer (no picture, no subtitles, a queue that only
// records its entries into tx).
//
// Every function may run on the indexing job's thread, a picture worker or
// a request's thread (ji1) at the same time; output paths are the caller's
// own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ffmpeg_info.h"
#include "files.h"

struct VXMount;

// The subtitle tracks of a video packed into one archive, made in a scratch
// folder of its own and handed over by path; the folder goes with the handle.
struct SubtitleArchive {
    int count = 0;  // tracks in the archive (0 to 31); 0: there is no archive
    VXScratchDir folder;
    std::string path;  // the archive, inside `folder`
    // Moves the archive to `target`, making its folder; `target` is whole or
    // absent at every moment. False when there is no archive or the move failed.
    bool placeAt(const std::string& target);
};

struct IndexSeams {
    // A photo's thumbnail and preview into the two paths; true when made.
    // imageSize is the photo tool's "Image size" text ("" when unknown).
    std::function<bool(const std::string& src, const std::string& imageSize, const std::string& thumb,
                       const std::string& preview)>
        photoThumbnails;
    // A video's thumbnail and large still into the two paths; true when made.
    std::function<bool(const std::string& src, const FFmpegInfo& info, const std::string& thumb,
                       const std::string& still)>
        videoThumbnails;
    // The subtitle tracks of a long video, packed (count 0: none, or no
    // archive could be made).
    std::function<SubtitleArchive(const std::string& src, const FFmpegInfo& info)> subtitleCount;
    // Hands one video row to the background conversion queue.
    std::function<void(VXMount* mt, int64_t row, const FFmpegInfo& info, const std::string& ext, uint32_t j)>
        queueVideo;
    // Hands one audio row that clients cannot play as it is (extension with
    // its dot, flag bits, length in seconds) to the same queue.
    std::function<void(VXMount* mt, int64_t row, const std::string& ext, uint32_t j, uint32_t seconds)> queueAudio;
    // Tells the queue that new work may exist (after a walk).
    std::function<void()> queueChanged;
};

// Installs the functions that are set in `seams`; unset ones keep what they
// had. Call before the indexing job starts.
void setIndexSeams(const IndexSeams& seams);
// The functions in force (every member set).
IndexSeams indexSeams();
