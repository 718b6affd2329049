/*
 * Builds small MP4-style files from TrackSpec and FileSpec descriptions, and reads files back into
 * FileView records so tests can compare samples before and after a cut. layout interleaves the
 * tracks' chunks round by round, fills each sample with bytes that identify its track and number,
 * and records every chunk's place in the media data. Its moov lambda adds a base offset once the
 * file position of that data is known. view walks the top-level boxes, parses moov through
 * nalcut's box reader, and viewTrack rebuilds each sample's size, decode and composition time,
 * sync flag, file offset and shown time from the tables. assemble and SparseSource build the reply
 * a cut describes, the latter holding a gap that is never stored.
 */
#include "synthetic_mp4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "box.h"

namespace synth {

namespace {

// Big-endian writer: each wider write splits into two halves, high half first, so u32(0x01020304)
// appends 01 02 03 04 to b.
struct W {
    Bytes b;
    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) { u8(std::uint8_t(v >> 8)), u8(std::uint8_t(v)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v >> 16)), u16(std::uint16_t(v)); }
    void u64(std::uint64_t v) { u32(std::uint32_t(v >> 32)), u32(std::uint32_t(v)); }
    void raw(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
    void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
};

// The version goes in the top byte of the first payload word and the flags in the low 24 bits,
// ahead of the body.
Bytes fullBox(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& body) {
    W w;
    w.u32(std::uint32_t(version) << 24 | flags);
    w.raw(body);
    return box(type, w.b);
}

// first is the 0-based index of the chunk's first sample; count is how many samples it holds.
struct Chunk {
    std::uint32_t first, count;
};

// The chunks of a track from its stsc runs; the last run goes on until the
// samples are used up.
std::vector<Chunk> chunksOf(const TrackSpec& t) {
    std::vector<Chunk> out;
    const std::uint32_t n = std::uint32_t(t.sizes.size());
    std::uint32_t sample = 0;
    for (std::size_t r = 0; r < t.stsc.size() && sample < n; ++r) {
        const std::uint32_t spc = t.stsc[r][1];
        const bool last = r + 1 == t.stsc.size();
        // A non-last run covers the chunks up to the next run's first chunk; the last run takes
        // the rest, rounded up. For the second stsc {{1,2,1},{3,4,1}} with 12 samples: 2 chunks of
        // 2, then (8+3)/4 = 2 chunks of 4.
        std::uint32_t chunks = last ? (n - sample + spc - 1) / spc : t.stsc[r + 1][0] - t.stsc[r][0];
        for (std::uint32_t c = 0; c < chunks && sample < n; ++c) {
            // A short final chunk gets only what remains; sample may overshoot n, but both loops
            // then stop.
            out.push_back({sample, std::min(spc, n - sample)});
            sample += spc;
        }
    }
    return out;
}

// Sum of count times delta in the track's own timescale: the default video gives 12 * 40 = 480.
std::uint64_t mediaDurationOf(const TrackSpec& t) {
    std::uint64_t d = 0;
    for (auto [count, delta] : t.stts) d += std::uint64_t(count) * delta;
    return d;
}

Bytes trackBox(const TrackSpec& t, std::uint32_t id, std::uint32_t movieScale,
               const std::vector<std::uint64_t>& chunkOffsets) {
    const std::uint64_t media = mediaDurationOf(t);
    // Track duration in movie units, truncated by integer division; when an edit list is given,
    // the sum of its durations replaces it, as viewTrack's trackDuration will read.
    std::uint64_t shown = media * movieScale / t.timescale;
    if (t.edits) {
        shown = 0;
        for (auto [d, m] : *t.edits) shown += d;
    }
    W tkhd;
    // Version 0 tkhd: the track id lands at payload offset 12 and the duration at 20, where
    // viewTrack reads them.
    tkhd.u32(0), tkhd.u32(0), tkhd.u32(id), tkhd.u32(0), tkhd.u32(std::uint32_t(shown));
    tkhd.zeros(60);
    W mdhd;
    // Timescale at payload offset 12 and media duration at 16, matching field() for version 0.
    mdhd.u32(0), mdhd.u32(0), mdhd.u32(t.timescale), mdhd.u32(std::uint32_t(media));
    mdhd.u16(0x55c4), mdhd.u16(0);
    W hdlr;
    hdlr.u32(0);
    // The handler code sits at payload bytes 8 to 12, which viewTrack copies back out.
    hdlr.raw(Bytes(t.handler.begin(), t.handler.end()));
    hdlr.zeros(13);

    W stbl;
    stbl.raw(fullBox("stsd", 0, 0, u32s({0})));
    W stts;
    stts.u32(std::uint32_t(t.stts.size()));
    for (auto [c, d] : t.stts) stts.u32(c), stts.u32(d);
    stbl.raw(fullBox("stts", 0, 0, stts.b));
    if (!t.ctts.empty()) {
        W ctts;
        ctts.u32(std::uint32_t(t.ctts.size()));
        // Offsets are stored as their 32-bit pattern, so negative version-1 offsets come back
        // through the int32 cast in viewTrack.
        for (auto [c, o] : t.ctts) ctts.u32(c), ctts.u32(std::uint32_t(o));
        stbl.raw(fullBox("ctts", std::uint8_t(t.cttsVersion), 0, ctts.b));
    }
    if (t.stss) {
        W stss;
        stss.u32(std::uint32_t(t.stss->size()));
        for (auto s : *t.stss) stss.u32(s);
        stbl.raw(fullBox("stss", 0, 0, stss.b));
    }
    W stsc;
    stsc.u32(std::uint32_t(t.stsc.size()));
    for (auto& e : t.stsc) stsc.u32(e[0]), stsc.u32(e[1]), stsc.u32(e[2]);
    stbl.raw(fullBox("stsc", 0, 0, stsc.b));
    W stsz;
    // With uniform sizes the size field holds sizes[0] and no per-sample table follows; otherwise
    // it is 0 and every size is listed.
    stsz.u32(t.uniformSizes ? t.sizes[0] : 0), stsz.u32(std::uint32_t(t.sizes.size()));
    if (!t.uniformSizes)
        for (auto s : t.sizes) stsz.u32(s);
    stbl.raw(fullBox("stsz", 0, 0, stsz.b));
    W stco;
    stco.u32(std::uint32_t(chunkOffsets.size()));
    // Without co64 each offset is cut to 32 bits.
    for (auto o : chunkOffsets) t.co64 ? stco.u64(o) : stco.u32(std::uint32_t(o));
    stbl.raw(fullBox(t.co64 ? "co64" : "stco", 0, 0, stco.b));

    Bytes minf = cat({t.handler == "soun" ? fullBox("smhd", 0, 0, u32s({0})) : fullBox("vmhd", 0, 1, Bytes(8)),
                      box("dinf", fullBox("dref", 0, 0, cat({u32s({1}), fullBox("url ", 0, 1, {})}))),
                      box("stbl", stbl.b)});
    Bytes mdia = cat({fullBox("mdhd", 0, 0, mdhd.b), fullBox("hdlr", 0, 0, hdlr.b), box("minf", minf)});
    Bytes trak = fullBox("tkhd", 0, 3, tkhd.b);
    if (t.edits) {
        W elst;
        elst.u32(std::uint32_t(t.edits->size()));
        // Every entry is written in version 0 with 32-bit fields, so a media time of -1 becomes
        // all ones and reads back as an empty edit; the third word of each entry is what the
        // refusal test's speed case overwrites.
        for (auto [d, m] : *t.edits) elst.u32(std::uint32_t(d)), elst.u32(std::uint32_t(m)), elst.u32(0x00010000);
        trak = cat({trak, box("edts", fullBox("elst", 0, 0, elst.b))});
    }
    return box("trak", cat({trak, box("mdia", mdia)}));
}

}  // namespace

