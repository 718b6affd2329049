/*
 * Turns rows of the aggregate views into JSON objects appended to the packet's text. putJAAItem
 * skips rows with nothing to show, then hands each row to one writer per view shape. Each writer
 * reads columns by position as its view lists them and writes "#" for a missing name. Album art
 * goes through putArt, which asks a SelectionWriter when one is given. The video views parse their
 * comma-joined element lists with view_text's helpers and build item identifiers from them.
 */
#include "view_rows.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "item_record.h"
#include "selection.h"
#include "view_text.h"

namespace {

// Artists longer than this many bytes are cut at a character boundary by cutUtf8.
constexpr size_t kMaxArtistLength = 255;
// A video element longer than this is dropped whole rather than parsed.
constexpr size_t kMaxVideoElementLength = 127;

std::string_view textOf(const VXSQL& row, int col) {
    return std::string_view(row.text(col), static_cast<size_t>(row.bytes(col)));
}
// Null and empty text both count as no value.
bool missing(const VXSQL& row, int col) { return row.isNull(col) || row.bytes(col) == 0; }

void putInt(std::string& out, int64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}
void putNumber(std::string& out, double d) {
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}
// A leading decimal number of a text column ("1" of "1/2"), 0 when none.
int64_t leadingInt(const VXSQL& row, int col) { return std::strtoll(row.text(col), nullptr, 10); }

void putName(std::string& out, const char* member, const VXSQL& row, int col) {
    out += member;
    if (missing(row, col)) out += "\"#\"";
    else vx::appendJsonString(out, textOf(row, col));
}
void putText(std::string& out, const char* member, const VXSQL& row, int col) {
    out += member;
    vx::appendJsonString(out, textOf(row, col));
}

void putArt(std::string& out, const VXSQL& row, int volCol, int artCol, SelectionWriter* art) {
    uint32_t vol = row.u32(volCol);
    int64_t pic = leadingInt(row, artCol);
    out += ",\"aa\":";
    // Volume 0, or no positive art number, means the row has no art at all. A number whose picture
    // is not yet available gets a different placeholder.
    if (vol == 0 || pic <= 0) {
        out += "\"noart.jpg\"";
        return;
    }
    bool available = art ? art->artAvailable(vol, pic) : albumArtAvailable(vol, pic);
    if (!available) {
        out += "\"noartyet.jpg\"";
        return;
    }
    // The name holds the volume and art number in hexadecimal: volume 3 and art 26 give
    // ".a3x1a.jpg".
    out += "\".a";
    char buf[48];
    char* p = std::to_chars(buf, buf + sizeof buf, vol, 16).ptr;
    *p++ = 'x';
    p = std::to_chars(p, buf + sizeof buf, static_cast<uint64_t>(pic), 16).ptr;
    out.append(buf, p);
    out += ".jpg\"";
}

void putArtists(std::string& out, const VXSQL& row, int col, bool asArray) {
    out += ",\"a\":";
    if (!asArray) {
        vx::appendJsonString(out, textOf(row, col));
        return;
    }
    out += '[';
    bool first = true;
    // Pieces have no length limit here; each one is cut instead. An empty column still yields one
    // piece, written as [""].
    forEachListPiece(textOf(row, col), ';', SIZE_MAX, [&](std::string_view artist) {
        if (!first) out += ',';
        first = false;
        vx::appendJsonString(out, cutUtf8(artist, kMaxArtistLength));
    });
    out += ']';
}

// Artists and genres: name, albums, tracks, vol, art.
void putNameCounts(std::string& out, const VXSQL& row, SelectionWriter* art) {
    putName(out, "{\"g\":", row, 0);
    out += ",\"a\":";
    putInt(out, row.i64(1));
    out += ",\"s\":";
    putInt(out, row.i64(2));
    putArt(out, row, 3, 4, art);
    out += '}';
}

// Albums: album, vol, art, year, artists, tracks, folder[, disc].
void putAlbum(std::string& out, const VXSQL& row, bool artistArray, bool withDisc, SelectionWriter* art) {
    putName(out, "{\"g\":", row, 0);
    putArtists(out, row, 4, artistArray);
    out += ",\"s\":";
    putInt(out, row.i64(5));
    putArt(out, row, 1, 2, art);
    putText(out, ",\"y\":", row, 3);
    putText(out, ",\"d\":", row, 6);
    if (withDisc) {
        out += ",\"disc\":";
        putInt(out, leadingInt(row, 7));
    }
    out += ",\"v\":";
    putInt(out, row.u32(1));
    out += '}';
}

// Albums of one artist: album, tracks, year, vol, art, genre, folder, disc.
void putArtistAlbum(std::string& out, const VXSQL& row, SelectionWriter* art) {
    out += "{\"a\":";
    if (missing(row, 0)) out += "\"Not Classified\"";
    else vx::appendJsonString(out, textOf(row, 0));
    out += ",\"s\":";
    putInt(out, row.i64(1));
    putText(out, ",\"y\":", row, 2);
    putArt(out, row, 3, 4, art);
    putText(out, ",\"g\":", row, 5);
    putText(out, ",\"d\":", row, 6);
    out += ",\"disc\":";
    putInt(out, leadingInt(row, 7));
    out += ",\"v\":";
    putInt(out, row.u32(3));
    out += '}';
}

// Video series: "<vol>x<row>x<p1>x<s>x<ext>" elements.
void putSeries(std::string& out, const VXSQL& row) {
    putName(out, "{\"g\":", row, 0);
    out += ",\"i\":[";
    double total = 0, longest = 0;
    std::string longestId;
    bool first = true;
    VideoElement e;
    forEachListPiece(textOf(row, 1), ',', kMaxVideoElementLength, [&](std::string_view piece) {
        // Elements that fail to parse are left out of both the id list and the totals.
        if (!parseVideoElement(piece, 2, &e)) return;
        std::string id = fileItemId(e.vol, e.row, e.ext);
        if (!first) out += ',';
        first = false;
        vx::appendJsonString(out, id);
        // Durations above 36000 seconds count as 1800: elements of 4000 and 50000 seconds total
        // 5800, and the first is the longest.
        double d = cappedDuration(e.values[0]);
        if (d > 0) total += d;
        if (d > longest) {
            longest = d;
            longestId = std::move(id);
        }
    });
    out += "],\"d\":";
    putNumber(out, total);
    out += ",\"t\":";
    vx::appendJsonString(out, longestId);
    out += '}';
}

// Video folders: "<vol>x<row>x<p1>x<m>x<s>x<pl>x<ext>" elements, folder, vol.
void putVideoFolder(std::string& out, const VXSQL& row) {
    putName(out, "{\"g\":", row, 0);
    out += ",\"l\":[";
    bool first = true;
    VideoElement e;
    forEachListPiece(textOf(row, 1), ',', kMaxVideoElementLength, [&](std::string_view piece) {
        // Four numbers follow the volume and row. "d" is the first (capped), "m" the second and
        // "c" the fourth; the third is read but not written.
        if (!parseVideoElement(piece, 4, &e)) return;
        if (!first) out += ',';
        first = false;
        out += "{\"i\":";
        vx::appendJsonString(out, fileItemId(e.vol, e.row, e.ext));
        out += ",\"m\":";
        putNumber(out, e.values[1]);
        out += ",\"d\":";
        putNumber(out, cappedDuration(e.values[0]));
        out += ",\"c\":";
        putNumber(out, e.values[3]);
        out += '}';
    });
    out += ']';
    putText(out, ",\"d\":", row, 2);
    out += ",\"v\":";
    putInt(out, row.u32(3));
    out += '}';
}

bool skipped(const VXSQL& row, int view) {
    switch (view) {
        case 0:
        // A row is skipped when it has nothing to list: views 0 and 10 with no name and no albums,
        // albums with neither name nor artists, video rows with neither name nor element list, and
        // disc views with no artists.
        case 10: return missing(row, 0) && row.i64(1) == 0;
        case 1:
        case 2: return missing(row, 0) && missing(row, 4);
        case 3:
        case 4:
        case 6:
        case 9: return missing(row, 0) && missing(row, 1);
        case 7:
        case 8: return missing(row, 4);
        default: return false;
    }
}

}  // namespace

int putJAAItem(VXPKT* mp, const VXSQL& row, int view, int count, SelectionWriter* art) {
    // A view outside 0 to 10, or a skipped row, writes nothing, not even the comma. Count comes
    // back unchanged, so the next row's comma is still right.
    if (view < 0 || view > 10 || skipped(row, view)) return count;
    std::string& out = mp->data;
    if (count) out += ',';
    switch (view) {
        case 0:
        case 10: putNameCounts(out, row, art); break;
        case 1: putAlbum(out, row, false, false, art); break;
        case 2: putAlbum(out, row, true, false, art); break;
        case 7: putAlbum(out, row, false, true, art); break;
        case 8: putAlbum(out, row, true, false, art); break;
        case 3:
        case 4: putSeries(out, row); break;
        case 5: putArtistAlbum(out, row, art); break;
        case 6:
        case 9: putVideoFolder(out, row); break;
    }
    return count + 1;
}
