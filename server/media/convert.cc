#include "convert.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ffmpeg_control.h"
#include "ffmpeg_info.h"
#include "ffmpeg_txcode.h"
#include "files.h"
#include "log.h"
#include "trace_bits.h"
#include "tx_config.h"
#include "tx_runner.h"
#include "video_grab.h"
#include "vxpkt.h"

namespace {

namespace fs = std::filesystem;

void append(std::vector<std::string>& to, const std::vector<std::string>& words) {
    to.insert(to.end(), words.begin(), words.end());
}

bool usableFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// Runs the encoder; the background encoder's process id is published while
// it runs. Returns its result (see TxRunner::run).
int runEncoder(std::vector<std::string> args, bool background, bool silent) {
    TxRun run;
    run.argv = std::move(args);
    run.silent = silent;
    std::function<void(pid_t)> onStart;
    if (background) onStart = [](pid_t pid) { setFFmpegBackgroundPid(pid); };
    int rc = txRunner().run(run, onStart);
    setFFmpegBackgroundPid(0);
    return rc;
}

// After the encoder: moves the index to the front into `outFile` and removes
// the temporary file in every case. A stopped or failed encoder (which may
// still have closed a playable file, cut short) is a failure, and so is an
// output that did not come.
int finish(int encoderResult, bool stopped, const std::string& tmpFile, const std::string& outFile, bool silent) {
    int ok = 0;
    std::error_code ec;
    if (encoderResult == 0 && !stopped) {
        const std::string faststart = txToolPath("qt-faststart");
        if (!faststart.empty()) {
            fs::remove(outFile, ec);  // never mistake an older file for this run's
            TxRun run;
            run.argv = {faststart, vx::format("%W", tmpFile.c_str()), vx::format("%W", outFile.c_str())};
            run.silent = silent;
            const int rc = txRunner().run(run, nullptr);
            ok = rc == 0 && usableFile(outFile) ? 1 : 0;
            if (!ok) fs::remove(outFile, ec);
        }
    }
    fs::remove(tmpFile, ec);
    return ok;
}

// The folder of the output, made when it is missing.
void makeParent(const std::string& path) {
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty()) vxMkdirs(parent);
}

}  // namespace

std::vector<std::string> mp4ConversionArgs(const FFmpegTxcode& txc, const FFmpegInfo& info,
                                           const std::string& inFile, const std::string& tmpFile, int bps,
                                           std::uint32_t inDuration, int smstats) {
    std::vector<std::string> a = txCfgWords("ffmpegCfg");
    a.push_back("-i");
    a.push_back(vx::format("%W", inFile.c_str()));
    if (smstats) {
        append(a, txCfgWords("extraFFMPEGOpts"));
        a.push_back("-smstats");
        a.push_back(std::to_string(smstats));
    }
    if (inDuration != kWholeDuration) {
        a.push_back("-t");
        a.push_back(std::to_string(inDuration));
    }
    append(a, {"-y", "-vcodec", "libx264", "-g", "500", "-s", vx::format("%dx%d", txc.vwidth, txc.vheight),
               "-aspect", vx::format("%g", txc.aspectRatio)});
    if (info.videoMap != kFFmpegNoStream && info.audioMap != kFFmpegNoStream)
        append(a, {"-map", vx::format("0.%d", info.videoMap), "-map", vx::format("0.%d", info.audioMap)});
    append(a, {"-b", vx::format("%dk", txc.vbit_rate)});
    if (bps < 1500)
        append(a, {"-minrate", vx::format("%dk", txc.vbv_minrate)});
    else
        append(a, {"-crf", "22"});
    append(a, {"-maxrate", vx::format("%dk", txc.vbv_maxrate), "-bufsize", vx::format("%dk", txc.vbv_buffer),
               "-async", "2"});
    if (txc.vdeinterlace) a.push_back("-deinterlace");
    if (txc.vfrm_rate > 23) append(a, {"-r", vx::format("%g", txc.vfrm_rate)});
    append(a, {"-vpre", txCfgText("ffpreset", "ultrafast2"), "-vpre", "baseline", "-acodec", "libfaac", "-ar",
               std::to_string(txc.asample_rate), "-ab", vx::format("%dk", txc.abit_rate), "-ac",
               std::to_string(txc.achannel), "-f", "mp4", vx::format("%W", tmpFile.c_str())});
    return a;
}

