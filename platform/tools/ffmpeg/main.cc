// ffmpeg: the front the server runs in place of its customised ffmpeg build.
// It speaks that build's options and output and runs Debian's /usr/bin/ffmpeg
// and /usr/bin/ffprobe underneath:
//
//  - a probe (-i and no output) prints the stream description the server
//    parses (probe_report.h), made from ffprobe's JSON, and exits 1 as
//    ffmpeg does after a probe;
//  - an encode gets its options translated (command_plan.cc holds the whole
//    mapping) and then either becomes /usr/bin/ffmpeg (exec), or, when the
//    front has work beside it (-smstats, -movstats_file, -flvstats_file,
//    -flvkeyseek), runs it as a child and watches it (watch.h).
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "command_plan.h"
#include "guarded_run.h"
#include "probe_report.h"
#include "watch.h"

namespace {

using namespace fffront;

int probe(const Plan& plan) {
    std::string report;
    for (size_t i = 0; i < plan.inputs.size(); ++i) {
        const Input& in = plan.inputs[i];
        std::vector<std::string> argv = {kFfprobeProgram, "-v", "quiet", "-print_format", "json",
                                         "-show_error", "-show_streams", "-show_format"};
        if (!in.format.empty()) argv.insert(argv.end(), {"-f", in.format});
        argv.insert(argv.end(), {"-i", in.path});
        os::RunOptions opts;
        opts.output = os::Output::kCapture;
        opts.mergeStderr = false;  // JSON only
        os::ProcessResult r = runGuarded(argv, opts);
        if (!r.started) {
            report += "Error reading input: cannot run " + std::string(kFfprobeProgram) + ": " +
                      r.error + "\n";
            continue;
        }
        appendProbeReport(r.output, static_cast<int>(i), in.path, &report);
    }
    report += "At least one output file must be specified\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
}

// A hardware H.264 encoder counts only when it encodes a frame here.
bool hardwareH264Works() {
    if (::access(kHardwareDevice, R_OK | W_OK) != 0) return false;
    os::RunOptions opts;
    opts.output = os::Output::kDiscard;
    opts.timeLimit = std::chrono::seconds(10);
    auto r = runGuarded({kFfmpegProgram, "-v", "error", "-nostdin", "-vaapi_device", kHardwareDevice,
                         "-f", "lavfi", "-i", "color=size=64x64:duration=0.04", "-vf",
                         "format=nv12,hwupload", "-c:v", "h264_vaapi", "-f", "null", "-"},
                        opts);
    return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc = execIfGuardedChild(argc, argv); rc >= 0) return rc;

    Environment env;
    env.hardwareH264 = hardwareH264Works;
    Plan plan = planCommand(std::vector<std::string>(argv + 1, argv + argc), env);
    for (const auto& n : plan.notes) std::fprintf(stderr, "ffmpeg: %s\n", n.c_str());

    if (plan.isProbe()) return probe(plan);
    if (plan.needsWatch()) return runWatched(plan);

    // Nothing to do beside it: become ffmpeg, so signals, exit codes and
    // standard streams are its own.
    std::vector<char*> args;
    args.push_back(const_cast<char*>(kFfmpegProgram));
    for (auto& a : plan.args) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(kFfmpegProgram, args.data());
    std::perror("ffmpeg: " "/usr/bin/ffmpeg");
    return 1;
}
