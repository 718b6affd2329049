/*
 * Reads a track's stbl children into a SampleTable, checks that every table agrees on the sample
 * count and that the stsc runs cover exactly those samples, and writes the tables back as new
 * boxes with shifted chunk offsets. Time questions go through SegmentCursor, which merges stts and
 * ctts runs into segments of constant delta and composition offset. decodeTimeOf,
 * compositionTimeOf, lastSyncAtOrBefore and firstAtOrAfter each start a fresh cursor at sample 0.
 * cutSamples drops leading samples from every table, and sampleExtent finds the bytes all samples
 * occupy. Both the cursor and the cut rely on the checks made by readSampleTable.
 */
#include "sample_table.h"

#include <algorithm>
#include <cmath>

namespace nalcut {

namespace {

// Stores the message and returns false, so a caller can report and leave in one statement.
bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// A full box: version and flags, then the reader at its fields.
Reader fullBox(const Node& box, std::uint8_t* version) {
    Reader r(box.payload.data(), box.payload.size());
    *version = r.u8();
    r.skip(3);
    return r;
}

// Room for n entries of that size: checked before anything is reserved, so
// a lying entry count cannot make us allocate what the box does not hold.
bool fits(const Reader& r, std::uint64_t n, std::uint64_t entrySize) {
    // n is at most 2^32 and entrySize at most 12, so the product cannot overflow 64 bits. The
    // check fails as soon as the reader is no longer ok.
    return r.ok() && n * entrySize <= r.left();
}

// Reads an entry count followed by that many big-endian 32-bit values; stss and stps share this
// layout.
bool readNumbers(const Node& box, std::vector<std::uint32_t>* out) {
    std::uint8_t v;
    Reader r = fullBox(box, &v);
    std::uint32_t n = r.u32();
    if (!fits(r, n, 4)) return false;
    const std::uint8_t* p = r.bytes(std::size_t(n) * 4);
    out->resize(n);
    for (auto& x : *out) x = be32(p), p += 4;
    return r.ok();
}

// Sample numbers must be 1-based, strictly rising and at most count: {1, 5, 5} fails on the
// repeat, {0} fails on range, and an empty list passes.
bool ascendingWithin(const std::vector<std::uint32_t>& v, std::uint32_t count) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] < 1 || v[i] > count || (i > 0 && v[i] <= v[i - 1])) return false;
    return true;
}

// Summed in 64 bits, so many runs of up to 2^32 each cannot wrap.
template <class Run>
std::uint64_t runTotal(const std::vector<Run>& runs) {
    std::uint64_t n = 0;
    for (const Run& r : runs) n += r.count;
    return n;
}

// Removes the first skip units from a run list. For runs {3, a}, {5, b} and skip 4, the first run
// is used up (skip becomes 1) and the second shrinks to {4, b}. The cast is exact because skip is
// then below r.count.
template <class Run>
std::vector<Run> skipRuns(const std::vector<Run>& runs, std::uint64_t skip) {
    std::vector<Run> out;
    for (Run r : runs) {
        if (skip >= r.count) {
            skip -= r.count;
            continue;
        }
        r.count -= std::uint32_t(skip);
        skip = 0;
        out.push_back(r);
    }
    return out;
}

// Bytes of samples [from, from + n).
std::uint64_t bytesOf(const SampleTable& t, std::uint64_t from, std::uint64_t n) {
    // With a uniform size, no per-sample entries exist, so the sum is a product; otherwise from +
    // n must not pass sizes.size().
    if (t.uniformSize) return n * t.uniformSize;
    std::uint64_t sum = 0;
    for (std::uint64_t i = from; i < from + n; ++i) sum += t.sizes[i];
    return sum;
}

// The chunks of stsc run r: [first, end), 0-based.
void runChunks(const SampleTable& t, std::size_t r, std::uint64_t* first, std::uint64_t* end) {
    *first = t.chunks[r].firstChunk - 1;
    *end = r + 1 < t.chunks.size() ? t.chunks[r + 1].firstChunk - 1 : t.chunkOffsets.size();
}

