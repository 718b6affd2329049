// The index of a file (the moov box): the movie header and its tracks with
// their time lines and sample tables; written back with new tables, edit
// lists and durations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "box.h"
#include "sample_table.h"

namespace nalcut {

struct Edit {
    std::uint64_t duration;  // movie units
    std::int64_t mediaTime;  // -1: an empty edit
};

// Where a track's media shows on the movie's time line: after emptyBefore
// (movie units) of nothing, its media from mediaStart (media units) on, for
// duration (movie units; 0: up to the end of the media).
struct Timeline {
    std::uint64_t emptyBefore = 0;
    std::int64_t mediaStart = 0;
    std::uint64_t duration = 0;
};

struct Track {
    const Node* trak = nullptr;  // in Movie::boxes
    std::uint32_t id = 0;
    std::uint32_t handler = 0;  // hdlr type: vide, soun, ...
    std::uint32_t timescale = 0;
    Timeline timeline;
    SampleTable samples;
};

struct Movie {
    Movie() = default;
    Movie(const Movie&) = delete;  // tracks point into boxes
    Movie& operator=(const Movie&) = delete;
    Movie(Movie&&) = default;
    Movie& operator=(Movie&&) = default;

    std::vector<Node> boxes;  // the moov's children
    std::uint32_t timescale = 0;
    std::vector<Track> tracks;  // in file order
};

// From the payload of a moov. False (why says what) for a fragmented file
// (mvex), a missing or malformed header or table, or an edit list other than
// empty edits followed by one piece of media at normal speed.
bool readMovie(const std::uint8_t* p, std::size_t n, Movie* out, std::string* why);

// What becomes of each track (same order as Movie::tracks).
struct TrackCut {
    bool keep = false;
    std::vector<Edit> edits;
    SampleTable samples;
};

// Writes a moov: tracks not kept left out (and every track reference once
// any is), the kept ones with their tables, chunk offsets moved by shift
// (co64 when wide), edit lists, and track, media and movie durations that
// follow from them.
void writeMovie(Writer& w, const Movie& m, const std::vector<TrackCut>& cuts, std::int64_t shift,
                bool wide);

}  // namespace nalcut
