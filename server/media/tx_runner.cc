/*
 * Runs conversion programs through a replaceable TxRunner. txRunner returns the runner set by
 * setTxRunner, or the process-based one when none is set.
 */
#include "tx_runner.h"

#include <atomic>

#include "log.h"
#include "process.h"

namespace {

class RealRunner : public TxRunner {
public:
    int run(const TxRun& r, const std::function<void(pid_t)>& onStart) override {
        os::RunOptions opts;
        opts.output = os::Output::kDiscard;
        opts.dieWithParent = true;  // a killed server leaves no conversion running
        opts.niceness = r.niceness;
        std::string error;
        os::Process child = os::Process::start(r.argv, opts, &error);
        // A start failure is logged with its error text and reported as -1.
        if (!child.running()) {
            plog(1, "e,sys,start,%s,%s", txJoinArgs(r.argv).c_str(), error.c_str());
            return -1;
        }
        if (onStart) onStart(child.pid());
        os::ProcessResult result;
        // When the wait ends without the child finishing, the child is killed and the run counts
        // as -2.
        if (!child.wait(std::chrono::seconds(r.timeLimitSeconds), nullptr, &result)) {
            child.kill();
            plog(1, "e,sys,run,-2,%s", txJoinArgs(r.argv).c_str());
            return -2;
        }
        const int code = result.exitCode;
        // A negative exit code stands for a signal and is always logged. A normal end is logged
        // only when the run is not silent.
        if (code < 0)
            plog(1, "e,sys,run,%d,signal %d,%s", code, result.signal, txJoinArgs(r.argv).c_str());
        else if (!r.silent)
            plog(3, "sys,run,%d,%s", code, txJoinArgs(r.argv).c_str());
        return code;
    }
};

RealRunner gReal;
// Atomic, so conversion threads see a runner swapped in by a test as a whole pointer. Null means
// the real runner.
std::atomic<TxRunner*> gRunner{nullptr};

}  // namespace

TxRunner& realTxRunner() { return gReal; }

TxRunner& txRunner() {
    TxRunner* r = gRunner.load();
    return r ? *r : gReal;
}

void setTxRunner(TxRunner* runner) { gRunner.store(runner); }

std::string txJoinArgs(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}
