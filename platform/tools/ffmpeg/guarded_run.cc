/*
 * Starts programs through a second copy of this executable. throughGuard prepends /proc/self/exe
 * and passes the current pid in kParentEnv. execIfGuardedChild, run at the start of that copy,
 * arms the death signal and execs the real program.
 */
#include "guarded_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace fffront {

namespace {

std::vector<std::string> throughGuard(const std::vector<std::string>& argv, os::RunOptions& opts) {
    std::vector<std::string> out;
    out.reserve(argv.size() + 1);
    out.push_back("/proc/self/exe");
    out.insert(out.end(), argv.begin(), argv.end());
    // opts is the caller's copy, so the extra variable reaches only this child.
    opts.env.push_back(std::string(kParentEnv) + "=" + std::to_string(::getpid()));
    return out;
}

}  // namespace

int execIfGuardedChild(int argc, char** argv) {
    const char* parent = std::getenv(kParentEnv);
    if (!parent) return -1;
    const pid_t expected = static_cast<pid_t>(std::atol(parent));
    ::unsetenv(kParentEnv);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The front may have died before the signal was armed.
    if (::getppid() != expected || argc < 2) return 255;
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "ffmpeg: cannot run %s\n", argv[1]);
    return 255;
}

os::Process startGuarded(const std::vector<std::string>& argv, os::RunOptions opts,
                         std::string* error) {
    auto full = throughGuard(argv, opts);
    return os::Process::start(full, opts, error);
}

os::ProcessResult runGuarded(const std::vector<std::string>& argv, os::RunOptions opts) {
    auto full = throughGuard(argv, opts);
    return os::runProcess(full, opts);
}

}  // namespace fffront
