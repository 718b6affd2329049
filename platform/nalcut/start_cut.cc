/*
 * Builds the header of an MP4 copy that begins at a video key frame. Top-level boxes are scanned
 * for ftyp and moov, and the moov payload is parsed into a Movie. Each track then gets a cut
 * (first kept sample, sample table, edit list) placed against the video's key frame. The kept
 * samples' byte extents are merged into one span, and the new moov is measured before it is
 * written, so chunk offsets can be shifted to land just past the header.
 */
#include "start_cut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "box.h"
#include "movie.h"
#include "sample_table.h"

namespace nalcut {

namespace {

// Times that differ by less than this after a change of units are equal.
constexpr double kTolerance = 1e-6;
// A longer ftyp is no brand list but a broken file.
constexpr std::uint64_t kMaxFtyp = 4096;

bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// Holds the first ftyp of at most kMaxFtyp bytes and the only moov; the moov payload starts at
// moovAt + moovHeader.
struct TopLevel {
    bool ftyp = false, moov = false;
    std::uint64_t ftypAt = 0, ftypSize = 0;
    std::uint64_t moovAt = 0, moovSize = 0, moovHeader = 0;
};

// Steps box by box from offset 0 by each box's size. Fails on a read error, a second moov,
// fragment boxes, or no moov at all.
bool scanTopLevel(const ByteSource& file, TopLevel* top, std::string* why) {
    const std::uint64_t size = file.size();
    for (std::uint64_t pos = 0; pos < size;) {
        std::uint8_t h[kMaxBoxHeader];
        const std::size_t have = std::size_t(std::min<std::uint64_t>(sizeof h, size - pos));
        if (!file.read(pos, h, have)) return fail(why, "read error");
        BoxHeader b;
        if (!readBoxHeader(h, have, size - pos, &b))
            return fail(why, "box at " + std::to_string(pos) + " does not fit in the file");
        switch (b.type) {
            case fourcc("ftyp"):
                if (!top->ftyp && b.size <= kMaxFtyp) top->ftyp = true, top->ftypAt = pos, top->ftypSize = b.size;
                break;
            case fourcc("moov"):
                if (top->moov) return fail(why, "two indexes (moov)");
                top->moov = true, top->moovAt = pos, top->moovSize = b.size, top->moovHeader = b.headerSize;
                break;
            case fourcc("moof"):
            case fourcc("mfra"):
                return fail(why, "fragmented file");
            default:
                break;
        }
        pos += b.size;
    }
    if (!top->moov) return fail(why, "no index (moov)");
    return true;
}

// A track's clock: presentation seconds from media units and back.
struct Clock {
    Clock(const Movie& m, const Track& t) : movie(m.timescale), media(t.timescale), line(t.timeline) {}
    // Example: movie timescale 1000, media timescale 90000, emptyBefore 500, mediaStart 9000.
    // Media time 18000 gives 0.5 + 9000/90000 = 0.6 s, and mediaAt(0.6) gives back 18000.
    double present(double mediaTime) const {
        return double(line.emptyBefore) / movie + (mediaTime - double(line.mediaStart)) / media;
    }
    double mediaAt(double seconds) const {
        return double(line.mediaStart) + (seconds - double(line.emptyBefore) / movie) * media;
    }
    double end(const SampleTable& s) const {
        if (line.duration) return (double(line.emptyBefore) + double(line.duration)) / movie;
        return present(double(mediaDuration(s)));
    }
    double movie, media;
    Timeline line;
};

std::uint64_t movieUnits(double seconds, std::uint32_t timescale) {
    return seconds <= 0 ? 0 : std::uint64_t(std::llround(seconds * timescale));
}

}  // namespace

bool MemorySource::read(std::uint64_t offset, void* to, std::size_t n) const {
    if (offset > n_ || n > n_ - offset) return false;
    if (n) std::memcpy(to, p_ + offset, n);
    return true;
}

bool cutAtStart(const ByteSource& file, double start, Cut* out, std::string* why) {
    if (!std::isfinite(start) || start < 0) return fail(why, "start time");
    TopLevel top;
    if (!scanTopLevel(file, &top, why)) return false;
    const std::uint64_t indexSize = top.moovSize - top.moovHeader;
    if (indexSize > kMaxIndex) return fail(why, "index too large");
    std::vector<std::uint8_t> index(indexSize);
    if (!file.read(top.moovAt + top.moovHeader, index.data(), index.size())) return fail(why, "read error");
    Movie m;
    if (!readMovie(index.data(), index.size(), &m, why)) return false;

    // The video is the vide track with the most samples. On equal counts the earlier track stays,
    // and a track with no samples is never chosen.
    std::size_t video = m.tracks.size();
    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        const Track& t = m.tracks[i];
        if (t.handler == fourcc("vide") && t.samples.count > 0 &&
            (video == m.tracks.size() || t.samples.count > m.tracks[video].samples.count))
            video = i;
    }
    if (video == m.tracks.size()) return fail(why, "no video track");
    const Track& v = m.tracks[video];
    const Clock vc(m, v);
    if (start >= vc.end(v.samples)) return fail(why, "start at or past the end");
    // The tolerance lets a start equal to a key frame's time still select that key frame, even
    // when the start converts to a media time just below it.
    std::int64_t key = lastSyncAtOrBefore(v.samples, vc.mediaAt(start + kTolerance));
    // A start before the first key frame (behind an empty edit) begins there.
    if (key < 0) key = firstAtOrAfter(v.samples, -std::numeric_limits<double>::infinity(), true);
    if (key < 0) return fail(why, "no key frame");

