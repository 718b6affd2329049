// The MP4 start cut the server uses to send a stored MP4 from a start time:
// h264Stream prepares a header (ftyp, a new index, an mdat header) and
// positions the file at the one range of media data to send after it.
//
// A caller sends io.header, then exactly io.dataLength bytes of the file from
// its position; *io.total is the sum, the reply's Content-Length. The range
// holds media data only: a file whose index sits at its end must not be sent
// "to the end", or the old index follows and the reply overruns its length.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct H264StreamIo {
    // In.
    FILE* file = nullptr;            // the MP4 being sent; read from anywhere
    double start = 0;                // seconds into its presentation
    std::uint64_t* total = nullptr;  // receives the length of the whole reply
    // Out (on success).
    std::vector<std::uint8_t> header;  // sent first; owned by the record
    std::uint64_t dataLength = 0;      // then this many bytes from file's position
    double keyFrameTime = 0;           // seconds: where the reply begins in the file
    std::string error;                 // on failure: why the file is not cut
};

// 1 when the cut is prepared: file positioned at the first data byte, header,
// dataLength and *total set. 0 when the file cannot be cut (not an
// unfragmented MP4 with a video track, a start at or past its end, a broken
// index): the file is left where it was, to be sent whole.
// REQUIRES: io->file open for reading; io->total not null.
int h264Stream(H264StreamIo* io);

// The size of an open file in bytes, its position kept; -1 on error.
std::int64_t fileSize(FILE* file);
