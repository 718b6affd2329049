/*
 * Console test commands for probing and converting video and for the background conversion's
 * status and CPU level. Also registers the cleanup that kills any background ffmpeg. Each command
 * checks its words, then calls the conversion or probe functions and prints through tlog.
 */
#include "txcode_app.h"

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "console.h"
#include "convert.h"
#include "ffmpeg_control.h"
#include "ffmpeg_info.h"
#include "files.h"
#include "http.h"
#include "log.h"
#include "probe_store.h"
#include "trace_bits.h"

namespace {

// Base 0 accepts "0x1f" and "017" as well as decimal. The whole text must be the number, so "12a"
// or an empty word is rejected.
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
    // At least six words are needed, and a seventh, when given, must be a number. w[1] to w[3] are
    // taken as they are.
    if (w.size() < 6 || !readInt(w[0], &type) || !readInt(w[4], &bps) || !readInt(w[5], &duration) ||
        (w.size() > 6 && !readInt(w[6], &smstats))) {
        tlog("usage: test ffmpeg type infile outpath outname bps duration\n");
        return;
    }
    FFmpegInfo info;
    // A failed probe ends the command without output.
    if (!getffmpegInfo(w[1], info)) return;
    if (txDebugLevel() & kDbgTxVerbose) printFFmpegInfo(info);
    const bool silent = !(txDebugLevel() & kDbgTxVerbose);
    int rc = doffmpeg(info, static_cast<int>(type), w[1], w[2], w[3], static_cast<int>(bps),
                      static_cast<std::uint32_t>(duration), static_cast<int>(smstats), silent);
    tlog("ffmpeg %d\n", rc);
}

void ffmpegStatusCommand(const std::vector<std::string>&, const std::string&) {
    // Takes five samples one second apart, with no wait before the first.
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

void printRecord(const FFmpegInfo& info) {
    VXPKT mp;
    putFFmpegInfo(&mp, info);
    tlog("%s", mp.c_str());
}

// ffmpeginfo infile
void ffmpegInfoCommand(const std::vector<std::string>& w, const std::string& rest) {
    if (w.empty()) {
        tlog("usage: test ffmpeginfo infile\n");
        return;
    }
    FFmpegInfo info;
    // Takes the rest of the line, not w[0], so a file name with blanks stays whole.
    getffmpegInfo(rest, info);  // the whole rest: file names may hold blanks
    printRecord(info);
}

// videotx folder: probe every video below the folder.
void videoTxCommand(const std::vector<std::string>& w, const std::string& folder) {
    if (w.empty()) return;
    LsDirOptions opts;
    opts.maxDepth = 100000;
    auto d = lsdirBegin(folder, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e)) {
        if (e.isDir) continue;
        size_t dot = e.name.rfind('.');
        // Skips names without a dot and those whose extension has seven or more characters;
        // "clip.mp4" passes.
        if (dot == std::string::npos || e.name.size() - dot >= 8) continue;
        std::string ext = e.name.substr(dot + 1);
        // Lowercased so that "CLIP.MP4" maps to the same content type as "clip.mp4".
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only extensions whose content type starts with "video/" are probed.
        if (std::string(vxContentTypeForExt(ext)).rfind("video/", 0) != 0) continue;
        FFmpegInfo info;
        getffmpegInfo(e.path, info);
        printRecord(info);
        // Logged in the same form as a conversion start, with id "dbg" and -1 for both rate and
        // seconds.
        txcLog("dbg", info, e.path.c_str(), "test", -1, -1);
    }
}

}  // namespace

void registerTxcodeCleanup() { vxRegAppCleanup(killAnyBgffmpeg); }

void addTxcodeTestCommands() {
    vxRegTestCmd("ffmpeg", ffmpegCommand, "type infile outpath outname bps duration [smstats]: convert or grab");
    vxRegTestCmd("ffmpegstatus", ffmpegStatusCommand, "the background conversion's status, five times");
    vxRegTestCmd("ffmpegcpulevel", ffmpegCpuLevelCommand, "level: write a level into every control object");
    vxRegTestCmd("ffmpeginfo", ffmpegInfoCommand, "infile: probe a file and print its record");
    vxRegTestCmd("videotx", videoTxCommand, "folder: probe every video below a folder");
}
