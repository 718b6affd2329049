// Tiny MP4 files built from sample tables written out by hand, and an
// independent per-sample reading of a file's index, for tests of the start
// cut. Every sample's bytes name its track and number, so a test can tell
// that an offset in a cut file still points at the same sample.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "start_cut.h"

namespace synth {

using Bytes = std::vector<std::uint8_t>;

struct TrackSpec {
    std::string handler = "vide";
    std::uint32_t timescale = 1000;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;  // count, delta
    std::vector<std::pair<std::uint32_t, std::int32_t>> ctts;   // empty: no ctts
    int cttsVersion = 0;
    std::optional<std::vector<std::uint32_t>> stss;             // none: every sample is a sync sample
    std::vector<std::array<std::uint32_t, 3>> stsc;             // first chunk, samples per chunk, description
    std::vector<std::uint32_t> sizes;                           // one a sample
    bool uniformSizes = false;                                  // one stsz size for all (sizes[0])
    bool co64 = false;
    std::optional<std::vector<std::pair<std::uint64_t, std::int64_t>>> edits;  // duration, media time
};

struct FileSpec {
    std::uint32_t movieTimescale = 1000;
    std::vector<TrackSpec> tracks;
    bool indexFirst = true;
    bool ftyp = true;
    // Zeros inside the media data after that many rounds of chunks: a big
    // file without its bytes (see layout). The index then goes last.
    std::uint64_t gap = 0;
    std::size_t gapAfterRound = 0;
};

// The file: ftyp, then moov and mdat in the order asked; chunks of the
// tracks interleaved (chunk 1 of each track, then chunk 2, ...).
Bytes build(const FileSpec& spec);
// The same as head, gap zeros, tail; with a gap the mdat has a 64-bit size.
struct Layout {
    Bytes head;
    std::uint64_t gap = 0;
    Bytes tail;
};
Layout layout(const FileSpec& spec);

// Sample i of a track: its bytes in a file built above.
Bytes sampleBytes(std::size_t track, std::uint32_t sample, std::uint32_t size);

// The first box of that type in the file (searched inside the index too):
// where its payload starts.
std::size_t payloadOf(const Bytes& file, const char* type, std::size_t nth = 0);
void putU32(Bytes& file, std::size_t at, std::uint32_t v);
std::uint32_t getU32(const Bytes& file, std::size_t at);

// One sample of a file as its index describes it.
struct Sample {
    std::uint64_t offset;
    std::uint32_t size;
    std::int64_t decode;
    std::int64_t composition;
    bool sync;
    double shown;  // presentation time in seconds, through the edit list
};
struct TrackView {
    std::uint32_t id;
    std::string handler;
    std::uint32_t timescale;
    std::vector<std::pair<std::uint64_t, std::int64_t>> edits;  // duration, media time
    std::uint64_t trackDuration, mediaDuration;                   // tkhd, mdhd
    std::vector<std::array<std::uint32_t, 3>> stsc;
    std::vector<Sample> samples;
};
struct FileView {
    std::vector<std::string> topLevel;  // box types in order
    std::uint32_t movieTimescale;
    std::uint64_t movieDuration;
    std::vector<TrackView> tracks;
    std::uint64_t mdatPayload = 0, mdatEnd = 0;  // of the first mdat
};
// Reads a file's boxes and expands its tables sample by sample (a fault
// fails the calling test).
FileView view(const nalcut::ByteSource& file);
FileView view(const Bytes& file);

// The whole reply of a cut: header, then its range of the file.
Bytes assemble(const nalcut::Cut& cut, const Bytes& file);

// A file of any size that holds the given bytes at the given offsets and
// zeros elsewhere: big files without their media data.
class SparseSource : public nalcut::ByteSource {
public:
    explicit SparseSource(std::uint64_t size) : size_(size) {}
    explicit SparseSource(const Layout& l);
    void put(std::uint64_t at, Bytes bytes) { parts_[at] = std::move(bytes); }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* to, std::size_t n) const override;

private:
    std::uint64_t size_;
    std::map<std::uint64_t, Bytes> parts_;
};

// Box writing, for tests that lay out files by hand.
Bytes box(const char* type, const Bytes& payload);
Bytes u32s(std::initializer_list<std::uint32_t> values);
Bytes cat(std::initializer_list<Bytes> parts);
}  // namespace synth