    // Where the new presentation begins, in the old one's seconds.
    const std::int64_t keyShown =
        std::max(compositionTimeOf(v.samples, std::uint32_t(key)), v.timeline.mediaStart);
    const double begin = vc.present(double(keyShown));

    std::vector<TrackCut> cuts(m.tracks.size());
    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        const Track& t = m.tracks[i];
        if (t.samples.count == 0) continue;
        const Clock c(m, t);
        // Other tracks start at their first sample (a sync sample where they are marked) at or
        // after begin; the tolerance keeps a sample shown exactly at begin.
        const std::int64_t first =
            i == video ? key : firstAtOrAfter(t.samples, c.mediaAt(begin - kTolerance), true);
        if (first < 0) continue;
        // Media hidden by the old edit list stays hidden.
        const std::int64_t from =
            std::max(compositionTimeOf(t.samples, std::uint32_t(first)), t.timeline.mediaStart);
        const double shown = c.present(double(from)), end = c.end(t.samples);
        // A track that would show nothing after begin is dropped, except the video, which defines
        // begin and so fails the whole cut.
        if (shown >= end - kTolerance) {
            if (i == video) return fail(why, "start at or past the end");
            continue;
        }
        // The new edit's media time is counted from the first kept sample's decode time. A
        // negative value, meaning composition before decoding, refuses the cut.
        const std::int64_t mediaTime = from - decodeTimeOf(t.samples, std::uint32_t(first));
        if (mediaTime < 0) return fail(why, "composition before decoding at the cut");
        TrackCut& cut = cuts[i];
        cut.keep = true;
        cut.samples = cutSamples(t.samples, std::uint32_t(first));
        // A track that begins later than the video waits behind an empty
        // edit, so every track keeps its old place relative to the video.
        const std::uint64_t wait = i == video ? 0 : movieUnits(shown - begin, m.timescale);
        if (wait) cut.edits.push_back({wait, -1});
        cut.edits.push_back({std::max<std::uint64_t>(1, movieUnits(end - shown, m.timescale)), mediaTime});
    }

    // This is the union of all kept samples' byte extents. The new file carries lo..hi as one
    // range, bytes between tracks included, and that range must not overlap the moov.
    std::uint64_t lo = UINT64_MAX, hi = 0;
    for (const TrackCut& cut : cuts) {
        if (!cut.keep) continue;
        std::uint64_t b, e;
        if (!sampleExtent(cut.samples, file.size(), &b, &e))
            return fail(why, "samples beyond the end of the file");
        lo = std::min(lo, b);
        hi = std::max(hi, e);
    }
    if (hi <= lo) return fail(why, "no media data");
    if (lo < top.moovAt + top.moovSize && hi > top.moovAt) return fail(why, "media data around the index");
    const std::uint64_t dataLength = hi - lo;

    std::vector<std::uint8_t> ftyp(top.ftyp ? top.ftypSize : 0);
    if (top.ftyp && !file.read(top.ftypAt, ftyp.data(), ftyp.size())) return fail(why, "read error");
    // An mdat whose size fits in 32 bits gets an 8-byte header; a larger one gets size 1 and a
    // 64-bit size, making 16 bytes.
    const std::uint64_t mdatHeader = dataLength + 8 <= 0xFFFFFFFFu ? 8 : 16;
    // Chunk offsets depend on the header's length, which depends on how wide
    // they are written: measure with 32 bits first, widen when they overflow.
    auto headerLength = [&](bool wide) {
        Writer probe = Writer::measuring();
        writeMovie(probe, m, cuts, 0, wide);
        return ftyp.size() + probe.size() + mdatHeader;
    };
    bool wide = false;
    std::uint64_t length = headerLength(false);
    // Once header plus data pass 32 bits, chunk offsets must be written wide, which lengthens the
    // header, so it is measured again.
    if (length + dataLength > 0xFFFFFFFFu) wide = true, length = headerLength(true);
    if (length > kMaxIndex * 2) return fail(why, "index too large");

    Writer w;
    w.reserve(std::size_t(length));
    w.raw(ftyp);
    // Shifting by length - lo places the byte at file offset lo right after the header. With lo
    // 1,000,000 and length 50,000, a chunk at 1,000,400 is written as 50,400.
    writeMovie(w, m, cuts, std::int64_t(length) - std::int64_t(lo), wide);
    if (mdatHeader == 8) {
        w.u32(std::uint32_t(8 + dataLength));
        w.u32(fourcc("mdat"));
    } else {
        w.u32(1);
        w.u32(fourcc("mdat"));
        w.u64(16 + dataLength);
    }
    if (!w.ok() || w.size() != length) return fail(why, "index too large");

    out->header = std::move(w.bytes());
    out->dataOffset = lo;
    out->dataLength = dataLength;
    out->keyFrameTime = begin;
    return true;
}

}  // namespace nalcut
