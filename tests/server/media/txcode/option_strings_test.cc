// Every option string the decisions make is one the ffmpeg front accepts:
// each distinct string, for sources of several sizes, rates and containers,
// is run through the front on a 2-second clip and must produce its output.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "av_profile.h"
#include "media_tx.h"
#include "percent.h"
#include "tx_test_env.h"

namespace {

using testmedia::Scratch;
using namespace txtest;

// extraCap lets a source be treated as interlaced (0x100) through the capability word, on top of
// what the probe reports.
struct Source {
    const char* name;
    std::vector<std::string> make;  // /usr/bin/ffmpeg arguments before the output
    std::uint32_t extraCap;         // OR-ed into the probed MediaCap (interlace bits)
};

// Two-second test pattern and 440 Hz tone, encoded with x264 ultrafast yuv420p and a GOP of 25
// plus AAC. The list ends with -f and the container, and the caller appends the output path.
std::vector<std::string> lavfi(const std::string& size, int rate, int sampleRate, int channels,
                               const std::string& format) {
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + std::to_string(rate) + ":duration=2",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(sampleRate) + ":duration=2",
            "-ac", std::to_string(channels), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
            "-g", "25", "-c:a", "aac", "-f", format};
}

// Only the exact strings "-f mp4" and "-f flv" are recognised. Anything else, including an empty
// string, gives .ts.
const char* extensionOf(const std::string& containerPar) {
    if (containerPar == "-f mp4") return ".mp4";
    if (containerPar == "-f flv") return ".flv";
    return ".ts";
}

// Splits on runs of whitespace, so the double spaces in option strings ("-y  -acodec") yield no
// empty arguments.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct Job {
    std::string source;    // path
    std::string options;   // getFFMpegParams output
    std::string container; // the caller's container options
    std::string what;      // for messages
};

TEST(OptionStrings, EveryDecisionRunsThroughTheFront) {
    Scratch dir("txoptions");
    useBuildTools(dir.dir());
    const Source sources[] = {
        {"hd.mp4", lavfi("1280x720", 25, 44100, 2, "mp4"), 0},
        {"sd 96k.ts", lavfi("640x480", 30, 96000, 2, "mpegts"), 0},
        {"small mono.mp4", lavfi("320x240", 15, 16000, 1, "mp4"), 0},
        {"interlaced 22k.flv", lavfi("480x360", 25, 22050, 1, "flv"), 0x100},
    };

    AVProfileTable table;
    setDefaultAVProf(table, nullptr);
    std::vector<Job> jobs;
    std::set<std::string> seen;
    // Each source is generated and probed, then tried in every container, profile and avTx
    // combination. Combinations where getFFMpegParams reports no conversion are skipped.
    for (const Source& s : sources) {
        const std::string file = dir.path(s.name);
        std::vector<std::string> make = s.make;
        make.push_back(file);
        ASSERT_TRUE(testmedia::make(make)) << s.name;
        const FFmpegInfo info = probeFile(file);
        const MediaInfo media = mediaInfoFromProbe(info);
        const std::uint32_t cap = info.mediaCap | s.extraCap;
        for (int format : {kTxMP4, kTxFLV, kTxMPEGTS}) {
            for (int profile = LOW_PROF; profile <= AUDIO_ONLY_PROF; ++profile) {
                for (int avTx = 0; avTx <= 2; ++avTx) {
                    std::string out;
                    if (!getFFMpegParams(media, cap, format, profile, avTx, nullptr, &out)) continue;
                    // The caller's container options, as ts_ffmpeg made them.
                    MediaTx tx;
                    initMediaTx(tx);
                    txDecision(table, cap, profile, avTx, format, tx);
                    TxParameter par;
                    ts_ffmpeg(table, media, tx, par);
                    // Identical file, options and container combinations collapse to one job, so
                    // each distinct command runs once.
                    const std::string key = file + "|" + out + "|" + par.containerPar;
                    if (!seen.insert(key).second) continue;
                    jobs.push_back({file, out, par.containerPar,
                                    std::string(s.name) + " format " + std::to_string(format) + " profile " +
                                        std::to_string(profile) + " avTx " + std::to_string(avTx)});
                }
            }
        }
    }
    // Guards against the matrix collapsing to a few strings.
    ASSERT_GT(jobs.size(), 40u);

    // Two at a time; each job has its own output file.
    std::atomic<size_t> next{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto worker = [&] {
        // The post-increment hands each index to exactly one thread, so both workers share the job
        // list without a lock.
        for (size_t i; (i = next++) < jobs.size();) {
            const Job& j = jobs[i];
            const std::string out = dir.path("out" + std::to_string(i) + extensionOf(j.container));
            std::vector<std::string> argv = {std::string(BRENLA_BIN_DIR) + "/ffmpeg", "-i",
                                             vx::percentEncode(j.source)};
            for (auto& w : words(j.options)) argv.push_back(w);
            for (auto& w : words(j.container)) argv.push_back(w);
            argv.push_back(vx::percentEncode(out));
            os::RunOptions opts;
            opts.timeLimit = std::chrono::minutes(2);
            auto r = os::runProcess(argv, opts);
            std::error_code ec;
            // A run counts only if the output exists with a nonzero size. The file is removed at
            // once so the scratch directory stays small.
            const bool wrote = std::filesystem::file_size(out, ec) > 0 && !ec;
            std::filesystem::remove(out, ec);
            if (!r.ok() || !wrote) {
                std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back(j.what + ": " + j.options + j.container + "\n" +
                                   r.output.substr(r.output.size() > 1500 ? r.output.size() - 1500 : 0));
            }
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Failures are reported from the main thread after both workers have joined.
    for (const auto& f : failures) ADD_FAILURE() << f;
    std::printf("%zu distinct option strings run through the front\n", jobs.size());
}

}  // namespace
