/*
 * Moves a probe record (FFmpegInfo) between the struct and its 24 text columns p1..po in a row of
 * fi, and also writes the record as one log line. Reading goes column by column from
 * kFiProbeFirstColumn, through small parsers that turn NULL into 0 or an empty string. Writing
 * turns each field back into text in the same order, and ffmpegInfoSetColumns pairs that text with
 * the column names for an update. Both directions depend on the same column order, so a field that
 * is added or moved must change the reader, the value list and the name table together.
 */
#include "probe_store.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "sql.h"
#include "vxpkt.h"

namespace {

// Reads the column's text as an unsigned number in `base`. NULL reads as 0, and so does text with
// no leading digits, because strtoul stops at the first character it cannot use.
uint32_t number(const VXSQL& q, int col, int base = 10) {
    return q.isNull(col) ? 0 : static_cast<uint32_t>(std::strtoul(q.text(col), nullptr, base));
}

double real(const VXSQL& q, int col) {
    double v = 0;
    if (!q.isNull(col)) std::sscanf(q.text(col), "%lf", &v);
    return v;
}

// Copies at most 31 characters plus the terminator, so a longer codec name is cut short rather
// than overflowing the field.
void text(const VXSQL& q, int col, char (&out)[32]) {
    std::snprintf(out, sizeof out, "%s", q.isNull(col) ? "" : q.text(col));
}

}  // namespace

int getFFMPegInfoFromSQL(const VXSQL& q, FFmpegInfo& info) {
    // Zeroing first means any field not set below stays 0, including both maps when column 19 does
    // not parse.
    std::memset(&info, 0, sizeof info);
    const int c = kFiProbeFirstColumn;
    info.duration = number(q, c + 0);
    info.start = number(q, c + 1);
    info.bitrate = number(q, c + 2);
    text(q, c + 3, info.videoCodec);
    text(q, c + 4, info.videoFmt);
    info.width = number(q, c + 5);
    info.height = number(q, c + 6);
    info.ar_x = number(q, c + 7);
    info.ar_y = number(q, c + 8);
    info.fps = real(q, c + 9);
    info.tbr = real(q, c + 10);
    info.tbn = real(q, c + 11);
    info.tbc = real(q, c + 12);
    text(q, c + 13, info.audioCodec);
    info.audioFrequency = number(q, c + 14);
    info.channels = number(q, c + 15);
    info.sbits = number(q, c + 16);
    info.videoBitrate = number(q, c + 17);
    info.audioBitrate = number(q, c + 18);
    // Column 19 holds the pair "video,audio": "0,1" gives videoMap 0 and audioMap 1. Text that
    // does not yield two numbers leaves both maps at 0.
    if (!q.isNull(c + 19)) {
        int v = 0, a = 0;
        if (std::sscanf(q.text(c + 19), "%d,%d", &v, &a) == 2) {
            info.videoMap = static_cast<uint32_t>(v);
            info.audioMap = static_cast<uint32_t>(a);
        }
    }
    // Base 0 lets the stored text be decimal or "0x"-prefixed hex.
    info.mediaCap = number(q, c + 20, 0);
    info.audioCount = number(q, c + 21);
    info.audioIndex = number(q, c + 22);
    info.subtitleCount = number(q, c + 23);
    // A record counts as usable only when both duration and height are non-zero.
    return info.duration != 0 && info.height != 0 ? 1 : 0;
}

std::array<std::string, 24> ffmpegInfoColumnValues(const FFmpegInfo& i) {
    // The stored text keeps the signed forms the record was always written with.
    auto d = [](std::uint32_t v) { return vx::format("%d", v); };
    auto u = [](std::uint32_t v) { return vx::format("%u", v); };
    auto g = [](double v) { return vx::format("%g", v); };
    return {d(i.duration), d(i.start), d(i.bitrate), i.videoCodec, i.videoFmt, d(i.width), d(i.height), d(i.ar_x),
            d(i.ar_y), g(i.fps), g(i.tbr), g(i.tbn), g(i.tbc), i.audioCodec, d(i.audioFrequency), d(i.channels),
            d(i.sbits), d(i.videoBitrate), d(i.audioBitrate), vx::format("%d,%d", i.videoMap, i.audioMap),
            u(i.mediaCap), u(i.audioCount), u(i.audioIndex), u(i.subtitleCount)};
}

std::string ffmpegInfoSetColumns(const FFmpegInfo& info) {
    // Index k names the column of values[k], so this table and the order in ffmpegInfoColumnValues
    // must match one to one.
    static const char* const names[24] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "pa", "pb", "pc",
                                          "pd", "pe", "pf", "pg", "ph", "pi", "pj", "pk", "pl", "pm", "pn", "po"};
    std::array<std::string, 24> values = ffmpegInfoColumnValues(info);
    std::string out;
    for (size_t k = 0; k < values.size(); ++k)
        out += vx::format("%s%s='%Q'", k ? "," : "", names[k], values[k].c_str());
    return out;
}

void txcLog(const char* fileId, const FFmpegInfo& i, const char* inputPath, const char* outputPath, int targetKbps,
            int targetSeconds) {
    plog(3,
         "txc,%s,%s,%s,%d,%d,d=%d,s=%d,b=%d,vc=%s,vf=%s,w=%d,h=%d,ax=%d,ay=%d,fps=%g,tbr=%g,tbn=%g,tbc=%g,ac=%s,"
         "af=%d,ch=%d,sb=%d,vb=%d,ab=%d,sm=%d,%d",
         fileId, inputPath, outputPath, targetKbps, targetSeconds, i.duration, i.start, i.bitrate, i.videoCodec,
         i.videoFmt, i.width, i.height, i.ar_x, i.ar_y, i.fps, i.tbr, i.tbn, i.tbc, i.audioCodec, i.audioFrequency,
         i.channels, i.sbits, i.videoBitrate, i.audioBitrate, i.videoMap, i.audioMap);
}