// The size is a 32-bit count of header plus payload; this writer never emits a largesize.
Bytes box(const char* type, const Bytes& payload) {
    W w;
    w.u32(std::uint32_t(8 + payload.size()));
    w.raw(Bytes(type, type + 4));
    w.raw(payload);
    return w.b;
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    W w;
    for (auto v : values) w.u32(v);
    return w.b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes sampleBytes(std::size_t track, std::uint32_t sample, std::uint32_t size) {
    // High bits set throughout, so sample data never looks like a box type.
    Bytes b(size);
    // The track sits in the first byte and the sample number in three 7-bit groups, so heads
    // differ for every track and every sample below 2^21, and a byte comparison in the tests
    // catches misplaced data.
    const std::uint8_t head[4] = {std::uint8_t(0x80 | track), std::uint8_t(0x80 | (sample >> 14 & 0x7f)),
                                  std::uint8_t(0x80 | (sample >> 7 & 0x7f)), std::uint8_t(0x80 | (sample & 0x7f))};
    for (std::uint32_t j = 0; j < size; ++j)
        b[j] = j < 4 ? head[j] : std::uint8_t(0x80 | ((track * 131 + sample * 31 + j * 7) & 0x7f));
    return b;
}

Layout layout(const FileSpec& spec) {
    std::vector<std::vector<Chunk>> chunks;
    std::size_t most = 0;
    for (const TrackSpec& t : spec.tracks) {
        chunks.push_back(chunksOf(t));
        most = std::max(most, chunks.back().size());
    }
    // Media data before and after the gap, with each chunk's place in it.
    Bytes data[2];
    std::vector<std::vector<std::uint64_t>> at(spec.tracks.size());
    // Round c appends chunk c of each track that still has one, in track order. With the default
    // video (4 chunks) and audio (12 chunks), rounds 0 to 3 hold a video then an audio chunk and
    // rounds 4 to 11 hold audio alone.
    for (std::size_t c = 0; c < most; ++c) {
        // From gapAfterRound on, chunks go to the second part, and their offsets count the first
        // part and the gap as if the gap's bytes were present.
        const int part = spec.gap && c >= spec.gapAfterRound ? 1 : 0;
        for (std::size_t t = 0; t < spec.tracks.size(); ++t) {
            if (c >= chunks[t].size()) continue;
            at[t].push_back(part ? data[0].size() + spec.gap + data[1].size() : data[0].size());
            const Chunk& ch = chunks[t][c];
            for (std::uint32_t s = ch.first; s < ch.first + ch.count; ++s) {
                const auto& sizes = spec.tracks[t].sizes;
                Bytes b = sampleBytes(t, s, spec.tracks[t].uniformSizes ? sizes[0] : sizes[s]);
                data[part].insert(data[part].end(), b.begin(), b.end());
            }
        }
    }
    // base is the file position of the mdat payload; adding it turns each recorded offset into a
    // file offset.
    auto moov = [&](std::uint64_t base) {
        std::uint64_t longest = 0;
        Bytes traks;
        for (std::size_t t = 0; t < spec.tracks.size(); ++t) {
            std::vector<std::uint64_t> offsets;
            for (auto o : at[t]) offsets.push_back(base + o);
            const TrackSpec& ts = spec.tracks[t];
            // The movie duration comes from media durations alone, not from edit lists.
            longest = std::max(longest, mediaDurationOf(ts) * spec.movieTimescale / ts.timescale);
            traks = cat({traks, trackBox(ts, std::uint32_t(t + 1), spec.movieTimescale, offsets)});
        }
        W mvhd;
        mvhd.u32(0), mvhd.u32(0), mvhd.u32(spec.movieTimescale), mvhd.u32(std::uint32_t(longest));
        mvhd.u32(0x00010000), mvhd.u16(0x0100), mvhd.zeros(10 + 36 + 24);
        // The next track id is one past the number of tracks.
        mvhd.u32(std::uint32_t(spec.tracks.size() + 1));
        return box("moov", cat({fullBox("mvhd", 0, 0, mvhd.b), traks}));
    };
    Bytes ftyp = spec.ftyp ? box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0x200}), Bytes{'i', 's', 'o', 'm'}}))
                           : Bytes{};
    Layout l;
    if (spec.gap) {
        W mdat;
        // A gap file's mdat uses size 1 and a 64-bit largesize covering its 16-byte header, both
        // parts and the gap; the index follows the second part, so chunk offsets start at ftyp
        // plus 16.
        mdat.u32(1), mdat.raw({'m', 'd', 'a', 't'}), mdat.u64(16 + data[0].size() + spec.gap + data[1].size());
        l.head = cat({ftyp, mdat.b, data[0]});
        l.gap = spec.gap;
        l.tail = cat({data[1], moov(ftyp.size() + 16)});
    } else if (spec.indexFirst) {
        // Chunk offset entries have a fixed width, so moov's size does not depend on base: one
        // pass with base 0 measures it, and the second pass writes the real offsets after ftyp,
        // moov and the 8-byte mdat header.
        const std::uint64_t base = ftyp.size() + moov(0).size() + 8;
        l.head = cat({ftyp, moov(base), box("mdat", data[0])});
    } else {
        l.head = cat({ftyp, box("mdat", data[0]), moov(ftyp.size() + 8)});
    }
    return l;
}

