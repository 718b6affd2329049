#include "convert.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <system_error>
#include <unistd.h>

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

// Temporary names: "<stem>-<pid>-<n><ext>", and the faststart copy
// "<stem>-<pid>-<n>.fs<ext>". Unique in this process; a leftover of an
// earlier one is known by its form (sweepConversionLeftovers).
constexpr const char* kBackgroundMp4Stem = "tmps";
constexpr const char* kPlainMp4Stem = "tmp";
constexpr const char* kAudioStem = "t";
constexpr const char* kFaststartInfix = ".fs";

std::string uniqueTemp(const std::string& outPath, const char* stem, const char* ext) {
    static std::atomic<unsigned> runs{0};
    return vx::format("%s/%s-%d-%u%s", outPath.c_str(), stem, static_cast<int>(::getpid()), ++runs, ext);
}

std::string faststartTemp(const std::string& tmpFile) {
    const size_t dot = tmpFile.rfind('.');
    return tmpFile.substr(0, dot) + kFaststartInfix + tmpFile.substr(dot);
}

// "<stem>-<digits>-<digits>[.fs]<ext>"
bool isLeftover(const std::string& name, const char* stem, const char* ext) {
    const size_t stemLen = std::strlen(stem), extLen = std::strlen(ext);
    if (name.size() <= stemLen + extLen + 3 || name.compare(0, stemLen, stem) != 0 || name[stemLen] != '-' ||
        name.compare(name.size() - extLen, extLen, ext) != 0)
        return false;
    std::string middle = name.substr(stemLen + 1, name.size() - stemLen - 1 - extLen);
    const size_t infix = std::strlen(kFaststartInfix);
    if (middle.size() > infix && middle.compare(middle.size() - infix, infix, kFaststartInfix) == 0)
        middle.resize(middle.size() - infix);
    const size_t dash = middle.find('-');
    auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

bool backgroundStopAsked() { return getFFMPEGStatus().state == kFFStateStopRequested; }

// Runs one program of a conversion; a background one publishes its process
// id while it runs, so a stop reaches it, and runs at a lower priority: a
// conversion ahead of time must not slow a stream someone is watching, or
// the start of the next. Returns its result (TxRunner::run).
int runStep(std::vector<std::string> args, bool background, bool silent) {
    TxRun run;
    run.argv = std::move(args);
    run.silent = silent;
    if (background) run.niceness = kBackgroundNiceness;
    std::function<void(pid_t)> onStart;
    if (background) onStart = [](pid_t pid) { setFFmpegBackgroundPid(pid); };
    int rc = txRunner().run(run, onStart);
    if (background) setFFmpegBackgroundPid(0);
    return rc;
}

// Renames; where the two paths lie on different file systems, copies
// through a temporary name, so the final name is whole or absent.
bool moveInto(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 || vxCopyFile(from, to);
}

// After the encoder: qt-faststart moves the index to the front into a second
// temporary file, which then takes the final name. Both temporary files go
// in every case. A failed encoder (which may still have closed a playable
// file, cut short) is a failure, and so is an output that did not come;
// a failure removes an older output too. A stop asked of a background run
// at any step leaves the final name alone.
int finish(int encoderResult, bool background, const std::string& tmpFile, const std::string& outFile,
           bool silent) {
    int result = kConvertFailed;
    std::error_code ec;
    const std::string fastFile = faststartTemp(tmpFile);
    if (background && backgroundStopAsked()) {
        result = kConvertStopped;
    } else if (encoderResult == 0) {
        const std::string faststart = txToolPath("qt-faststart");
        if (!faststart.empty()) {
            const int rc = runStep({faststart, vx::format("%W", tmpFile.c_str()), vx::format("%W", fastFile.c_str())},
                                   background, silent);
            if (background && backgroundStopAsked())
                result = kConvertStopped;
            else if (rc == 0 && usableFile(fastFile) && moveInto(fastFile, outFile))
                result = kConvertMade;
        }
    }
    if (result == kConvertFailed) fs::remove(outFile, ec);
    fs::remove(fastFile, ec);
    fs::remove(tmpFile, ec);
    return result;
}

// The folder of the output, made when it is missing.
void makeParent(const std::string& path) {
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty()) vxMkdirs(parent);
}

void logEnd(int result, const char* kind, int rc, const std::string& inFile) {
    if (result == kConvertStopped)
        plog(2, "txc,%s,stopped,%s", kind, inFile.c_str());
    else if (result != kConvertMade)
        plog(2, "txc,%s,fail,%d,%s", kind, rc, inFile.c_str());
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

int sweepConversionLeftovers(const std::string& outPath) {
    std::error_code ec;
    int n = 0;
    for (const auto& e : fs::directory_iterator(outPath, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec)) continue;
        if ((isLeftover(name, kBackgroundMp4Stem, ".mp4") || isLeftover(name, kAudioStem, ".m4a")) &&
            fs::remove(e.path(), ec))
            ++n;
    }
    if (n) plog(2, "txc,swept,%d,%s", n, outPath.c_str());
    return n;
}

int doffmpeg(const FFmpegInfo& info, int outType, const std::string& inFile, const std::string& outPath,
             const std::string& outFileName, int bps, std::uint32_t inDuration, int smstats, bool silent) {
    FFmpegTxcode txc;
    if (!computeFFMPegTxCode(txc, info, outType, bps, inDuration)) {
        plog(1, "e,txc,noduration,%s", inFile.c_str());
        return kConvertFailed;
    }
    if (outType == 0) return grabVideoThumbnail(info, txc, inFile, outPath, outFileName, silent);

    const std::string ffmpeg = txToolPath("ffmpeg");
    if (ffmpeg.empty()) return kConvertFailed;
    const bool background = smstats != 0;
    const std::string tmpFile = uniqueTemp(outPath, background ? kBackgroundMp4Stem : kPlainMp4Stem, ".mp4");
    vxMkdirs(outPath);
    if (background) {
        const std::uint32_t seconds = std::min(info.duration, inDuration);
        beginFFMPEGStatus(inFile, bps, static_cast<int>(seconds));
    }

    std::vector<std::string> argv = {ffmpeg};
    append(argv, mp4ConversionArgs(txc, info, inFile, tmpFile, bps, inDuration, smstats));
    if (txEventMask() & kEvtTxCommand) plog(2, "dbffmpeg,%s", txJoinArgs(argv).c_str());
    const int rc = runStep(std::move(argv), background, silent);

    makeParent(outFileName);
    const int result = finish(rc, background, tmpFile, outFileName, silent);
    logEnd(result, "mp4", rc, inFile);
    if (background) setFFMPEGStatusState(kFFStateFinished);
    return result;
}

int doffmpegAudio(const std::string& inFile, const std::string& outPath, const std::string& outFileName, int bps,
                  std::uint32_t inDuration, int smstats, bool silent) {
    const std::string ffmpeg = txToolPath("ffmpeg");
    if (ffmpeg.empty()) return kConvertFailed;
    const std::string tmpFile = uniqueTemp(outPath, kAudioStem, ".m4a");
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
    const int rc = runStep(std::move(argv), true, silent);

    makeParent(outFileName);
    const int result = finish(rc, true, tmpFile, outFileName, silent);
    logEnd(result, "m4a", rc, inFile);
    setFFMPEGStatusState(kFFStateFinished);
    return result;
}
