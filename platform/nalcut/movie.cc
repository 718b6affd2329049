/*
 * Reads the index of a non-fragmented movie into a Movie: its box tree, plus each track's id,
 * timescale, handler, edit timeline and sample table. It writes back a new moov for a cut.
 * writeMovie walks the original box order: it sets the durations in mvhd, tkhd and mdhd, replaces
 * edit lists and sample tables from each TrackCut, leaves out tracks whose cut is not kept, and
 * copies every other box as read. cuts must line up index by index with Movie::tracks. Tracks are
 * matched to their trak boxes by address, through Track::trak.
 */
#include "movie.h"

#include <algorithm>

namespace nalcut {

namespace {

bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// Offsets of the duration in mvhd/mdhd and tkhd payloads, by version; a
// payload must reach past it.
struct DurationField {
    std::size_t v0, v1;
};
// Offsets count from the version byte. In mvhd and mdhd, version 0 is 4 bytes of version and
// flags, 4 of creation, 4 of modification and 4 of timescale, so 16; version 1 is 4+8+8+4, so 24.
// In tkhd a track id and a reserved word come before the duration, giving 20 and 28.
constexpr DurationField kHeaderDuration{16, 24};  // mvhd, mdhd
constexpr DurationField kTrackDuration{20, 28};   // tkhd

bool fieldFits(const Node& box, DurationField f) {
    if (box.payload.empty()) return false;
    // Version 1 needs an 8-byte duration, any other version a 4-byte one.
    return box.payload[0] == 1 ? box.payload.size() >= f.v1 + 8 : box.payload.size() >= f.v0 + 4;
}

std::uint32_t u32At(const std::vector<std::uint8_t>& p, std::size_t at) {
    // Callers check fieldFits first; a read that falls short returns 0 through the Reader.
    Reader r(p.data() + at, p.size() - at);
    return r.u32();
}

// The timescale sits just before the duration in mvhd and mdhd; the track id
// 8 bytes before it in tkhd.
std::uint32_t beforeDuration(const Node& box, DurationField f, std::size_t back) {
    // In mvhd version 0, 16 - 4 = 12 is the timescale; in tkhd version 0, 20 - 8 = 12 is the track
    // id.
    return u32At(box.payload, (box.payload[0] == 1 ? f.v1 : f.v0) - back);
}

void setDuration(std::vector<std::uint8_t>& p, DurationField f, std::uint64_t d) {
    const bool v1 = p[0] == 1;
    const std::size_t at = v1 ? f.v1 : f.v0;
    // A version 0 field holds 32 bits, so a longer duration is clamped to 0xFFFFFFFF.
    if (!v1) d = std::min<std::uint64_t>(d, 0xFFFFFFFFu);
    const int bytes = v1 ? 8 : 4;
    for (int i = 0; i < bytes; ++i) p[at + i] = std::uint8_t(d >> (8 * (bytes - 1 - i)));
}

bool readTimeline(const Node* edts, Timeline* out, std::string* why) {
    *out = Timeline{};
    const Node* elst = edts ? findBox(edts->children, fourcc("elst")) : nullptr;
    if (!elst) return true;
    Reader r(elst->payload.data(), elst->payload.size());
    // One version byte, then three bytes of flags.
    const bool v1 = r.u8() == 1;
    r.skip(3);
    const std::uint32_t n = r.u32();
    // Entries take 20 bytes in version 1 (8+8+2+2) and 12 in version 0 (4+4+2+2). The product is
    // taken in 64 bits so that a huge count cannot wrap.
    if (!r.ok() || std::uint64_t(n) * (v1 ? 20 : 12) > r.left()) return fail(why, "elst cut short");
    bool media = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t duration = v1 ? r.u64() : r.u32();
        const std::int64_t time = v1 ? std::int64_t(r.u64()) : std::int32_t(r.u32());
        const std::uint16_t rateInt = r.u16(), rateFrac = r.u16();
        // A media time of -1 is an empty edit; only empty edits before the media are accepted, and
        // they add up in emptyBefore.
        if (time == -1) {
            if (media) return fail(why, "edit list with a gap after its media");
            out->emptyBefore += duration;
            continue;
        }
        if (media) return fail(why, "edit list of several pieces");
        if (time < 0) return fail(why, "edit list before the media");
        if (rateInt != 1 || rateFrac != 0) return fail(why, "edit list that changes speed");
        out->mediaStart = time;
        out->duration = duration;
        media = true;
    }
    // An edit list made only of empty edits is rejected; no elst at all leaves the default
    // Timeline.
    if (n > 0 && !media) return fail(why, "edit list without media");
    return true;
}

bool readTrack(const Node& trak, Track* t, std::string* why) {
    t->trak = &trak;
    const Node* tkhd = findBox(trak.children, fourcc("tkhd"));
    const Node* mdia = findBox(trak.children, fourcc("mdia"));
    const Node* mdhd = mdia ? findBox(mdia->children, fourcc("mdhd")) : nullptr;
    const Node* hdlr = mdia ? findBox(mdia->children, fourcc("hdlr")) : nullptr;
    const Node* minf = mdia ? findBox(mdia->children, fourcc("minf")) : nullptr;
    const Node* stbl = minf ? findBox(minf->children, fourcc("stbl")) : nullptr;
    // A found stbl implies that mdia and minf were found, so dereferencing them here is covered.
    if (!tkhd || !mdhd || !hdlr || !stbl || !mdia->container || !minf->container || !stbl->container)
        return fail(why, "track without its headers or tables");
    if (!fieldFits(*tkhd, kTrackDuration) || !fieldFits(*mdhd, kHeaderDuration) ||
        hdlr->payload.size() < 12)
        return fail(why, "track header cut short");
    t->id = beforeDuration(*tkhd, kTrackDuration, 8);
    t->timescale = beforeDuration(*mdhd, kHeaderDuration, 4);
    // The handler type follows 4 bytes of version and flags and 4 of pre_defined.
    t->handler = u32At(hdlr->payload, 8);
    if (t->timescale == 0) return fail(why, "track without a timescale");
    if (!readTimeline(findBox(trak.children, fourcc("edts")), &t->timeline, why)) return false;
    return readSampleTable(stbl->children, &t->samples, why);
}

void writeEdits(Writer& w, const std::vector<Edit>& edits) {
    bool v1 = false;
    for (const Edit& e : edits)
        v1 = v1 || e.duration > 0xFFFFFFFFu || e.mediaTime > 0x7FFFFFFF;
    const std::size_t edts = w.beginBox(fourcc("edts"));
    const std::size_t elst = w.beginBox(fourcc("elst"));
    // The version goes in the top byte, with flags zero.
    w.u32(v1 ? 0x01000000 : 0);
    w.u32(std::uint32_t(edits.size()));
    for (const Edit& e : edits) {
        if (v1) w.u64(e.duration), w.u64(std::uint64_t(e.mediaTime));
        else w.u32(std::uint32_t(e.duration)), w.u32(std::uint32_t(e.mediaTime));
        // Rate 1.0 in 16.16 form: integer part 1, fraction 0.
        w.u16(1);
        w.u16(0);
    }
    w.endBox(elst);
    w.endBox(edts);
}

std::uint64_t presented(const TrackCut& c) {
    std::uint64_t d = 0;
    for (const Edit& e : c.edits) d += e.duration;
    return d;
}

struct Output {
    const TrackCut& cut;
    bool dropTrackRefs;
    std::int64_t shift;
    bool wide;
};

void writeMedia(Writer& w, const Node& box, const Output& o) {
    if (box.type == fourcc("mdhd")) {
        Node n = box;
        // The media duration comes from the kept samples, through mediaDuration.
        setDuration(n.payload, kHeaderDuration, mediaDuration(o.cut.samples));
        writeBox(w, n);
    } else if (box.type == fourcc("stbl")) {
        const std::size_t at = w.beginBox(box.type);
        writeSampleTable(w, o.cut.samples, box.children, o.shift, o.wide);
        w.endBox(at);
    } else if (box.type == fourcc("minf") && box.container) {
        const std::size_t at = w.beginBox(box.type);
        for (const Node& c : box.children) writeMedia(w, c, o);
        w.endBox(at);
    } else {
        writeBox(w, box);
    }
}

void writeTrack(Writer& w, const Node& trak, const Output& o) {
    const std::size_t at = w.beginBox(fourcc("trak"));
    const bool hadEdits = findBox(trak.children, fourcc("edts")) != nullptr;
    for (const Node& c : trak.children) {
        if (c.type == fourcc("tkhd")) {
            Node n = c;
            setDuration(n.payload, kTrackDuration, presented(o.cut));
            writeBox(w, n);
            // A track without edts gets the new edit list right after its tkhd.
            if (!hadEdits) writeEdits(w, o.cut.edits);
        } else if (c.type == fourcc("edts")) {
            writeEdits(w, o.cut.edits);
        } else if (c.type == fourcc("tref")) {
            // Whenever any track is left out, every tref is dropped rather than rewritten.
            if (!o.dropTrackRefs) writeBox(w, c);
        } else if (c.type == fourcc("mdia")) {
            const std::size_t mdia = w.beginBox(c.type);
            for (const Node& m : c.children) writeMedia(w, m, o);
            w.endBox(mdia);
        } else {
            writeBox(w, c);
        }
    }
    w.endBox(at);
}

}  // namespace

