// How the conversion code runs its programs (ffmpeg, qt-faststart, pixfit):
// behind this small interface, so a test can wrap the real runner and make
// the Nth run fail or watch what was run.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct TxRun {
    std::vector<std::string> argv;  // argv[0] is the program's path
    unsigned timeLimitSeconds = 0;  // 0: none
    bool silent = false;            // no log line for a run that ended normally
    int niceness = 0;               // added to the program's nice value (os::RunOptions)
};

class TxRunner {
public:
    virtual ~TxRunner() = default;
    // Runs the program to its end. `onStart`, when set, gets the child's
    // process id once it runs. Returns the exit code; -1 when it could not
    // start or was killed by a signal; -2 when the time limit killed it.
    virtual int run(const TxRun& run, const std::function<void(pid_t)>& onStart) = 0;
};

// The runner in use: the real one unless a test set another.
TxRunner& txRunner();
// The real runner (no shell; output discarded; each program is killed when
// the thread that runs it ends, so none outlives the server).
TxRunner& realTxRunner();
// For tests: replaces the runner; null puts the real one back. Set it while
// no conversion runs.
void setTxRunner(TxRunner* runner);

// The argument vector as one line for the log.
std::string txJoinArgs(const std::vector<std::string>& argv);
