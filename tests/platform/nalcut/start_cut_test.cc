// The start cut on small files built from hand-written sample tables: every
// sample kept is the same sample at the same time relative to the new start,
// the tables, chunks, edit lists and durations that carry that, and the
// files that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "start_cut.h"
#include "synthetic_mp4.h"

namespace {

using synth::Bytes;
using synth::FileSpec;
using synth::TrackSpec;
using Stsc = std::vector<std::array<std::uint32_t, 3>>;
using Edits = std::vector<std::pair<std::uint64_t, std::int64_t>>;

// 12 frames of 40 ms (timescale 1000), key frames 1, 4, 7 and 10.
TrackSpec video(Stsc stsc = {{1, 3, 1}}) {
    TrackSpec t;
    t.stts = {{12, 40}};
    t.stss = std::vector<std::uint32_t>{1, 4, 7, 10};
    t.stsc = std::move(stsc);
    for (std::uint32_t i = 0; i < 12; ++i) t.sizes.push_back(10 + i * 7 % 13);
    return t;
}

// Audio at 1000 units a second: count samples of delta ms, two a chunk.
TrackSpec audio(std::uint32_t count = 24, std::uint32_t delta = 20) {
    TrackSpec t;
    t.handler = "soun";
    t.stts = {{count, delta}};
    t.stsc = {{1, 2, 1}};
    t.sizes.assign(count, 6);
    t.uniformSizes = true;
    return t;
}

FileSpec file(std::vector<TrackSpec> tracks, bool indexFirst = true) {
    FileSpec f;
    f.tracks = std::move(tracks);
    f.indexFirst = indexFirst;
    return f;
}

nalcut::Cut cut(const Bytes& in, double start) {
    nalcut::Cut c;
    std::string why;
    nalcut::MemorySource src(in.data(), in.size());
    EXPECT_TRUE(nalcut::cutAtStart(src, start, &c, &why)) << why;
    return c;
}

const synth::TrackView& track(const synth::FileView& v, std::uint32_t id) {
    for (const auto& t : v.tracks)
        if (t.id == id) return t;
    ADD_FAILURE() << "no track " << id;
    return v.tracks.at(0);
}

// What every cut must hold: the reply is ftyp, moov, and an mdat that runs
// to its end over exactly the data range; each kept track's samples are the
// last ones of the old track, byte for byte, with the same sync flags, decode
// steps and composition offsets, shown at their old time less the cut's
// start; the video opens on a key frame at or before start; durations add up.
synth::FileView expectFaithful(const Bytes& in, const nalcut::Cut& c, double start) {
    const Bytes out = synth::assemble(c, in);
    const synth::FileView a = synth::view(in), b = synth::view(out);
    EXPECT_EQ(b.topLevel, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_EQ(b.mdatPayload, c.header.size());
    EXPECT_EQ(b.mdatEnd, out.size());
    // Never the old index: with the index last, the range stops before it.
    for (std::size_t i = 0, pos = 0; i < a.topLevel.size(); ++i) {
        const std::uint64_t size = synth::getU32(in, pos);
        if (a.topLevel[i] == "moov") {
            EXPECT_TRUE(c.dataOffset + c.dataLength <= pos || c.dataOffset >= pos + size);
        }
        pos += size;
    }
    const double tick = 0.5 / b.movieTimescale + 1e-9;
    std::uint64_t longest = 0;
    for (const synth::TrackView& nt : b.tracks) {
        const synth::TrackView& ot = track(a, nt.id);
        EXPECT_EQ(nt.handler, ot.handler);
        EXPECT_LE(nt.samples.size(), ot.samples.size());
        if (nt.samples.empty() || nt.samples.size() > ot.samples.size()) continue;
        const std::size_t k = ot.samples.size() - nt.samples.size();
        const auto& first = ot.samples[k];
        for (std::size_t i = 0; i < nt.samples.size(); ++i) {
            const auto& o = ot.samples[k + i];
            const auto& n = nt.samples[i];
            SCOPED_TRACE("track " + std::to_string(nt.id) + " sample " + std::to_string(k + i));
            const bool inMdat = n.offset >= b.mdatPayload && n.offset + n.size <= b.mdatEnd;
            EXPECT_TRUE(inMdat) << n.offset;
            EXPECT_EQ(n.size, o.size);
            if (inMdat && n.size == o.size) {
                EXPECT_EQ(0, std::memcmp(out.data() + n.offset, in.data() + o.offset, n.size));
            }
            EXPECT_EQ(n.sync, o.sync);
            EXPECT_EQ(n.decode, o.decode - first.decode);
            EXPECT_EQ(n.composition - n.decode, o.composition - o.decode);
            EXPECT_NEAR(n.shown, o.shown - c.keyFrameTime, tick);
        }
        // Nothing earlier than the video's first frame is kept, and nothing
        // that could have been kept is left out.
        EXPECT_GE(first.shown, c.keyFrameTime - 1e-9);
        if (k > 0 && nt.handler != "vide") {
            EXPECT_LT(ot.samples[k - 1].shown, c.keyFrameTime);
        }
        EXPECT_EQ(nt.mediaDuration, ot.mediaDuration - std::uint64_t(first.decode));
        std::uint64_t shown = 0;
        for (auto [d, m] : nt.edits) shown += d;
        EXPECT_EQ(nt.trackDuration, shown);
        longest = std::max(longest, shown);
        if (nt.handler == "vide") {
            EXPECT_TRUE(nt.samples[0].sync);
            EXPECT_NEAR(first.shown, c.keyFrameTime, 1e-9);
            bool firstKey = true;
            for (std::size_t i = 0; i < k; ++i) firstKey = firstKey && !ot.samples[i].sync;
            if (!firstKey) {
                EXPECT_LE(c.keyFrameTime, start + 1e-9);
            }
        }
    }
    EXPECT_EQ(b.movieDuration, longest);
    return b;
}

TEST(StartCut, SplitsTheChunkTheCutFallsInside) {
    struct Case {
        const char* name;
        Stsc stsc;
        double start;
        std::size_t firstKept;
        Stsc expected;
    };
    const Case cases[] = {
        {"cut on a chunk boundary", {{1, 3, 1}}, 0.15, 3, {{1, 3, 1}}},
        {"inside a chunk of the second run", {{1, 2, 1}, {3, 4, 1}}, 0.25, 6, {{1, 2, 1}, {2, 4, 1}}},
        {"inside the last chunk", {{1, 4, 1}}, 0.37, 9, {{1, 3, 1}}},
        {"later runs renumbered, descriptions kept", {{1, 4, 1}, {3, 2, 2}}, 0.13, 3,
         {{1, 1, 1}, {2, 4, 1}, {3, 2, 2}}},
        {"one sample a chunk", {{1, 1, 1}}, 0.3, 6, {{1, 1, 1}}},
    };
    for (const Case& tc : cases) {
        for (bool indexFirst : {true, false}) {
            SCOPED_TRACE(std::string(tc.name) + (indexFirst ? ", index first" : ", index last"));
            const Bytes in = synth::build(file({video(tc.stsc), audio()}, indexFirst));
            const nalcut::Cut c = cut(in, tc.start);
            const synth::FileView out = expectFaithful(in, c, tc.start);
            const synth::TrackView& v = track(out, 1);
            EXPECT_EQ(v.samples.size(), 12 - tc.firstKept);
            EXPECT_EQ(v.stsc, tc.expected);
            // The range starts at the first kept sample of any track.
            std::uint64_t lowest = UINT64_MAX;
            for (const auto& t : out.tracks) lowest = std::min(lowest, t.samples.at(0).offset);
            EXPECT_EQ(lowest, c.header.size());
        }
    }
}

TEST(StartCut, VideoBeginsAtTheKeyFrameAtOrBeforeTheStart) {
    struct Case {
        const char* name;
        bool everySampleSync;
        double start;
        std::size_t firstKept;
    };
    const Case cases[] = {
        {"start 0 keeps everything", false, 0, 0},
        {"between key frames", false, 0.2, 3},
        {"just before a key frame", false, 0.2399, 3},
        {"exactly on a key frame", false, 0.24, 6},
        {"in the last group", false, 0.47, 9},
        {"no stss: every sample is a key frame", true, 0.1, 2},
        {"no stss, exact hit", true, 0.12, 3},
        {"no stss, last frame", true, 0.475, 11},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TrackSpec v = video();
        if (tc.everySampleSync) v.stss.reset();
        const Bytes in = synth::build(file({v, audio()}));
        const nalcut::Cut c = cut(in, tc.start);
        const synth::FileView out = expectFaithful(in, c, tc.start);
        EXPECT_EQ(track(out, 1).samples.size(), 12 - tc.firstKept);
        EXPECT_DOUBLE_EQ(c.keyFrameTime, tc.firstKept * 0.04);
    }
}

TEST(StartCut, OtherTracksWaitBehindAnEmptyEditForTheirFirstSample) {
    // Video key frame at 120 ms; audio samples of 23 ms: the first not
    // earlier is at 138 ms, so audio waits 18 ms and the new video lasts the
    // old 480 ms less 120.
    const Bytes in = synth::build(file({video(), audio(20, 23)}));
    const nalcut::Cut c = cut(in, 0.2);
    const synth::FileView out = expectFaithful(in, c, 0.2);
    EXPECT_EQ(track(out, 1).edits, (Edits{{360, 0}}));
    EXPECT_EQ(track(out, 2).edits, (Edits{{18, -1}, {460 - 138, 0}}));
    EXPECT_EQ(track(out, 2).samples.size(), 20u - 6);
}

TEST(StartCut, KeepsCompositionOffsetsAndShowsTheKeyFrameFirst) {
    // Decode order I P B B per group of four, presented I B B P: as an
    // encoder with B-frames writes it, with the edit list skipping the
    // key frame's own offset (version 0), and with signed offsets that put
    // the key frame at offset 0 (version 1).
    struct Case {
        const char* name;
        int version;
        std::vector<std::pair<std::uint32_t, std::int32_t>> ctts;
        std::int64_t mediaStart;
    };
    const Case cases[] = {
        {"version 0, edit list skips the delay", 0, {{1, 40}, {1, 160}, {2, 0}}, 40},
        {"version 1, negative offsets", 1, {{1, 0}, {1, 120}, {2, -40}}, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TrackSpec v = video({{1, 2, 1}});
        v.stss = std::vector<std::uint32_t>{1, 5, 9};
        v.cttsVersion = tc.version;
        for (int g = 0; g < 3; ++g) v.ctts.insert(v.ctts.end(), tc.ctts.begin(), tc.ctts.end());
        v.edits = Edits{{480, tc.mediaStart}};
        const Bytes in = synth::build(file({v, audio()}));
        const nalcut::Cut c = cut(in, 0.3);
        const synth::FileView out = expectFaithful(in, c, 0.3);
        const synth::TrackView& nv = track(out, 1);
        EXPECT_DOUBLE_EQ(c.keyFrameTime, 0.16);
        EXPECT_EQ(nv.edits, (Edits{{320, tc.ctts[0].second}}));
        // The key frame is the first one shown.
        for (const auto& s : nv.samples) EXPECT_GE(s.shown, nv.samples[0].shown);
    }
}

TEST(StartCut, EditListsKeepEveryTrackInPlace) {
    struct Case {
        const char* name;
        std::optional<Edits> video, audio;
        double start;
        Edits expectVideo, expectAudio;
    };
    const Case cases[] = {
        // Audio priming: media time 10 is shown at 0.
        {"audio skips its priming", std::nullopt, Edits{{470, 10}}, 0.2, {{360, 0}}, {{10, -1}, {340, 0}}},
        // Audio starts 200 ms in: after a cut at 120 it still waits 80 ms.
        {"audio starts late", std::nullopt, Edits{{200, -1}, {480, 0}}, 0.2, {{360, 0}}, {{80, -1}, {480, 0}}},
        // Video behind a 100 ms empty edit; a start before it cuts at the
        // first key frame, so nothing changes but the audio before it.
        {"start before the video shows", Edits{{100, -1}, {480, 0}}, std::nullopt, 0.05, {{480, 0}},
         {{380, 0}}},
        {"video behind an empty edit", Edits{{100, -1}, {480, 0}}, std::nullopt, 0.3, {{360, 0}}, {{260, 0}}},
        // The video's edit list ends early: the cut ends there too.
        {"video edit ends early", Edits{{400, 0}}, std::nullopt, 0.2, {{280, 0}}, {{360, 0}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TrackSpec v = video(), a = audio();
        v.edits = tc.video;
        a.edits = tc.audio;
        const Bytes in = synth::build(file({v, a}));
        const nalcut::Cut c = cut(in, tc.start);
        const synth::FileView out = expectFaithful(in, c, tc.start);
        EXPECT_EQ(track(out, 1).edits, tc.expectVideo);
        EXPECT_EQ(track(out, 2).edits, tc.expectAudio);
    }
}

TEST(StartCut, DropsTracksThatEndBeforeTheCut) {
    // An 80 ms audio track, cut at 240 ms: nothing of it is left.
    const Bytes in = synth::build(file({video(), audio(4, 20)}));
    const synth::FileView out = expectFaithful(in, cut(in, 0.3), 0.3);
    ASSERT_EQ(out.tracks.size(), 1u);
    EXPECT_EQ(out.tracks[0].handler, "vide");
}

TEST(StartCut, ReadsCo64AndUniformSizes) {
    TrackSpec v = video({{1, 5, 1}, {2, 7, 1}});
    v.co64 = true;
    TrackSpec a = audio();
    a.co64 = true;
    const Bytes in = synth::build(file({v, a}, false));
    expectFaithful(in, cut(in, 0.3), 0.3);
}

TEST(StartCut, ReadsAnMdatThatRunsToTheEndOfTheFile) {
    Bytes in = synth::build(file({video(), audio()}));
    synth::putU32(in, synth::payloadOf(in, "mdat") - 8, 0);
    expectFaithful(in, cut(in, 0.3), 0.3);
}

TEST(StartCut, CutsAFileWithoutFtyp) {
    FileSpec f = file({video(), audio()}, false);
    f.ftyp = false;
    const Bytes in = synth::build(f);
    const nalcut::Cut c = cut(in, 0.3);
    EXPECT_EQ(synth::view(synth::assemble(c, in)).topLevel, (std::vector<std::string>{"moov", "mdat"}));
}

TEST(StartCut, WidensOffsetsAndTheMdatSizePastFourGigabytes) {
    // 5 GiB of media data that is never read, between the third and fourth
    // rounds of chunks: the cut's range spans it, so its chunk offsets need
    // co64 and its mdat a 64-bit size.
    TrackSpec v = video(), a = audio();
    v.co64 = a.co64 = true;
    FileSpec f = file({v, a}, false);
    f.gap = std::uint64_t(5) << 30;
    f.gapAfterRound = 3;
    const synth::Layout l = synth::layout(f);
    const synth::SparseSource src(l);
    nalcut::Cut c;
    std::string why;
    ASSERT_TRUE(nalcut::cutAtStart(src, 0.13, &c, &why)) << why;
    EXPECT_GT(c.dataLength, f.gap);
    synth::SparseSource reply(c.header.size() + c.dataLength);
    reply.put(0, c.header);
    const synth::FileView out = synth::view(reply);
    EXPECT_EQ(out.topLevel, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_EQ(out.mdatPayload, c.header.size());
    EXPECT_EQ(out.mdatEnd, c.header.size() + c.dataLength);
    const synth::FileView in = synth::view(src);
    for (std::uint32_t id : {1u, 2u}) {
        const auto& o = track(in, id).samples;
        const auto& n = track(out, id).samples;
        ASSERT_FALSE(n.empty());
        for (std::size_t i = 0; i < n.size(); ++i)
            EXPECT_EQ(n[i].offset - c.header.size(), o[o.size() - n.size() + i].offset - c.dataOffset);
        EXPECT_GT(n.back().offset, 0xFFFFFFFFu);
    }
    EXPECT_NE(std::search(c.header.begin(), c.header.end(), std::begin("co64"), std::end("co64") - 1),
              c.header.end());
}

TEST(StartCut, RefusesWhatItCannotCut) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> mutate;
        double start;
        const char* why;
    };
    using synth::getU32;
    using synth::payloadOf;
    using synth::putU32;
    auto bump = [](const char* type, std::size_t field, std::int64_t by, std::size_t nth = 0) {
        return [=](Bytes& f) {
            const std::size_t at = payloadOf(f, type, nth) + field;
            putU32(f, at, std::uint32_t(getU32(f, at) + by));
        };
    };
    auto rename = [](const char* from, const char* to) {
        return [=](Bytes& f) { std::memcpy(f.data() + payloadOf(f, from) - 4, to, 4); };
    };
    const Case cases[] = {
        {"stts counts one sample more", bump("stts", 8, 1), 0.2, "stts and stsz disagree"},
        {"stsz counts one sample more", bump("stsz", 8, 1), 0.2, "stsz cut short"},
        {"uniform stsz counts one sample more", bump("stsz", 8, 1, 1), 0.2, "stts and stsz disagree"},
        {"ctts counts one sample less", bump("ctts", 8, -1), 0.2, "ctts and stsz disagree"},
        {"stsc holds too many samples", bump("stsc", 12, 1), 0.2, "stsc and stsz disagree"},
        {"stsc does not start at chunk 1", bump("stsc", 8, 1), 0.2, "stsc does not start"},
        {"stss names a sample past the end", [](Bytes& f) { putU32(f, payloadOf(f, "stss") + 12, 13); }, 0.2,
         "stss out of order"},
        {"chunk count beyond the box", [](Bytes& f) { putU32(f, payloadOf(f, "stco") + 4, 0x10000000); }, 0.2,
         "chunk offsets cut short"},
        {"chunk past the end of the file",
         [](Bytes& f) { putU32(f, payloadOf(f, "stco") + 8 + 4 * 3, std::uint32_t(f.size() - 4)); }, 0.2,
         "beyond the end of the file"},
        {"chunk inside the index",
         [](Bytes& f) { putU32(f, payloadOf(f, "stco") + 8 + 4 * 3, std::uint32_t(payloadOf(f, "moov"))); }, 0.2,
         "around the index"},
        {"movie timescale 0", [](Bytes& f) { putU32(f, payloadOf(f, "mvhd") + 12, 0); }, 0.2, "timescale"},
        {"no video track", [](Bytes& f) { std::memcpy(f.data() + payloadOf(f, "vide") - 4, "text", 4); }, 0.2,
         "no video track"},
        {"fragmented", [](Bytes& f) { f = synth::cat({f, synth::box("moof", {})}); }, 0.2, "fragmented"},
        {"encrypted samples", rename("stsd", "saio"), 0.2, "encrypted"},
        {"two time tables", rename("ctts", "stts"), 0.2, "a second stts"},
        {"edit list that changes speed", [](Bytes& f) { putU32(f, payloadOf(f, "elst") + 16, 0x00020000); }, 0.2,
         "changes speed"},
        {"start at the end", [](Bytes&) {}, 0.48, "start at or past the end"},
        {"start past the end", [](Bytes&) {}, 100, "start at or past the end"},
        {"negative start", [](Bytes&) {}, -1, "start time"},
        {"start not a number", [](Bytes&) {}, std::numeric_limits<double>::quiet_NaN(), "start time"},
    };
    TrackSpec v = video();
    v.ctts = {{12, 0}};
    v.edits = Edits{{480, 0}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Bytes in = synth::build(file({v, audio()}, false));
        tc.mutate(in);
        nalcut::MemorySource src(in.data(), in.size());
        nalcut::Cut c;
        std::string why;
        EXPECT_FALSE(nalcut::cutAtStart(src, tc.start, &c, &why));
        EXPECT_NE(why.find(tc.why), std::string::npos) << why;
    }
    // Edit lists other than empty edits and one piece of media.
    v.edits = Edits{{200, 0}, {200, 300}};
    const Bytes pieces = synth::build(file({v, audio()}));
    nalcut::MemorySource src(pieces.data(), pieces.size());
    nalcut::Cut c;
    std::string why;
    EXPECT_FALSE(nalcut::cutAtStart(src, 0.2, &c, &why));
    EXPECT_NE(why.find("several pieces"), std::string::npos) << why;
}

std::vector<std::uint8_t> hex(const char* text) {
    std::vector<std::uint8_t> out;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(std::uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

TEST(StartCut, RefusesBrokenBoxesCleanly) {
    // ftyp of 16 bytes, then what breaks.
    const char* ftyp = "00000010 66747970 69736f6d 00000200 ";
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"empty file", "", "no index"},
        {"not a box at all", "6e6f7420 616e206d 7034", "does not fit"},
        {"size 1 with a short largesize", std::string(ftyp) + "00000001 6d646174 00000000", "does not fit"},
        {"largesize below its header", std::string(ftyp) + "00000001 6d646174 00000000 0000000f", "does not fit"},
        {"size past the end", "00000100 66747970 69736f6d 00000200", "does not fit"},
        {"size below the header", "00000004 66747970 69736f6d", "does not fit"},
        {"truncated moov", std::string(ftyp) + "00000100 6d6f6f76 0000000c 6d766864 00000000", "does not fit"},
        {"child past its moov", std::string(ftyp) + "00000010 6d6f6f76 00000100 6d766864", "beyond its parent"},
        {"moov without a header", std::string(ftyp) + "00000008 6d6f6f76", "movie header"},
        {"no moov, mdat to the end", std::string(ftyp) + "00000000 6d646174 0102", "no index"},
        {"two moovs", std::string(ftyp) + "00000008 6d6f6f76 00000008 6d6f6f76", "two indexes"},
        {"trailing bytes", std::string(ftyp) + "0000", "does not fit"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Bytes in = hex(tc.bytes.c_str());
        nalcut::MemorySource src(in.data(), in.size());
        nalcut::Cut c;
        std::string why;
        EXPECT_FALSE(nalcut::cutAtStart(src, 1.0, &c, &why));
        EXPECT_NE(why.find(tc.why), std::string::npos) << why;
    }
}

}  // namespace
