/*
 * Runs stream encodes through a replaceable StreamRunner. The real runner starts the encoder
 * either alone or piped into the segmenter, and passes the process id or group to onStart. It then
 * waits and returns 0 for a clean exit, 1 for a bad exit, or -1 when the start fails. The current
 * runner sits in an atomic pointer, so a test can swap it while other threads call streamRunner().
 */
#include "stream_runner.h"

#include <atomic>

#include "log.h"
#include "process.h"
#include "tx_runner.h"

namespace {

class RealStreamRunner : public StreamRunner {
public:
    int run(const StreamPipe& pipe, const std::function<void(pid_t)>& onStart) override {
        os::RunOptions opts;
        opts.output = os::Output::kDiscard;
        std::string error;
        if (pipe.segmenter.empty()) {
            // One program in a group of its own: its pid names the group.
            os::Process p = os::Process::start(pipe.encoder, opts, &error);
            if (!p.running()) {
                plog(1, "e,gents,start,%s", error.c_str());
                return -1;
            }
            if (onStart) onStart(p.pid());
            os::ProcessResult r;
            p.wait(std::chrono::milliseconds(0), nullptr, &r);
            return r.exitCode == 0 ? 0 : 1;
        }
        os::Pipeline p = os::Pipeline::start(pipe.encoder, pipe.segmenter, opts, &error);
        if (!p.running()) {
            plog(1, "e,gents,start,%s", error.c_str());
            return -1;
        }
        if (onStart) onStart(p.group());
        int encoder = -1, segmenter = -1;
        p.wait(&encoder, &segmenter);
        // Both programs must exit with 0; any other code from either one gives 1.
        return encoder == 0 && segmenter == 0 ? 0 : 1;
    }
};

RealStreamRunner realRunner;
std::atomic<StreamRunner*> current{&realRunner};

}  // namespace

StreamRunner& streamRunner() { return *current.load(); }

// A null argument restores the real runner, so streamRunner() never dereferences null.
void setStreamRunner(StreamRunner* runner) { current.store(runner ? runner : &realRunner); }

std::string joinPipe(const StreamPipe& pipe) {
    std::string line = txJoinArgs(pipe.encoder);
    return pipe.segmenter.empty() ? line : line + " | " + txJoinArgs(pipe.segmenter);
}
