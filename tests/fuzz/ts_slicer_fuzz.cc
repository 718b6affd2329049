// slicemill's reading of an encoder's transport stream and its cutting rules,
// on arbitrary bytes in arbitrary pieces. Besides not crashing: every write is
// whole packets, nothing goes to a previous segment that is not open, and
// each segment opens with a PAT and PMT that read back as the program.
#include <cstdint>
#include <cstring>
#include <vector>

#include "slicer.h"
#include "ts_reader.h"

using namespace slicemill;

namespace {

class CheckingSink : public Sink {
public:
    CheckingSink(size_t refuseAt, const TsReader& reader) : refuseAt_(refuseAt), reader_(reader) {}

    bool openSegment() override {
        if (++opens_ == refuseAt_) return false;
        hasPrevious_ = hasCurrent_;
        hasCurrent_ = true;
        expectProgram_ = true;
        return true;
    }
    void write(bool previous, const uint8_t* packets, size_t size) override {
        if (size == 0 || size % kPacketSize != 0) __builtin_trap();
        for (size_t i = 0; i < size; i += kPacketSize)
            if (packets[i] != kSyncByte) __builtin_trap();
        if (previous ? !hasPrevious_ : !hasCurrent_) __builtin_trap();
        if (!previous && expectProgram_) {
            expectProgram_ = false;
            checkProgram(packets, size);
        }
    }
    void closePrevious() override {
        if (!hasPrevious_) __builtin_trap();
        hasPrevious_ = false;
    }

private:
    // The tables written at a segment's head read back as the program.
    void checkProgram(const uint8_t* packets, size_t size) {
        TsReader again([](const Packet&) {});
        again.feed(packets, size);
        if (!again.hasProgram() || again.pmtPid() != reader_.pmtPid() ||
            again.pmtSection() != reader_.pmtSection() || again.patSection() != reader_.patSection())
            __builtin_trap();
    }

    size_t refuseAt_;
    const TsReader& reader_;
    size_t opens_ = 0;
    bool hasCurrent_ = false;
    bool hasPrevious_ = false;
    bool expectProgram_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t piece = 1 + data[0];            // bytes per feed
    const int seconds = 1 + data[1] % 10;        // segment length
    const size_t refuseAt = data[2] ? data[2] : SIZE_MAX;  // the sink refuses this open
    data += 3;
    size -= 3;

    std::vector<uint8_t> own(data, data + size);  // the reader keeps no pointer into it
    bool stopped = false;
    TsReader* readerPtr = nullptr;
    Slicer* slicerPtr = nullptr;
    TsReader reader([&](const Packet& p) {
        if (p.bytes[0] != kSyncByte) __builtin_trap();
        if (!stopped && !slicerPtr->push(p, *readerPtr)) stopped = true;
    });
    readerPtr = &reader;
    CheckingSink sink(refuseAt, reader);
    Slicer slicer(seconds, sink);
    slicerPtr = &slicer;
    for (size_t at = 0; at < own.size(); at += piece)
        reader.feed(own.data() + at, std::min(piece, own.size() - at));
    if (slicer.segments() > static_cast<int64_t>(reader.packets())) __builtin_trap();
    return 0;
}