// Checks stsc against the chunk offsets and the sample count. For example, 10 chunks with runs {1,
// 4} and {7, 2} give 6 * 4 + 4 * 2 = 32 samples, which must equal the stsz count.
bool checkChunks(const SampleTable& t, std::string* why) {
    if (t.chunkOffsets.empty() || t.chunks.empty()) {
        if (t.count == 0) return true;
        return fail(why, "samples without chunks");
    }
    // A first run starting later would leave the earliest chunks without a sample count.
    if (t.chunks[0].firstChunk != 1) return fail(why, "stsc does not start at chunk 1");
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < t.chunks.size(); ++r) {
        const ChunkRun& c = t.chunks[r];
        if (c.samplesPerChunk == 0) return fail(why, "stsc with an empty chunk");
        if (r > 0 && c.firstChunk <= t.chunks[r - 1].firstChunk)
            return fail(why, "stsc chunks out of order");
        if (c.firstChunk > t.chunkOffsets.size()) return fail(why, "stsc names a chunk that does not exist");
        std::uint64_t first, end;
        runChunks(t, r, &first, &end);
        total += (end - first) * c.samplesPerChunk;
        // Once the sum passes count, it already disagrees, and stopping keeps it from growing
        // further.
        if (total > t.count) break;
    }
    if (total != t.count) return fail(why, "stsc and stsz disagree on the number of samples");
    return true;
}

}  // namespace

