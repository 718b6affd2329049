/*
 * Finds leftover server processes through os::processesRunning, filtered by program, this user's
 * uid and working folder, and ends them in two rounds. Each first gets SIGTERM, then the code
 * polls every 50 ms until all are gone or grace runs out. Those still there get SIGKILL, followed
 * by a second poll of up to five seconds. False comes only when a signal cannot be sent or a
 * process outlasts both rounds.
 */
#include "stale_server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logger.h"
#include "process_watch.h"

namespace ctl {

namespace {

bool allGone(const std::vector<pid_t>& pids) {
    for (pid_t p : pids)
        if (!os::processGone(p)) return false;
    return true;
}

void waitGone(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Returns at the deadline even if some processes remain; callers check with processGone or
    // allGone afterwards.
    while (!allGone(pids) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

bool KillStaleServer(const std::string& program, const std::string& workDir, CLogger* log,
                     std::chrono::milliseconds grace) {
    if (program.empty()) return true;
    std::vector<pid_t> pids = os::processesRunning(program, ::getuid(), workDir);
    if (pids.empty()) return true;
    for (pid_t p : pids) {
        if (log) log->LogOperation("A server from an earlier run is still there (pid %d): ending it", int(p));
        // ESRCH means the process ended between listing and signalling, which counts as success.
        if (::kill(p, SIGTERM) != 0 && errno != ESRCH) {
            if (log) log->LogError("cannot end pid %d: %s", int(p), std::strerror(errno));
            return false;
        }
    }
    waitGone(pids, grace);
    for (pid_t p : pids) {
        if (os::processGone(p)) continue;
        // With the default grace of 3000 ms, a process still there after three seconds is killed.
        if (log) log->LogOperation("pid %d did not end within %lld ms: killed", int(p), (long long)grace.count());
        if (::kill(p, SIGKILL) != 0 && errno != ESRCH) {
            if (log) log->LogError("cannot kill pid %d: %s", int(p), std::strerror(errno));
            return false;
        }
    }
    // SIGKILL cannot be caught, but ending still takes time; five seconds is allowed before this
    // reports failure.
    waitGone(pids, std::chrono::seconds(5));
    if (!allGone(pids)) {
        if (log) log->LogError("a server from an earlier run would not end");
        return false;
    }
    return true;
}

}  // namespace ctl
