// The process-wide state of the background conversion queue: the control
// values, the statistics behind the job overview, and what the running job
// converts. One copy per server process.
//
// Threads: the control values and statistics are atomics, read and written
// from any thread (readers accept a value that is a moment old). The
// current job is written by the queue thread only and read by commands
// under its own lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "ffmpeg_info.h"

// ffmpegCtrl: the last control request.
enum FFmpegCtrl : int { kCtrlContinue = 1, kCtrlPause = 2, kCtrlKill = 3 };

struct QueueState {
    // The queue thread keeps running while this is non-zero.
    std::atomic<int> ffmpegQueueCtrl{1};
    // The last control request recorded.
    std::atomic<int> ffmpegCtrl{kCtrlContinue};
    // Set by a pause, cleared only by a continue: no new job starts meanwhile.
    std::atomic<bool> paused{false};
    // Signals of new work from the indexer; REQUIRES vxDBMutex.
    int ffmpegQueueMod = 0;
    // Seconds queued in tx and px, and seconds of media (and of wall clock)
    // the finished conversions took. Each starts at 1.
    std::atomic<uint32_t> vxTotalQueuedDuration{1}, vxTotalPriorityDuration{1}, vxTotalProcessedDuration{1},
        vxTotalProcessedTime{1};
};

QueueState& queueState();

// What the running job converts (empty fileId when none ran yet).
struct BgJob {
    std::string fileId;  // ffmpegInfile_bg_fileId, at most 32 characters
    std::string inFile;  // ffmpegInfile_bg: "<mount point>/<f>"
    FFmpegInfo info{};   // ffmpegInfo_bg
};
BgJob currentBgJob();
void setCurrentBgJob(BgJob job);