// Works on a local table and moves it into *out only on success, so a failure leaves *out as it
// was.
bool readSampleTable(const std::vector<Node>& stbl, SampleTable* out, std::string* why) {
    SampleTable t;
    bool haveTimes = false, haveSizes = false, haveChunks = false, haveOffsets = false;
    const Node* dependencies = nullptr;
    for (const Node& box : stbl) {
        std::uint8_t v;
        Reader r = fullBox(box, &v);
        bool again = false;
        switch (box.type) {
            case fourcc("stts"): {
                // A repeat is only noted here; it is reported after the box is parsed, with its
                // type in the message.
                again = haveTimes;
                haveTimes = true;
                std::uint32_t n = r.u32();
                if (!fits(r, n, 8)) return fail(why, "stts cut short");
                const std::uint8_t* p = r.bytes(std::size_t(n) * 8);
                t.times.resize(n);
                for (auto& e : t.times) e = {be32(p), be32(p + 4)}, p += 8;
                break;
            }
            case fourcc("ctts"): {
                again = t.hasOffsets;
                t.hasOffsets = true;
                // Keeps the version so that writing the table back uses the same one.
                t.signedOffsets = v == 1;
                std::uint32_t n = r.u32();
                if (!fits(r, n, 8)) return fail(why, "ctts cut short");
                const std::uint8_t* p = r.bytes(std::size_t(n) * 8);
                t.offsets.resize(n);
                // Version 0 offsets are read as signed too, as players do:
                // a "huge" unsigned offset is a negative one written by a
                // muxer that ignored the version.
                for (auto& e : t.offsets) e = {be32(p), std::int32_t(be32(p + 4))}, p += 8;
                break;
            }
            case fourcc("stss"):
                // allSync starts true, so finding it already false means an earlier stss.
                again = !t.allSync;
                t.allSync = false;
                if (!readNumbers(box, &t.syncs)) return fail(why, "stss cut short");
                break;
            case fourcc("stps"):
                again = t.hasPartialSyncs;
                t.hasPartialSyncs = true;
                if (!readNumbers(box, &t.partialSyncs)) return fail(why, "stps cut short");
                break;
            case fourcc("stsz"): {
                again = haveSizes;
                haveSizes = true;
                // A nonzero uniform size means no per-sample entries follow, and sizes stays
                // empty.
                t.uniformSize = r.u32();
                t.count = r.u32();
                if (t.uniformSize == 0) {
                    if (!fits(r, t.count, 4)) return fail(why, "stsz cut short");
                    const std::uint8_t* p = r.bytes(std::size_t(t.count) * 4);
                    t.sizes.resize(t.count);
                    for (auto& s : t.sizes) s = be32(p), p += 4;
                }
                break;
            }
            case fourcc("stz2"): {
                again = haveSizes;
                haveSizes = true;
                // Three reserved bytes sit between the flags and the field size.
                r.skip(3);
                std::uint8_t field = r.u8();
                t.count = r.u32();
                if (field != 4 && field != 8 && field != 16) return fail(why, "stz2 field size");
                // The entries take count * field bits, rounded up to bytes: 5 samples of 4 bits
                // need (20 + 7) / 8 = 3 bytes.
                if (!fits(r, (std::uint64_t(t.count) * field + 7) / 8, 1)) return fail(why, "stz2 cut short");
                t.sizes.resize(t.count);
                // Sizes 0x3 and 0x5 arrive as the byte 0x35; the even sample takes the high nibble
                // and the odd one takes the low nibble of the same byte.
                std::uint8_t pair = 0;  // 4-bit sizes come two a byte, high nibble first
                for (std::uint32_t i = 0; i < t.count; ++i) {
                    if (field == 16) t.sizes[i] = r.u16();
                    else if (field == 8) t.sizes[i] = r.u8();
                    else if (i % 2 == 0) t.sizes[i] = (pair = r.u8()) >> 4;
                    else t.sizes[i] = pair & 0x0f;
                }
                break;
            }
            case fourcc("stsc"): {
                again = haveChunks;
                haveChunks = true;
                std::uint32_t n = r.u32();
                if (!fits(r, n, 12)) return fail(why, "stsc cut short");
                const std::uint8_t* p = r.bytes(std::size_t(n) * 12);
                t.chunks.resize(n);
                for (auto& c : t.chunks) c = {be32(p), be32(p + 4), be32(p + 8)}, p += 12;
                break;
            }
            case fourcc("stco"):
            case fourcc("co64"): {
                again = haveOffsets;
                haveOffsets = true;
                const bool wide = box.type == fourcc("co64");
                std::uint32_t n = r.u32();
                if (!fits(r, n, wide ? 8 : 4)) return fail(why, "chunk offsets cut short");
                const std::uint8_t* p = r.bytes(std::size_t(n) * (wide ? 8 : 4));
                t.chunkOffsets.resize(n);
                for (auto& o : t.chunkOffsets) o = wide ? be64(p) : be32(p), p += wide ? 8 : 4;
                break;
            }
            case fourcc("sdtp"):
                // Only remembered here, because its length can be checked only once the sample
                // count from stsz is known.
                dependencies = &box;
                break;
            case fourcc("sbgp"): {
                SampleGroups g;
                g.groupingType = r.u32();
                // Version 1 adds a grouping parameter before the entry count.
                g.hasParameter = v == 1;
                if (g.hasParameter) g.parameter = r.u32();
                std::uint32_t n = r.u32();
                if (!fits(r, n, 8)) return fail(why, "sbgp cut short");
                g.runs.resize(n);
                for (auto& e : g.runs) e = {r.u32(), r.u32()};
                t.groups.push_back(std::move(g));
                break;
            }
            // These boxes make the tables unusable for a cut, so the whole track is refused.
            case fourcc("saiz"):
            case fourcc("saio"):
            case fourcc("senc"):
                return fail(why, "encrypted samples");
            default:
                break;
        }
        // This catches overruns in reads that are not covered by fits, such as the stsz and stz2
        // headers and the sbgp parameter.
        if (!r.ok()) return fail(why, fourccText(box.type) + " cut short");
        if (again) return fail(why, "a second " + fourccText(box.type));
    }
    if (!haveTimes || !haveSizes || !haveChunks || !haveOffsets) return fail(why, "a sample table is missing");
    if (runTotal(t.times) != t.count) return fail(why, "stts and stsz disagree on the number of samples");
    if (t.hasOffsets && runTotal(t.offsets) != t.count)
        return fail(why, "ctts and stsz disagree on the number of samples");
    // Times stay far inside 64 bits, so later arithmetic on them is plain.
    std::uint64_t span = 0;
    for (const TimeRun& e : t.times) span += std::uint64_t(e.count) * e.delta;
    if (span > (std::uint64_t(1) << 62)) return fail(why, "track too long");
    // Sync numbers are checked only when an stss was read.
    if (!t.allSync && !ascendingWithin(t.syncs, t.count)) return fail(why, "stss out of order or range");
    if (t.hasPartialSyncs && !ascendingWithin(t.partialSyncs, t.count))
        return fail(why, "stps out of order or range");
    if (!checkChunks(t, why)) return false;
    // Optional tables that do not match the samples are left out rather
    // than carried over wrong.
    if (dependencies && dependencies->payload.size() == 4 + std::uint64_t(t.count)) {
        t.hasDependencies = true;
        t.dependencies.assign(dependencies->payload.begin() + 4, dependencies->payload.end());
    }
    // Groups that describe more samples than the track has are dropped; groups that describe fewer
    // are kept, leaving the last samples outside any group.
    t.groups.erase(std::remove_if(t.groups.begin(), t.groups.end(),
                                  [&](const SampleGroups& g) { return runTotal(g.runs) > t.count; }),
                   t.groups.end());
    *out = std::move(t);
    return true;
}