Bytes build(const FileSpec& spec) {
    // A gap file exists only as a Layout; its head alone would lack the gap and the tail.
    EXPECT_EQ(spec.gap, 0u) << "a file with a gap is laid out, not built";
    return layout(spec).head;
}

std::size_t payloadOf(const Bytes& file, const char* type, std::size_t nth) {
    // A raw byte scan, not a box walk: any four matching bytes count, and nth is decremented only
    // on a match because it follows the memcmp. The return is the position just after the type.
    // Sample bytes all have their high bit set, so they never match an ASCII type.
    for (std::size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, type, 4) == 0 && nth-- == 0) return i + 4;
    ADD_FAILURE() << "no " << type << " box";
    return 0;
}

void putU32(Bytes& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

std::uint32_t getU32(const Bytes& file, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | file[at + i];
    return v;
}

namespace {

std::uint64_t getU64(const Bytes& b, std::size_t at) {
    return std::uint64_t(getU32(b, at)) << 32 | getU32(b, at + 4);
}

const nalcut::Node& need(const std::vector<nalcut::Node>& boxes, const char* type) {
    const nalcut::Node* n = nalcut::findBox(boxes, getU32(Bytes(type, type + 4), 0));
    // On a miss the static empty node is returned, so parsing goes on after the recorded failure.
    static const nalcut::Node none;
    if (!n) ADD_FAILURE() << "missing " << type;
    return n ? *n : none;
}

// Version-dependent header fields: (v0 offset, v1 offset) in the payload.
std::uint64_t field(const Bytes& p, std::size_t v0, std::size_t v1, bool wide) {
    if (p.empty()) return 0;
    // A version-1 box keeps the field at v1, 64 bits wide if wide is set; a version-0 box keeps it
    // at v0 as 32 bits. For mdhd the duration is at 16 in version 0 and 24 in version 1.
    const bool one = p[0] == 1;
    return one && wide ? getU64(p, v1) : getU32(p, one ? v1 : v0);
}

TrackView viewTrack(const nalcut::Node& trak, std::uint32_t movieScale) {
    TrackView v{};
    const Bytes& tkhd = need(trak.children, "tkhd").payload;
    v.id = std::uint32_t(field(tkhd, 12, 20, false));
    v.trackDuration = field(tkhd, 20, 28, true);
    if (const nalcut::Node* edts = nalcut::findBox(trak.children, nalcut::fourcc("edts"))) {
        const Bytes& e = need(edts->children, "elst").payload;
        const bool one = e[0] == 1;
        for (std::uint32_t i = 0, n = getU32(e, 4); i < n; ++i) {
            // Entries take 12 bytes in version 0 and 20 in version 1; the media time is
            // sign-extended from its own width, so an all-ones value reads as -1.
            const std::size_t at = 8 + i * (one ? 20 : 12);
            if (one) v.edits.push_back({getU64(e, at), std::int64_t(getU64(e, at + 8))});
            else v.edits.push_back({getU32(e, at), std::int32_t(getU32(e, at + 4))});
        }
    }
    const auto& mdia = need(trak.children, "mdia").children;
    const Bytes& mdhd = need(mdia, "mdhd").payload;
    v.timescale = std::uint32_t(field(mdhd, 12, 20, false));
    v.mediaDuration = field(mdhd, 16, 24, true);
    const Bytes& hdlr = need(mdia, "hdlr").payload;
    v.handler.assign(hdlr.begin() + 8, hdlr.begin() + 12);
    const auto& stbl = need(need(mdia, "minf").children, "stbl").children;

    const Bytes& stsz = need(stbl, "stsz").payload;
    const std::uint32_t uniform = getU32(stsz, 4), count = getU32(stsz, 8);
    v.samples.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) v.samples[i].size = uniform ? uniform : getU32(stsz, 12 + 4 * i);
    const Bytes& stts = need(stbl, "stts").payload;
    std::int64_t t = 0;
    std::uint32_t i = 0;
    // Decode time accumulates stts deltas, and composition starts equal to it; i counts every
    // listed sample, even past count, so the check below sees any mismatch.
    for (std::uint32_t e = 0, n = getU32(stts, 4); e < n; ++e)
        for (std::uint32_t k = 0; k < getU32(stts, 8 + 8 * e); ++k, ++i) {
            if (i < count) v.samples[i].decode = v.samples[i].composition = t;
            t += getU32(stts, 12 + 8 * e);
        }
    EXPECT_EQ(i, count) << "stts";
    if (const nalcut::Node* ctts = nalcut::findBox(stbl, nalcut::fourcc("ctts"))) {
        const Bytes& c = ctts->payload;
        i = 0;
        for (std::uint32_t e = 0, n = getU32(c, 4); e < n; ++e)
            for (std::uint32_t k = 0; k < getU32(c, 8 + 8 * e); ++k, ++i)
                if (i < count) v.samples[i].composition += std::int32_t(getU32(c, 12 + 8 * e));
        EXPECT_EQ(i, count) << "ctts";
    }
    const nalcut::Node* stss = nalcut::findBox(stbl, nalcut::fourcc("stss"));
    // Without stss every sample is sync; stss numbers are 1-based, and at() throws on a number
    // past the end.
    for (auto& s : v.samples) s.sync = stss == nullptr;
    if (stss)
        for (std::uint32_t e = 0, n = getU32(stss->payload, 4); e < n; ++e)
            v.samples.at(getU32(stss->payload, 8 + 4 * e) - 1).sync = true;

    const Bytes& stsc = need(stbl, "stsc").payload;
    for (std::uint32_t e = 0, n = getU32(stsc, 4); e < n; ++e)
        v.stsc.push_back({getU32(stsc, 8 + 12 * e), getU32(stsc, 12 + 12 * e), getU32(stsc, 16 + 12 * e)});
    const nalcut::Node* co64 = nalcut::findBox(stbl, nalcut::fourcc("co64"));
    const Bytes& stco = co64 ? co64->payload : need(stbl, "stco").payload;
    const std::uint32_t chunks = getU32(stco, 4);
    i = 0;
    // Each chunk takes its samples-per-chunk from the last stsc entry whose first chunk is at or
    // below it, and its samples lie back to back from the chunk offset.
    for (std::uint32_t c = 1; c <= chunks; ++c) {
        std::uint32_t spc = 0;
        for (auto& e : v.stsc)
            if (e[0] <= c) spc = e[1];
        std::uint64_t at = co64 ? getU64(stco, 8 + 8 * (c - 1)) : getU32(stco, 8 + 4 * (c - 1));
        for (std::uint32_t k = 0; k < spc && i < count; ++k, ++i) {
            v.samples[i].offset = at;
            at += v.samples[i].size;
        }
    }
    EXPECT_EQ(i, count) << "stsc";

    // Shown time is the leading empty edits in movie seconds plus composition less the first media
    // edit's start, in media seconds. With audio edits {{200,-1},{480,0}}, a sample composed at 0
    // is shown at 0.2 s.
    double empty = 0;
    std::int64_t mediaStart = 0;
    for (auto [d, m] : v.edits) {
        if (m == -1) {
            empty += double(d) / movieScale;
        } else {
            mediaStart = m;
            break;
        }
    }
    for (auto& s : v.samples) s.shown = empty + double(s.composition - mediaStart) / v.timescale;
    return v;
}

}  // namespace

