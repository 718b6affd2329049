/*
 * Makes the indexer's pictures of photos and videos. Photos go through pixfit, which is asked
 * first through askPixfit and otherwise run once with a time limit. It writes a thumbnail and a
 * large picture, whose box largePictureBox derives from the photo's size and the configured frame.
 * Videos go through the frame grab in doffmpeg, and the grabbed thumbnail is then renamed to the
 * caller's path. Each maker removes old outputs first and reports success by whether its file
 * exists afterwards; installThumbnailMakers passes both makers to the indexer as seams.
 */
#include "thumbnails.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "convert.h"
#include "ffmpeg_info.h"
#include "index_seams.h"
#include "index_tools.h"
#include "log.h"
#include "trace_bits.h"
#include "tx_config.h"
#include "tx_runner.h"
#include "vxpkt.h"

namespace fs = std::filesystem;

namespace {

// The rate the grab size is computed for: the frame keeps the source height.
constexpr int kGrabKbps = 1500;
// Time limit for a pixfit run of its own.
constexpr unsigned kPixfitSeconds = 60;

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Elapsed time for the timing field of the gen log lines.
int64_t microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PictureBox largePictureBox(const std::string& size, unsigned frameWidth, unsigned frameHeight) {
    // "W x H": numbers separated by blanks and an "x".
    const char* p = size.c_str();
    char* end = nullptr;
    unsigned long w = std::strtoul(p, &end, 10);
    while (*end == ' ' || *end == 'x') ++end;
    unsigned long h = end != p ? std::strtoul(end, nullptr, 10) : 0;
    // A missing or implausible size falls back to the frame box.
    if (w == 0 || h == 0 || w > 0xFFFFFF || h > 0xFFFFFF) return {frameWidth, frameHeight};
    // Landscape keeps the frame's width: "1600 x 1200" in a 1000 x 750 frame gives r 1.333 and
    // {1000, 750}. A photo narrower than the frame, such as "800 x 600", keeps {800, 600}.
    if (w > h) {
        if (frameWidth > w) return {static_cast<unsigned>(w), static_cast<unsigned>(h)};
        double r = static_cast<double>(w) / static_cast<double>(h);
        return {frameWidth, static_cast<unsigned>(frameWidth / r)};
    }
    // Square and portrait photos keep the frame's height: "600 x 800" in a 750-high frame gives
    // {562, 750}.
    if (frameHeight > h) return {static_cast<unsigned>(w), static_cast<unsigned>(h)};
    double r = static_cast<double>(h) / static_cast<double>(w);
    return {static_cast<unsigned>(frameHeight / r), frameHeight};
}

int genImageTn(const std::string& photo, const std::string& size, const std::string& thumb,
               const std::string& large) {
    auto start = std::chrono::steady_clock::now();
    PictureBox box = largePictureBox(size, txCfgNumber("image.frameWidth", 1000), txCfgNumber("image.frameHeight", 750));
    // Old outputs are removed first, so the existence checks below reflect only this run.
    removeQuietly(thumb);
    removeQuietly(large);
    std::string pixfit = txToolPath("pixfit");
    if (pixfit.empty()) return 0;
    std::vector<std::string> words = {
        vx::format("%W", photo.c_str()), vx::format("%W", thumb.c_str()),
        vx::format("%ux%u", txCfgNumber("image.thumbnailWidth", 210), txCfgNumber("image.thumbnailHeight", 210)),
        vx::format("%W", large.c_str()), vx::format("%ux%u", box.width, box.height)};
    if (txEventMask() & kEvtTxCommand) plog(2, "dbimg,%s %s", pixfit.c_str(), txJoinArgs(words).c_str());
    if (!askPixfit(pixfit, words)) {  // no co-process answer: one run of its own
        TxRun run;
        run.argv = words;
        run.argv.insert(run.argv.begin(), pixfit);
        run.timeLimitSeconds = kPixfitSeconds;
        run.silent = true;
        txRunner().run(run, nullptr);
    }
    // Success is judged by the large picture alone; the thumbnail is not checked.
    int made = isFile(large) ? 1 : 0;
    if (txEventMask()) plog(2, "gen,tn,%s,%Ld,%d", photo.c_str(), microsSince(start), made);
    return made;
}

int genVideoTn(const std::string& video, const FFmpegInfo& info, const std::string& thumb, const std::string& frame) {
    auto start = std::chrono::steady_clock::now();
    // The grab writes "<folder>/<name>.jpg" and "<folder>/<name>_tn.jpg".
    fs::path framePath(frame);
    // "/t/x1.jpg" gives folder "/t" and name "x1", so the grab's thumbnail is "/t/x1_tn.jpg".
    std::string folder = framePath.parent_path().string(), name = framePath.stem().string();
    std::string grabbedThumb = folder + "/" + name + "_tn.jpg";
    removeQuietly(thumb);
    bool silent = (txDebugLevel() & kDbgTxVerbose) == 0;
    if (doffmpeg(info, 0, video, folder, name, kGrabKbps, kWholeDuration, 0, silent) != 1) {
        plog(1, "e,txc,tp,%s", video.c_str());
        return 0;
    }
    // When the caller's name differs, the grabbed thumbnail is moved onto it. A failed rename
    // shows up as a missing thumbnail in the check below.
    if (grabbedThumb != thumb && isFile(grabbedThumb)) {
        std::error_code ec;
        fs::rename(grabbedThumb, thumb, ec);
    }
    int made = isFile(thumb) ? 1 : 0;
    if (txEventMask()) plog(2, "gen,vtn,%s,%Ld,%d", video.c_str(), microsSince(start), made);
    return made;
}

void installThumbnailMakers() {
    IndexSeams seams;
    seams.photoThumbnails = [](const std::string& src, const std::string& size, const std::string& thumb,
                               const std::string& large) { return genImageTn(src, size, thumb, large) == 1; };
    seams.videoThumbnails = [](const std::string& src, const FFmpegInfo& info, const std::string& thumb,
                               const std::string& frame) { return genVideoTn(src, info, thumb, frame) == 1; };
    setIndexSeams(seams);
}