// Writes in a fixed order: stsd, stts, ctts, stss, stps, sdtp, stsc, stsz, the chunk offsets,
// copies of sgpd, then sbgp. Sizes read from stz2 come out as 32-bit stsz entries.
void writeSampleTable(Writer& w, const SampleTable& t, const std::vector<Node>& stbl, std::int64_t shift,
                      bool wide) {
    auto numbers = [&](std::uint32_t type, const std::vector<std::uint32_t>& v) {
        const std::size_t at = w.beginBox(type);
        w.u32(0);
        w.u32(std::uint32_t(v.size()));
        for (std::uint32_t x : v) w.u32(x);
        w.endBox(at);
    };
    // The sample descriptions are copied unchanged, since stsc still refers to them by index.
    if (const Node* d = findBox(stbl, fourcc("stsd"))) writeBox(w, *d);
    std::size_t at = w.beginBox(fourcc("stts"));
    w.u32(0);
    w.u32(std::uint32_t(t.times.size()));
    for (const TimeRun& e : t.times) w.u32(e.count), w.u32(e.delta);
    w.endBox(at);
    if (t.hasOffsets) {
        at = w.beginBox(fourcc("ctts"));
        // The version sits in the top byte of the version-and-flags word, so 0x01000000 means
        // version 1 with no flags.
        w.u32(t.signedOffsets ? 0x01000000 : 0);
        w.u32(std::uint32_t(t.offsets.size()));
        // A negative offset becomes its two's-complement 32-bit pattern.
        for (const OffsetRun& e : t.offsets) w.u32(e.count), w.u32(std::uint32_t(e.offset));
        w.endBox(at);
    }
    if (!t.allSync) numbers(fourcc("stss"), t.syncs);
    if (t.hasPartialSyncs) numbers(fourcc("stps"), t.partialSyncs);
    if (t.hasDependencies) {
        at = w.beginBox(fourcc("sdtp"));
        w.u32(0);
        w.raw(t.dependencies);
        w.endBox(at);
    }
    at = w.beginBox(fourcc("stsc"));
    w.u32(0);
    w.u32(std::uint32_t(t.chunks.size()));
    for (const ChunkRun& c : t.chunks) w.u32(c.firstChunk), w.u32(c.samplesPerChunk), w.u32(c.descriptionIndex);
    w.endBox(at);
    at = w.beginBox(fourcc("stsz"));
    w.u32(0);
    w.u32(t.uniformSize);
    w.u32(t.count);
    if (!t.uniformSize)
        for (std::uint32_t s : t.sizes) w.u32(s);
    w.endBox(at);
    at = w.beginBox(wide ? fourcc("co64") : fourcc("stco"));
    w.u32(0);
    w.u32(std::uint32_t(t.chunkOffsets.size()));
    for (std::uint64_t o : t.chunkOffsets) {
        // The shift is added in signed arithmetic, so a negative shift moves the data toward the
        // start of the file.
        const std::uint64_t moved = std::uint64_t(std::int64_t(o) + shift);
        if (wide) w.u64(moved);
        else w.u32(std::uint32_t(moved));
    }
    w.endBox(at);
    // Group descriptions are copied as they were, since the sbgp indices into them are not
    // renumbered.
    for (const Node& b : stbl)
        if (b.type == fourcc("sgpd")) writeBox(w, b);
    for (const SampleGroups& g : t.groups) {
        at = w.beginBox(fourcc("sbgp"));
        w.u32(g.hasParameter ? 0x01000000 : 0);
        w.u32(g.groupingType);
        if (g.hasParameter) w.u32(g.parameter);
        w.u32(std::uint32_t(g.runs.size()));
        for (const GroupRun& e : g.runs) w.u32(e.count), w.u32(e.groupIndex);
        w.endBox(at);
    }
}

