// The two kinds of background job: one MP4 variant of a video, and the M4A
// copy of an audio file. Each converts through the conversions of the media
// unit and records the outcome in the item's flag bits.
//
// Results are those of the conversions (convert.h): kConvertMade,
// kConvertFailed, kConvertStopped. Flags change on the volume's table and
// the combined table by setting bits (j | bits), never by writing a value
// read earlier: the indexer may change other bits meanwhile. A stopped job
// changes no flag.
//
// REQUIRES: the queue thread (the conversions own the status record), and a
// reference to `mt` held for the call.
#pragma once
#include <cstdint>
#include <string>

#include "queue_state.h"

struct VXMount;

// Converts job.inFile into variant `letter` ('s', 'm' or 'l') of row `row`,
// through `outPath`. Made: the variant's bits are set, and *j gets them;
// when they cannot be written the result is kConvertFailed (no new turn) and
// the file stays. Failed: 0x80000 is set. *outFile gets the output's path.
int doffmpegBg(const BgJob& job, VXMount* mt, int64_t row, char letter, uint32_t* j, const std::string& outPath,
               std::string* outFile);

// Converts job.inFile into "sa.m4a" at 128 kb/s (`d` seconds long). Made:
// 0x8000 is set; failed: 0x20000 (not tried again).
int doffmpegAudioBg(const BgJob& job, VXMount* mt, int64_t row, uint32_t* j, uint32_t d, const std::string& outPath,
                    std::string* outFile);
