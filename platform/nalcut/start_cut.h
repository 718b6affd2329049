// The start cut: from an MP4 file and a start time, a new header (ftyp, an
// index of the samples from the video's key frame at or before the start,
// an mdat header) and the one range of the file that holds those samples.
// Only box headers and the index are read, never the media data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nalcut {

// The bytes of a file. read fills n bytes at offset, or returns false.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool read(std::uint64_t offset, void* to, std::size_t n) const = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void* p, std::size_t n) : p_(static_cast<const std::uint8_t*>(p)), n_(n) {}
    std::uint64_t size() const override { return n_; }
    bool read(std::uint64_t offset, void* to, std::size_t n) const override;

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

struct Cut {
    std::vector<std::uint8_t> header;  // ftyp, moov, mdat header
    std::uint64_t dataOffset = 0;      // the file range sent after the header
    std::uint64_t dataLength = 0;
    double keyFrameTime = 0;  // seconds: where the new file begins in the old one
};

// The largest index we read into memory: a long film's is a few megabytes.
constexpr std::uint64_t kMaxIndex = std::uint64_t(256) << 20;

// Cuts file at start (seconds from the beginning of its presentation). The
// video (the video track with the most samples) begins at its sync sample at
// or before start, every other track at its first sample (sync sample, where
// it marks them) not earlier than that; edit lists make them all begin
// together. False (why says what) when the file is not a well-formed,
// unfragmented MP4 with a video track, when start is not below the video's
// end, or when the samples to send do not lie in one range apart from the
// index.
bool cutAtStart(const ByteSource& file, double start, Cut* out, std::string* why);

}  // namespace nalcut