// Returns the longest stretch over which both the current stts run and the current ctts run hold.
// For stts {4, 10} and ctts {1, +20}, {3, 0}, the first call yields sample 0 (decode 0, offset 20)
// and the second yields samples 1 to 3 (decode 10, offset 0).
bool SegmentCursor::next(Segment* s) {
    const auto& times = t_.times;
    while (time_ < times.size() && timeUsed_ == times[time_].count) ++time_, timeUsed_ = 0;
    // Past the last stts run: every sample has been covered.
    if (time_ >= times.size()) return false;
    std::uint64_t n = times[time_].count - timeUsed_;
    std::int64_t offset = 0;
    if (t_.hasOffsets) {
        const auto& offsets = t_.offsets;
        while (offset_ < offsets.size() && offsetUsed_ == offsets[offset_].count) ++offset_, offsetUsed_ = 0;
        // Cannot happen for a table whose ctts total matched the sample count.
        if (offset_ >= offsets.size()) return false;
        n = std::min<std::uint64_t>(n, offsets[offset_].count - offsetUsed_);
        offset = offsets[offset_].offset;
        offsetUsed_ += n;
    }
    const std::uint32_t delta = times[time_].delta;
    *s = {sample_, n, decode_, delta, offset};
    timeUsed_ += n;
    sample_ += n;
    decode_ += std::int64_t(n * delta);
    // Remembered so that seek can answer further lookups inside the same segment without
    // advancing.
    last_ = *s;
    return true;
}

// A sample inside the last returned segment is answered from memory; otherwise the cursor advances
// until a segment ends after k. False when k is at or past the sample count.
bool SegmentCursor::seek(std::uint64_t k, Segment* s) {
    if (last_.count && k >= last_.first && k < last_.first + last_.count) {
        *s = last_;
        return true;
    }
    while (next(s))
        if (k < s->first + s->count) return true;
    return false;
}

std::uint64_t mediaDuration(const SampleTable& t) {
    std::uint64_t d = 0;
    for (const TimeRun& e : t.times) d += std::uint64_t(e.count) * e.delta;
    return d;
}

// The segment's start plus whole steps: for decode 10, delta 10 and first 1, sample 3 decodes at
// 10 + 2 * 10 = 30.
std::int64_t decodeTimeOf(const SampleTable& t, std::uint32_t k) {
    SegmentCursor c(t);
    Segment s;
    // A sample past the end gives 0.
    if (!c.seek(k, &s)) return 0;
    return s.decodeTime + std::int64_t(k - s.first) * s.delta;
}

std::int64_t compositionTimeOf(const SampleTable& t, std::uint32_t k) {
    SegmentCursor c(t);
    Segment s;
    if (!c.seek(k, &s)) return 0;
    return s.composition(k);
}

