/*
 * Grabs one frame of a video with ffmpeg and shrinks it with pixfit into a thumbnail.
 * grabVideoThumbnail picks the seek second through thumbnailSeekTime and clears earlier outputs.
 * It then runs ffmpeg with the words grabArgs builds, first with a fast seek and then with a slow
 * one, judging each try by havePicture. pixfit runs only once the frame exists, and its own
 * outcome does not change the result.
 */
#include "video_grab.h"

#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include "ffmpeg_info.h"
#include "ffmpeg_txcode.h"
#include "files.h"
#include "log.h"
#include "trace_bits.h"
#include "tx_config.h"
#include "tx_runner.h"
#include "vxpkt.h"

namespace {

namespace fs = std::filesystem;

// A picture that is there and not empty; an empty one is removed.
bool havePicture(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // file_size gives a huge value when it fails, so the error code is checked too; a zero-length
    // file, or one whose size cannot be read, falls through to removal.
    if (fs::file_size(path, ec) > 0 && !ec) return true;
    fs::remove(path, ec);
    return false;
}

// The ffmpeg line as words. Paths are percent-encoded; the front decodes
// them, so no file name reaches a shell or splits into words.
std::vector<std::string> grabArgs(const std::string& ffmpeg, bool slowSeek, int seek, const std::string& inFile,
                                  const FFmpegTxcode& txc, bool deinterlace, const std::string& outPath,
                                  const std::string& outFileName) {
    std::vector<std::string> a = {ffmpeg};
    const std::string input = vx::format("%W", inFile.c_str());
    const std::string at = std::to_string(seek);
    // With -ss after -i ffmpeg decodes up to the seek point, which is slower but exact; with -ss
    // before -i it jumps there in the input.
    if (slowSeek)
        a.insert(a.end(), {"-i", input, "-ss", at});
    else
        a.insert(a.end(), {"-ss", at, "-i", input});
    // No audio, one frame, overwriting any earlier output, scaled to the conversion's width and
    // height.
    a.insert(a.end(), {"-an", "-r", "1", "-vframes", "1", "-y", "-s",
                       vx::format("%dx%d", txc.vwidth, txc.vheight)});
    if (deinterlace) a.push_back("-deinterlace");
    a.insert(a.end(), {"-aspect", vx::format("%g", txc.aspectRatio), "-vcodec", "mjpeg",
                       vx::format("%W/%W.jpg", outPath.c_str(), outFileName.c_str())});
    return a;
}

}  // namespace

int thumbnailSeekTime(std::uint32_t duration, unsigned random) {
    if (duration < 60) return 0;
    // Two modulos keep the offset in 0..9: a 300 s video with random 12345 gives 12345 % 300 = 45
    // and 45 % 10 = 5, so the seek is 15.
    const int within = static_cast<int>((random % duration) % 10);
    return (duration < 600 ? 10 : 180) + within;
}

int grabVideoThumbnail(const FFmpegInfo& info, const FFmpegTxcode& txc, const std::string& inFile,
                       const std::string& outPath, const std::string& outFileName, bool silent) {
    std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
    const int seek = thumbnailSeekTime(info.duration, static_cast<unsigned>(random()));

    const std::string frame = outPath + "/" + outFileName + ".jpg";
    const std::string thumb = outPath + "/" + outFileName + "_tn.jpg";
    std::error_code ec;
    // Earlier outputs go first, so havePicture judges this run only and no stale thumbnail
    // outlives a failed grab.
    fs::remove(frame, ec);
    fs::remove(thumb, ec);

    const std::string ffmpeg = txToolPath("ffmpeg");
    // Without an ffmpeg path nothing is run and no folder is made.
    if (ffmpeg.empty()) return 0;
    vxMkdirs(outPath);
    const bool deinterlace = (info.mediaCap & 0x100) != 0;
    for (bool slowSeek : {false, true}) {
        TxRun run;
        run.argv = grabArgs(ffmpeg, slowSeek, seek, inFile, txc, deinterlace, outPath, outFileName);
        run.timeLimitSeconds = 30;
        run.silent = silent;
        if (txEventMask() & kEvtTxCommand) plog(2, "dbffmpeg,%s", txJoinArgs(run.argv).c_str());
        txRunner().run(run, nullptr);
        if (havePicture(frame)) break;
    }
    if (!havePicture(frame)) return 0;

    // A missing pixfit still returns 1, with the frame but no thumbnail.
    const std::string pixfit = txToolPath("pixfit");
    if (!pixfit.empty()) {
        TxRun run;
        run.argv = {pixfit, vx::format("%W/%W.jpg", outPath.c_str(), outFileName.c_str()),
                    vx::format("%W/%W_tn.jpg", outPath.c_str(), outFileName.c_str()),
                    vx::format("%ux%u", txCfgNumber("video.thumbnailWidth", 204),
                               txCfgNumber("video.thumbnailHeight", 153))};
        run.timeLimitSeconds = 30;
        run.silent = silent;
        txRunner().run(run, nullptr);
    }
    return 1;
}
