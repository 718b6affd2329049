/*
 * Runs cuesplit on a video in a fresh scratch folder, reads how many tracks it reported, and packs
 * them with sub_archive. The returned SubtitleArchive keeps the folder and, on success, the
 * archive's path and count.
 */
#include "sub_extract.h"

#include "log.h"
#include "sub_archive.h"
#include "tx_config.h"
#include "tx_runner.h"
#include "vxpkt.h"

namespace {

// cuesplit limits each of its own steps; this bounds a run that hangs.
constexpr unsigned kCuesplitSeconds = 30 * 60;

}  // namespace

SubtitleArchive getSubtitleInfo(const std::string& video, FFmpegInfo& info) {
    SubtitleArchive out;
    // Cleared first, so every early return leaves the count at 0.
    info.subtitleCount = 0;
    std::string tmpDir = txCfgText("env.TMPDIR");
    out.folder = VXScratchDir(tmpDir.empty() ? "." : tmpDir, "sub");
    if (!out.folder.ok()) return out;
    const std::string prefix = out.folder.path() + "/sub", result = out.folder.path() + "/tmp.sub1";
    plog(2, "tmpsubfile = %s\n", result.c_str());
    std::string cuesplit = txToolPath("cuesplit");
    if (cuesplit.empty()) return out;
    // cuesplit decodes its paths but takes the result file as it is.
    TxRun run;
    run.argv = {cuesplit, vx::format("%W", video.c_str()), vx::format("%W", prefix.c_str()), "1", result};
    run.timeLimitSeconds = kCuesplitSeconds;
    plog(2, "generate subtitle: %s\n", txJoinArgs(run.argv).c_str());
    // The exit code is not used. The result file alone decides the count, and a missing file reads
    // as 0.
    txRunner().run(run, nullptr);
    int n = readSubtitleCount(result);
    plog(2, "numOfSubtitle = %d\n", n);
    if (n == 0 || !sub_archive(prefix, n)) return out;
    out.count = n;
    out.path = out.folder.path() + "/sub.archive";
    info.subtitleCount = static_cast<uint32_t>(n);
    return out;
}

void installSubtitleArchive() {
    IndexSeams seams;
    seams.subtitleCount = [](const std::string& src, const FFmpegInfo& probe) {
        // The seam's probe is const, so a copy receives the count that getSubtitleInfo writes. The
        // caller gets the count through the returned archive.
        FFmpegInfo info = probe;
        return getSubtitleInfo(src, info);
    };
    setIndexSeams(seams);
}