// Compositions need not rise across segments, so every segment or sync is examined instead of
// stopping at the first one past the limit. consider uses >= so that the later sample wins a tie.
std::int64_t lastSyncAtOrBefore(const SampleTable& t, double limit) {
    std::int64_t best = -1, bestTime = 0;
    auto consider = [&](std::uint64_t k, std::int64_t time) {
        if (best < 0 || time >= bestTime) best = std::int64_t(k), bestTime = time;
    };
    SegmentCursor c(t);
    Segment s;
    // When every sample is a sync, each segment's best index is estimated from its delta instead
    // of checking each sample.
    if (t.allSync) {
        while (c.next(&s)) {
            const double base = double(s.composition(s.first));
            // The first time in a segment is its lowest, so the whole segment lies above the
            // limit; later segments may still lie below it.
            if (base > limit) continue;
            // Times rise within a segment: the last one not above the limit,
            // estimated, then settled on exact integers.
            std::uint64_t i = s.count - 1;
            if (s.delta) {
                const double steps = (limit - base) / s.delta;
                // For base 0, delta 1000, 10 samples and limit 3500, steps is 3.5 and i becomes 3;
                // the exact checks then keep 3 (3000 fits, 4000 does not). The comparison keeps a
                // huge estimate from being converted to an integer.
                if (steps < double(i)) i = std::uint64_t(steps);
            }
            while (i > 0 && double(s.composition(s.first + i)) > limit) --i;
            while (i + 1 < s.count && double(s.composition(s.first + i + 1)) <= limit) ++i;
            consider(s.first + i, s.composition(s.first + i));
        }
    } else {
        // The syncs ascend, which suits the forward-only cursor.
        for (std::uint32_t sync : t.syncs) {
            if (!c.seek(sync - 1, &s)) break;
            const std::int64_t time = s.composition(sync - 1);
            if (double(time) <= limit) consider(sync - 1, time);
        }
    }
    return best;
}

std::int64_t firstAtOrAfter(const SampleTable& t, double limit, bool onlySync) {
    SegmentCursor c(t);
    Segment s;
    // Returns the first such sync in decode order, which need not be the one with the earliest
    // composition time.
    if (onlySync && !t.allSync) {
        for (std::uint32_t sync : t.syncs) {
            if (!c.seek(sync - 1, &s)) break;
            if (double(s.composition(sync - 1)) >= limit) return sync - 1;
        }
        return -1;
    }
    while (c.next(&s)) {
        const double base = double(s.composition(s.first));
        std::uint64_t i = 0;
        // A segment that starts at or after the limit answers with its first sample.
        if (base < limit) {
            // With a delta of 0, every sample in the segment shares the base time, which is below
            // the limit.
            if (s.delta == 0) continue;
            const double steps = std::ceil((limit - base) / s.delta);
            // For base 0, delta 1000, 10 samples and limit 3500, steps is 4 and sample 4 (time
            // 4000) is the answer. An estimate past the segment's end is checked only when
            // rounding could account for it.
            if (steps >= double(s.count)) {
                // Settle below on exact times only when the estimate is close.
                if (steps > double(s.count) + 1) continue;
                i = s.count - 1;
            } else {
                i = std::uint64_t(steps);
            }
            while (i > 0 && double(s.composition(s.first + i - 1)) >= limit) --i;
            while (i < s.count && double(s.composition(s.first + i)) < limit) ++i;
            // No sample in this segment reaches the limit.
            if (i >= s.count) continue;
        }
        return std::int64_t(s.first + i);
    }
    return -1;
}

