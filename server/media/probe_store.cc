#include "probe_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "sql.h"
#include "vxpkt.h"

namespace {

uint32_t number(const VXSQL& q, int col, int base = 10) {
    return q.isNull(col) ? 0 : static_cast<uint32_t>(std::strtoul(q.text(col), nullptr, base));
}

double real(const VXSQL& q, int col) {
    double v = 0;
    if (!q.isNull(col)) std::sscanf(q.text(col), "%lf", &v);
    return v;
}

void text(const VXSQL& q, int col, char (&out)[32]) {
    std::snprintf(out, sizeof out, "%s", q.isNull(col) ? "" : q.text(col));
}

}  // namespace

int getFFMPegInfoFromSQL(const VXSQL& q, FFmpegInfo& info) {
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
    if (!q.isNull(c + 19)) {
        int v = 0, a = 0;
        if (std::sscanf(q.text(c + 19), "%d,%d", &v, &a) == 2) {
            info.videoMap = static_cast<uint32_t>(v);
            info.audioMap = static_cast<uint32_t>(a);
        }
    }
    info.mediaCap = number(q, c + 20, 0);
    info.audioCount = number(q, c + 21);
    info.audioIndex = number(q, c + 22);
    info.subtitleCount = number(q, c + 23);
    return info.duration != 0 && info.height != 0 ? 1 : 0;
}

std::string ffmpegInfoSetColumns(const FFmpegInfo& i) {
    // The stored text keeps the signed forms the record was always written with.
    return vx::format(
        "p1='%d',p2='%d',p3='%d',p4='%Q',p5='%Q',p6='%d',p7='%d',p8='%d',p9='%d',pa='%g',pb='%g',pc='%g',"
        "pd='%g',pe='%Q',pf='%d',pg='%d',ph='%d',pi='%d',pj='%d',pk='%d,%d',pl='%u',pm='%u',pn='%u',po='%u'",
        i.duration, i.start, i.bitrate, i.videoCodec, i.videoFmt, i.width, i.height, i.ar_x, i.ar_y, i.fps, i.tbr,
        i.tbn, i.tbc, i.audioCodec, i.audioFrequency, i.channels, i.sbits, i.videoBitrate, i.audioBitrate, i.videoMap,
        i.audioMap, i.mediaCap, i.audioCount, i.audioIndex, i.subtitleCount);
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
