// Sends a file that an encoder may still be writing: the encoder's segmenter
// keeps "<file>.p" beside it while the file grows. The reply is chunked and
// starts as soon as the file exists, so playback starts with the first bytes.
// Progressive streams use the same sender.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "http.h"

struct GrowOptions {
    int openTries = 120;                          // the file may take openTries x openWait to appear
    std::chrono::milliseconds openWait{200};      // the longest wait between looks (a change wakes it)
    std::chrono::milliseconds pollWait{200};      // the longest wait at the growing end (a write wakes it)
    std::chrono::milliseconds idleLimit{30000};   // no new bytes for this long: give up
    size_t readSize = 8174;                       // one chunk per read
    uint64_t startOffset = 0;                     // where in the file sending begins
    std::string lead;                             // bytes sent before the file's
    // A byte range of the request ("a-b", "a-") is answered with 206 and
    // "Content-Range: bytes a-e/*": the bytes from a that exist when the
    // reply starts (up to b), since the total is not known yet.
    bool ranges = false;
};

// Waits for `path`, then streams it. `encoderRunning` says whether the
// encoder that writes it still runs (called without any lock held by us).
// Returns 0 once the reply was sent (in full, or cut short because the
// client went away, the encoder vanished or the file stalled: the reply
// then lacks its final chunk, so the client sees it is incomplete), or
// before anything was sent: -17 when the encoder ended without the file,
// -43 when the file never came.
int sendGrowingFile(HTTPREQ* req, const std::string& path, const std::string& marker, const char* contentType,
                    const std::function<bool()>& encoderRunning, const GrowOptions& options = {});