SampleTable cutSamples(const SampleTable& t, std::uint32_t first) {
    SampleTable o;
    o.count = t.count - first;
    o.times = skipRuns(t.times, first);
    o.hasOffsets = t.hasOffsets;
    o.signedOffsets = t.signedOffsets;
    o.offsets = skipRuns(t.offsets, first);
    // The 1-based numbers are renumbered: with first 10, sync 11 (sample index 10) becomes 1, and
    // earlier syncs are dropped.
    o.allSync = t.allSync;
    for (std::uint32_t x : t.syncs)
        if (x > first) o.syncs.push_back(x - first);
    o.hasPartialSyncs = t.hasPartialSyncs;
    for (std::uint32_t x : t.partialSyncs)
        if (x > first) o.partialSyncs.push_back(x - first);
    o.uniformSize = t.uniformSize;
    // A uniform size needs no per-sample entries, so only variable sizes are copied.
    if (!t.uniformSize) o.sizes.assign(t.sizes.begin() + first, t.sizes.end());
    o.hasDependencies = t.hasDependencies;
    if (t.hasDependencies) o.dependencies.assign(t.dependencies.begin() + first, t.dependencies.end());
    for (const SampleGroups& g : t.groups) {
        SampleGroups c = g;
        c.runs = skipRuns(g.runs, first);
        o.groups.push_back(std::move(c));
    }
    // Finds the stsc run that holds sample first. For 4 samples per chunk over chunks 0 to 4 and
    // first 6: rel is 6, chunk is 1, and before is 2.
    std::uint64_t seen = 0;
    for (std::size_t r = 0; r < t.chunks.size(); ++r) {
        std::uint64_t firstChunk, endChunk;
        runChunks(t, r, &firstChunk, &endChunk);
        const ChunkRun& run = t.chunks[r];
        const std::uint64_t inRun = (endChunk - firstChunk) * run.samplesPerChunk;
        if (first >= seen + inRun) {
            seen += inRun;
            continue;
        }
        const std::uint64_t rel = first - seen;
        const std::uint64_t chunk = firstChunk + rel / run.samplesPerChunk;
        const std::uint32_t before = std::uint32_t(rel % run.samplesPerChunk);
        o.chunkOffsets.assign(t.chunkOffsets.begin() + chunk, t.chunkOffsets.end());
        // Skips the bytes of the dropped samples inside the cut chunk (in the example, samples 4
        // and 5). When before is 0, this adds nothing.
        o.chunkOffsets[0] += bytesOf(t, first - before, before);
        // The chunk the cut falls inside keeps only its later samples; it
        // becomes a run of its own.
        if (before) {
            o.chunks.push_back({1, run.samplesPerChunk - before, run.descriptionIndex});
            // A second run is needed only if the run has whole chunks after the cut one.
            if (chunk + 1 < endChunk) o.chunks.push_back({2, run.samplesPerChunk, run.descriptionIndex});
        } else {
            o.chunks.push_back({1, run.samplesPerChunk, run.descriptionIndex});
        }
        // Later runs keep their 1-based numbering relative to the new first chunk: an old run at
        // 1-based 6 becomes 6 - 1 = 5.
        for (std::size_t later = r + 1; later < t.chunks.size(); ++later) {
            ChunkRun c = t.chunks[later];
            c.firstChunk -= std::uint32_t(chunk);
            o.chunks.push_back(c);
        }
        break;
    }
    return o;
}

// Walks chunks in order, advancing the running sample index so that each chunk's bytes are summed
// from its own samples. Gaps between chunks fall inside the range, and an empty table gives [0,
// 0).
bool sampleExtent(const SampleTable& t, std::uint64_t fileSize, std::uint64_t* begin,
                  std::uint64_t* end) {
    std::uint64_t lo = UINT64_MAX, hi = 0, sample = 0;
    for (std::size_t r = 0; r < t.chunks.size(); ++r) {
        std::uint64_t firstChunk, endChunk;
        runChunks(t, r, &firstChunk, &endChunk);
        const std::uint32_t n = t.chunks[r].samplesPerChunk;
        for (std::uint64_t c = firstChunk; c < endChunk; ++c, sample += n) {
            const std::uint64_t at = t.chunkOffsets[c], bytes = bytesOf(t, sample, n);
            // Testing at first keeps fileSize - at from wrapping, and comparing against the
            // remainder avoids overflowing at + bytes.
            if (at > fileSize || bytes > fileSize - at) return false;
            lo = std::min(lo, at);
            hi = std::max(hi, at + bytes);
        }
    }
    *begin = lo == UINT64_MAX ? 0 : lo;
    *end = hi;
    return true;
}

}  // namespace nalcut