FileView view(const nalcut::ByteSource& file) {
    FileView v{};
    std::vector<nalcut::Node> index;
    const std::uint64_t size = file.size();
    for (std::uint64_t pos = 0; pos < size;) {
        std::uint8_t head[nalcut::kMaxBoxHeader];
        const std::size_t have = std::size_t(std::min<std::uint64_t>(sizeof head, size - pos));
        nalcut::BoxHeader h;
        // A header that cannot be read or does not fit stops the walk, returning what was gathered
        // so far.
        if (!file.read(pos, head, have) || !nalcut::readBoxHeader(head, have, size - pos, &h)) {
            ADD_FAILURE() << "bad box at " << pos;
            return v;
        }
        v.topLevel.push_back(nalcut::fourccText(h.type));
        // Only the first mdat is recorded, since mdatEnd stays nonzero after it.
        if (h.type == nalcut::fourcc("mdat") && v.mdatEnd == 0)
            v.mdatPayload = pos + h.headerSize, v.mdatEnd = pos + h.size;
        if (h.type == nalcut::fourcc("moov")) {
            Bytes moov(h.size - h.headerSize);
            std::string why;
            EXPECT_TRUE(file.read(pos + h.headerSize, moov.data(), moov.size()));
            EXPECT_TRUE(nalcut::readBoxes(moov.data(), moov.size(), &index, &why)) << why;
        }
        pos += h.size;
    }
    const Bytes& mvhd = need(index, "mvhd").payload;
    v.movieTimescale = std::uint32_t(field(mvhd, 12, 20, false));
    v.movieDuration = field(mvhd, 16, 24, true);
    for (const auto& b : index)
        if (b.type == nalcut::fourcc("trak")) v.tracks.push_back(viewTrack(b, v.movieTimescale));
    return v;
}

