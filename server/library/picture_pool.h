// Photo and video pictures made beside the walk. A picture run (a photo's
// shrink, a video's frame grab) costs far more than the rest of an item's
// indexing, so the walk writes the row, hands its pictures to a few workers
// and goes on; a worker moves the finished pictures into the row's derived
// files and sets the row's picture bit. The library is listed sooner and
// every core makes pictures.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_info.h"

struct VXMount;

struct PictureJob {
    int64_t row = 0;
    std::string source;
    std::string imageSize;      // photos: the photo tool's "Image size" text
    std::string thumb, large;   // scratch names: the thumbnail, and a photo's large picture or a video's frame
    bool video = false;
    FFmpegInfo info;            // videos: the probe
    bool subtitles = false;     // videos: gather the subtitles once the pictures are made
};

class PicturePool {
public:
    PicturePool(VXMount* mt, unsigned workers);
    ~PicturePool();  // finish()
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // Queues a photo's pictures; waits while the queue is long, so a walk
    // never runs far ahead of its pictures.
    void add(PictureJob job);
    // Waits until every queued picture is made and placed.
    void finish();

private:
    void work();

    VXMount* const mt_;
    const unsigned workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PictureJob> queue_;
    unsigned busy_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};
