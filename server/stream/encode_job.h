// Starting a stream encode on a job thread: the slot is the encode's until
// its processes are gone, whatever happens to them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encoder_slots.h"
#include "stream_runner.h"

struct EncodeJob {
    SlotTicket ticket;
    StreamPipe pipe;
    const char* logKey = "dbgents";   // the command line is logged under this key
    // For encoders that write a file themselves: the marker written before
    // the run and removed after it, so a file without marker is whole.
    std::string marker;
    // Removed when the run fails (a cut-short file is no cache entry).
    std::vector<std::string> dropOnFailure;
    const char* failLog = nullptr;     // "dbgmp4,nokeep,%s,stopped"
    // Segmenter jobs: "<prefix>-<name>" of the segments. An encoder that
    // fails on its own makes the segmenter close its last segment as if
    // whole: that segment is deleted (a stopped encode's segmenter removes
    // its unfinished one itself).
    std::string segmentFamily;
    // The output's conversion-cache record (item id, tag, lifetime in s),
    // written on the job's thread once the processes run, holding no lock:
    // it may wait for the disk, and the viewer's requests take
    // genTSFileMutex. None when the tag is empty.
    struct CacheRecord {
        std::string id, tag;
        uint32_t ttl = 0;
    } cache;
};

// Caller holds genTSFileMutex. Dispatches the job; on failure to dispatch
// the slot is released.
void startEncode(EncodeJob job);

// What a request for an encode's output finds, decided under genTSFileMutex.
enum class OutputPlan { ServeWhole, ServeGrowing, Start };

// Caller holds genTSFileMutex. A whole output (no marker, not `stale`) is
// served and its cache record refreshed; a growing one whose encode runs is
// served as it grows; an output that a running encode is about to write
// (of a file: any encode of this item and tag; of a segment: one that began
// at this `chunk`) is awaited, never given a second writer. Anything else
// (absent, stale, or a marker left by an encode that is gone) is deleted
// with `alsoDelete`, the track's encodes are stopped, and a new encode is due.
OutputPlan planOutput(const std::string& id, const std::string& tag, const std::string& track,
                      const std::string& output, bool stale, int chunk,
                      const std::vector<std::string>& alsoDelete = {});