bool readMovie(const std::uint8_t* p, std::size_t n, Movie* out, std::string* why) {
    Movie m;
    if (!readBoxes(p, n, &m.boxes, why)) return false;
    // An mvex box marks a fragmented file, whose samples are not all in this index.
    if (findBox(m.boxes, fourcc("mvex"))) return fail(why, "fragmented file");
    const Node* mvhd = findBox(m.boxes, fourcc("mvhd"));
    if (!mvhd || !fieldFits(*mvhd, kHeaderDuration)) return fail(why, "movie header missing or cut short");
    m.timescale = beforeDuration(*mvhd, kHeaderDuration, 4);
    if (m.timescale == 0) return fail(why, "movie without a timescale");
    for (const Node& b : m.boxes) {
        if (b.type != fourcc("trak")) continue;
        Track t;
        // The reason gets the 1-based number of the track that failed.
        if (!readTrack(b, &t, why)) return fail(why, "track " + std::to_string(m.tracks.size() + 1) + ": " + *why);
        m.tracks.push_back(std::move(t));
    }
    *out = std::move(m);
    return true;
}

void writeMovie(Writer& w, const Movie& m, const std::vector<TrackCut>& cuts, std::int64_t shift,
                bool wide) {
    bool dropped = false;
    std::uint64_t length = 0;
    for (const TrackCut& c : cuts) {
        dropped = dropped || !c.keep;
        // The movie's duration is the longest presented duration among the kept tracks.
        if (c.keep) length = std::max(length, presented(c));
    }
    const std::size_t moov = w.beginBox(fourcc("moov"));
    for (const Node& b : m.boxes) {
        if (b.type == fourcc("mvhd")) {
            Node n = b;
            setDuration(n.payload, kHeaderDuration, length);
            writeBox(w, n);
        } else if (b.type == fourcc("trak")) {
            // Finds the Track whose trak is this very box; a track whose cut is not kept is not
            // written.
            for (std::size_t i = 0; i < m.tracks.size(); ++i)
                if (m.tracks[i].trak == &b && cuts[i].keep)
                    writeTrack(w, b, Output{cuts[i], dropped, shift, wide});
        } else {
            writeBox(w, b);
        }
    }
    w.endBox(moov);
}

}  // namespace nalcut