FileView view(const Bytes& file) { return view(nalcut::MemorySource(file.data(), file.size())); }

Bytes assemble(const nalcut::Cut& cut, const Bytes& file) {
    // The reply is the cut's header followed by dataLength bytes of the input starting at
    // dataOffset.
    Bytes out = cut.header;
    out.insert(out.end(), file.begin() + cut.dataOffset, file.begin() + cut.dataOffset + cut.dataLength);
    return out;
}

// The size covers head, gap and tail; the tail is placed after the gap, and the gap itself is
// never stored.
SparseSource::SparseSource(const Layout& l) : size_(l.head.size() + l.gap + l.tail.size()) {
    put(0, l.head);
    put(l.head.size() + l.gap, l.tail);
}

bool SparseSource::read(std::uint64_t offset, void* to, std::size_t n) const {
    // The check is written as n > size_ - offset so that offset + n cannot overflow.
    if (offset > size_ || n > size_ - offset) return false;
    auto* out = static_cast<std::uint8_t*>(to);
    // Zero-filling first makes the gap read as zeros; each stored part then copies its overlap
    // with the request. A 10-byte part at 100 read from 105 for 20 bytes fills out[0..5].
    std::memset(out, 0, n);
    for (const auto& [at, bytes] : parts_) {
        const std::uint64_t from = std::max(at, offset), end = std::min(at + bytes.size(), offset + n);
        if (from < end) std::memcpy(out + (from - offset), bytes.data() + (from - at), end - from);
    }
    return true;
}

}  // namespace synth
