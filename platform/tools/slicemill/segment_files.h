// The segment files of one encode and their in-progress markers.
//
// A segment "<base>-<n>.ts" is made only after its marker "<base>-<n>.ts.p",
// and the marker goes only after the segment's last byte is written, so a
// reader that sees a segment without its marker has all of it. The next
// segment exists before the previous one's marker goes. "<base>.start" holds
// "<first>, <last closed>" and is replaced whole each time a segment closes.
// An existing segment is never written over: the encode ends there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "slicer.h"

namespace slicemill {

class SegmentFiles : public Sink {
public:
    // base: the path and name before "-<n>.ts"; first: the first chunk number.
    SegmentFiles(std::string base, int64_t first);
    ~SegmentFiles() override;
    SegmentFiles(const SegmentFiles&) = delete;
    SegmentFiles& operator=(const SegmentFiles&) = delete;

    bool openSegment() override;
    void write(bool previous, const uint8_t* packets, size_t size) override;
    void closePrevious() override;

    // Writes what is buffered. False after any write failed.
    bool flush();
    // The input ended: every open segment is complete.
    void finish();
    // Stopped before the end: the growing segment and its marker go; an
    // older one that only waited for a stream's last PES is complete.
    void abandon();

    bool failed() const { return failed_; }
    // The segment to be made next existed already.
    bool metExisting() const { return metExisting_; }
    int64_t opened() const { return opened_; }

private:
    struct Segment;
    void close(std::unique_ptr<Segment>& s, bool keep);
    bool writeOut(Segment& s);
    void writeStart();

    const std::string base_;
    const int64_t first_;
    int64_t next_;
    int64_t lastClosed_;
    int64_t opened_ = 0;
    bool failed_ = false;
    bool metExisting_ = false;
    std::unique_ptr<Segment> current_;
    std::unique_ptr<Segment> previous_;
};

}  // namespace slicemill
