// Where a transport stream is cut into segments, and which segment each
// packet goes to. No files here: a Sink does the writing, so the rules can be
// driven by tests and the fuzzer alone.
//
// Cuts: segment i (from 0) is meant to begin where the stream's time passes
// i x D, counted from the first time stamp of the stream. The cut is made at
// the first key frame of the cutting stream (the first video stream, else the
// first audio stream, else the first stream) at or after that time; when no
// key frame comes before the next multiple of D, it is made there, at the
// first PES of the cutting stream, so that segment numbers stay tied to time
// (a client's seek to chunk c starts an encoder at (c - 1) x D). A stream
// without key frames (audio) is cut at its first PES at or after the time.
//
// Every other stream moves to the new segment at its own next PES start, so
// each segment holds whole PES packets; until then its packets still go to
// the previous segment, which is closed once all have moved (or after a short
// time, when one stream falls silent). Each segment opens with the program's
// PAT and PMT, written anew; the stream's own copies are not passed on.
#pragma once
#include <cstdint>
#include <map>

#include "ts_reader.h"

namespace slicemill {

class Sink {
public:
    virtual ~Sink() = default;
    // A new segment becomes the current one; the one that was current
    // becomes the previous (any older previous is closed first). False: no
    // new segment may be made and slicing must end.
    virtual bool openSegment() = 0;
    // Appends whole packets to the current segment, or to the previous one.
    virtual void write(bool previous, const uint8_t* packets, size_t size) = 0;
    // The previous segment is complete.
    virtual void closePrevious() = 0;
};

class Slicer {
public:
    // seconds: the segment length D (at least 1).
    Slicer(int seconds, Sink& sink);

    // Routes one packet. Returns false once the sink refused a new segment;
    // nothing more is written after that.
    bool push(const Packet& packet, const TsReader& reader);

    // How many segments were opened; whether a previous one is still open.
    int64_t segments() const { return segments_; }
    bool previousOpen() const { return previousOpen_; }

private:
    struct PidState {
        bool started = false;   // a PES start was seen (packets before it are useless)
        bool keyed = false;     // past the frames before the first key frame
        bool dropping = false;  // inside a PES that is left out
        bool inCurrent = false; // wrote to the current segment
        bool behind = false;    // still writing into the previous segment
    };

    int64_t streamTime(int64_t raw);
    bool cutDue(const Packet& p, int64_t t, bool cutStream) const;
    bool cut(uint16_t pid, int64_t t, const TsReader& reader);
    void closePrevious();
    void writeProgram(const TsReader& reader);
    uint16_t cuttingPid(const TsReader& reader) const;

    const int64_t period_;  // D in 90 kHz ticks
    Sink& sink_;
    bool stopped_ = false;
    int64_t segments_ = 0;
    bool previousOpen_ = false;
    int64_t cutAt_ = 0;  // stream time of the last cut

    // Stream time: 33-bit stamps unwrapped, and jumps (a broken or restarted
    // clock) taken out, so that time only moves by what the stream plays.
    bool haveTime_ = false;
    int64_t lastRaw_ = 0;
    int64_t last_ = 0;
    bool haveBase_ = false;
    int64_t base_ = 0;       // stream time of segment 0's start
    int64_t boundary_ = 1;   // the next cut is for multiple boundary_ of D
    bool cutStreamSeen_ = false;
    int64_t lastCutStreamAt_ = 0;

    uint32_t revision_ = 0;  // of the program last written
    uint8_t patCounter_ = 0;
    uint8_t pmtCounter_ = 0;
    std::map<uint16_t, PidState> pids_;
};

}  // namespace slicemill
