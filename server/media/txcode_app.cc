#include "txcode_app.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "console.h"
#include "convert.h"
#include "ffmpeg_control.h"
#include "ffmpeg_info.h"
#include "http.h"
#include "log.h"
#include "trace_bits.h"

namespace {

bool readInt(const std::string& text, long long* out) {
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

// ffmpeg type infile outpath outname bps duration [smstats]
void ffmpegCommand(const std::vector<std::string>& w, const std::string&) {
    long long type = 0, bps = 0, duration = 0, smstats = 0;
    if (w.size() < 6 || !readInt(w[0], &type) || !readInt(w[4], &bps) || !readInt(w[5], &duration) ||
        (w.size() > 6 && !readInt(w[6], &smstats))) {
        tlog("usage: test ffmpeg type infile outpath outname bps duration\n");
        return;
    }
    FFmpegInfo info;
    if (!getffmpegInfo(w[1], info)) return;
    if (txDebugLevel() & kDbgTxVerbose) printFFmpegInfo(info);
    const bool silent = !(txDebugLevel() & kDbgTxVerbose);
    int rc = doffmpeg(info, static_cast<int>(type), w[1], w[2], w[3], static_cast<int>(bps),
                      static_cast<std::uint32_t>(duration), static_cast<int>(smstats), silent);
    tlog("ffmpeg %d\n", rc);
}

void ffmpegStatusCommand(const std::vector<std::string>&, const std::string&) {
    for (int i = 0; i < 5; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::seconds(1));
        FFMPEGStatus s = getFFMPEGStatus();
        tlog("bsdb: %s %d %d %d\n", s.inFile.c_str(), s.duration, s.timeCompleted, s.state);
    }
}

void ffmpegCpuLevelCommand(const std::vector<std::string>& w, const std::string&) {
    long long level = 0;
    if (w.empty() || !readInt(w[0], &level)) {
        tlog("usage: ffmpegcpulevel cpulevel\n");
        return;
    }
    tlog("set ffmpegcpulevel %d\n", static_cast<int>(level));
    setFFMpegCpuLevelAll(static_cast<int>(level));
}

}  // namespace

void registerTxcodeCleanup() { vxRegAppCleanup(killAnyBgffmpeg); }

void addTxcodeTestCommands() {
    vxRegTestCmd("ffmpeg", ffmpegCommand, "type infile outpath outname bps duration [smstats]: convert or grab");
    vxRegTestCmd("ffmpegstatus", ffmpegStatusCommand, "the background conversion's status, five times");
    vxRegTestCmd("ffmpegcpulevel", ffmpegCpuLevelCommand, "level: write a level into every control object");
}