int doffmpeg(const FFmpegInfo& info, int outType, const std::string& inFile, const std::string& outPath,
             const std::string& outFileName, int bps, std::uint32_t inDuration, int smstats, bool silent) {
    FFmpegTxcode txc;
    if (!computeFFMPegTxCode(txc, info, outType, bps, inDuration)) {
        plog(1, "e,txc,noduration,%s", inFile.c_str());
        return 0;
    }
    if (outType == 0) return grabVideoThumbnail(info, txc, inFile, outPath, outFileName, silent);

    const std::string ffmpeg = txToolPath("ffmpeg");
    if (ffmpeg.empty()) return 0;
    const bool background = smstats != 0;
    const std::string tmpFile = outPath + (background ? "/tmps.mp4" : "/tmp.mp4");
    vxMkdirs(outPath);
    if (background) {
        const std::uint32_t seconds = std::min(info.duration, inDuration);
        beginFFMPEGStatus(inFile, bps, static_cast<int>(seconds));
    }

    std::vector<std::string> argv = {ffmpeg};
    append(argv, mp4ConversionArgs(txc, info, inFile, tmpFile, bps, inDuration, smstats));
    if (txEventMask() & kEvtTxCommand) plog(2, "dbffmpeg,%s", txJoinArgs(argv).c_str());
    const int rc = runEncoder(std::move(argv), background, silent);

    const bool stopped = background && getFFMPEGStatus().state == kFFStateStopRequested;
    makeParent(outFileName);
    const int ok = finish(rc, stopped, tmpFile, outFileName, silent);
    if (!ok) plog(2, "txc,mp4,fail,%d,%s", rc, inFile.c_str());
    if (background) setFFMPEGStatusState(kFFStateFinished);
    return ok;
}

int doffmpegAudio(const std::string& inFile, const std::string& outPath, const std::string& outFileName, int bps,
                  std::uint32_t inDuration, int smstats, bool silent) {
    const std::string ffmpeg = txToolPath("ffmpeg");
    if (ffmpeg.empty()) return 0;
    const std::string tmpFile = outPath + "/t.m4a";
    vxMkdirs(outPath);
    beginFFMPEGStatus(inFile, bps, static_cast<int>(inDuration));

    std::vector<std::string> argv = {ffmpeg};
    append(argv, txCfgWords("ffmpegCfg"));
    append(argv, {"-i", vx::format("%W", inFile.c_str()), "-smstats", std::to_string(smstats), "-acodec",
                  "libfaac", "-ab", vx::format("%dk", bps)});
    append(argv, txCfgWords("extraFFMPEGOpts"));
    // Sound only: a cover picture in the track would otherwise be taken for
    // a video stream, which an M4A cannot hold, and the whole run would fail.
    append(argv, {"-vn", "-f", "mp4", vx::format("%W", tmpFile.c_str())});
    if (txEventMask() & kEvtTxAudio) plog(2, "dbffmpeg,%s", txJoinArgs(argv).c_str());
    const int rc = runEncoder(std::move(argv), true, silent);

    const bool stopped = getFFMPEGStatus().state == kFFStateStopRequested;
    makeParent(outFileName);
    const int ok = finish(rc, stopped, tmpFile, outFileName, silent);
    if (!ok) plog(2, "txc,m4a,fail,%d,%s", rc, inFile.c_str());
    setFFMPEGStatusState(kFFStateFinished);
    return ok;
}
