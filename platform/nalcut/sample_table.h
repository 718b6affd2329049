// The sample tables of one track (the per-sample boxes of its stbl): read
// and checked against each other, cut at a sample, and written back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "box.h"

namespace nalcut {

struct TimeRun {  // stts
    std::uint32_t count;
    std::uint32_t delta;
};
struct OffsetRun {  // ctts
    std::uint32_t count;
    std::int64_t offset;
};
struct ChunkRun {  // stsc
    std::uint32_t firstChunk;  // 1-based
    std::uint32_t samplesPerChunk;
    std::uint32_t descriptionIndex;
};
struct GroupRun {  // sbgp
    std::uint32_t count;
    std::uint32_t groupIndex;
};
struct SampleGroups {
    std::uint32_t groupingType = 0;
    bool hasParameter = false;  // version 1
    std::uint32_t parameter = 0;
    std::vector<GroupRun> runs;
};

struct SampleTable {
    std::uint32_t count = 0;
    std::vector<TimeRun> times;
    bool hasOffsets = false;
    bool signedOffsets = false;  // ctts version 1
    std::vector<OffsetRun> offsets;
    bool allSync = true;  // no stss
    std::vector<std::uint32_t> syncs;  // 1-based, ascending
    bool hasPartialSyncs = false;
    std::vector<std::uint32_t> partialSyncs;  // stps
    std::uint32_t uniformSize = 0;  // 0: sizes holds one size a sample
    std::vector<std::uint32_t> sizes;
    std::vector<ChunkRun> chunks;
    std::vector<std::uint64_t> chunkOffsets;
    bool hasDependencies = false;
    std::vector<std::uint8_t> dependencies;  // sdtp, one byte a sample
    std::vector<SampleGroups> groups;
};

// From the children of an stbl. False (why says what) when a table is
// missing, malformed, or disagrees with the others on the number of samples
// or chunks, or when the samples are encrypted (their auxiliary data sits at
// absolute file offsets that a cut would break).
bool readSampleTable(const std::vector<Node>& stbl, SampleTable* out, std::string* why);

// Writes the children of a new stbl: the sample descriptions and group
// descriptions of the old one (stbl) as they were, the tables of t, chunk
// offsets moved by shift, in co64 when wide (else stco, and every offset must
// fit 32 bits).
void writeSampleTable(Writer& w, const SampleTable& t, const std::vector<Node>& stbl, std::int64_t shift,
                      bool wide);

// Samples [first, first + count) whose decode times step by delta from
// decodeTime and whose composition offsets are all offset.
struct Segment {
    std::uint64_t first;
    std::uint64_t count;
    std::int64_t decodeTime;
    std::uint32_t delta;
    std::int64_t offset;
    std::int64_t composition(std::uint64_t sample) const {
        return decodeTime + std::int64_t(sample - first) * delta + offset;
    }
};

// The segments of a table in decode order; seek moves forward only.
// REQUIRES: a table that readSampleTable accepted (or cut from one).
class SegmentCursor {
public:
    explicit SegmentCursor(const SampleTable& t) : t_(t) {}
    bool next(Segment* s);
    // The segment that holds sample k (k not below earlier seeks).
    bool seek(std::uint64_t k, Segment* s);

private:
    const SampleTable& t_;
    std::size_t time_ = 0, offset_ = 0;
    std::uint64_t timeUsed_ = 0, offsetUsed_ = 0;  // of the current runs
    std::uint64_t sample_ = 0;
    std::int64_t decode_ = 0;
    Segment last_{0, 0, 0, 0, 0};
};

// Sum of the sample durations, in media units.
std::uint64_t mediaDuration(const SampleTable& t);
// Decode time and composition time of sample k (k < t.count).
std::int64_t decodeTimeOf(const SampleTable& t, std::uint32_t k);
std::int64_t compositionTimeOf(const SampleTable& t, std::uint32_t k);

// Among the sync samples, the one with the greatest composition time not
// above limit (the later one on a tie); -1 when there is none.
std::int64_t lastSyncAtOrBefore(const SampleTable& t, double limit);
// The first sample in decode order (a sync sample when onlySync) whose
// composition time is at least limit; -1 when there is none.
std::int64_t firstAtOrAfter(const SampleTable& t, double limit, bool onlySync);

// The samples first.. of t. Chunk offsets stay in the old file's terms; a
// chunk that the cut falls inside starts at the first kept sample.
// REQUIRES: first < t.count.
SampleTable cutSamples(const SampleTable& t, std::uint32_t first);

// The file range [*begin, *end) that holds every sample. False when a chunk
// reaches past fileSize.
bool sampleExtent(const SampleTable& t, std::uint64_t fileSize, std::uint64_t* begin,
                  std::uint64_t* end);

}  // namespace nalcut
