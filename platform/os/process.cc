/*
 * Starts child programs and waits for them. Process::start runs one program through posix_spawn,
 * or through forkChild on Linux when the parent-death signal or a niceness change is asked for.
 * Either way it wires standard input, output and error from RunOptions and puts the child in its
 * own process group. wait reads captured output until the pipe closes, then reaps within the time
 * limit, and kill signals the whole group. Pipeline joins two programs by a pipe in one group, and
 * runProcess ties start, wait and kill into one call.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// Holds the posix_spawn file actions and attributes for one start and destroys both on every
// return path.
struct SpawnAttrs {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnAttrs() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttrs() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

#ifdef __linux__
// What a child started by fork gets as its standard streams:
// descriptors the parent opened (-1: keep ours), stderr possibly onto stdout.
struct ChildStdio {
    // -1 leaves the child's own descriptor; errToOut takes precedence over err.
    int in = -1, out = -1, err = -1;
    bool errToOut = false;
};

// posix_spawn can neither arm the parent-death signal nor lower the
// child's priority, so this start forks and takes the same steps itself.
// Between fork and exec the child makes only system calls; an exec that
// fails reports its errno through a close-on-exec pipe, as posix_spawn
// would. Returns the pid, or -1.
pid_t forkChild(char* const* args, char* const* env, const ChildStdio& io, const char* workDir, const RunOptions& opts,
                std::string* error) {
    // Carries the child's errno when set-up or exec fails. Both ends are close-on-exec, so a
    // successful exec closes the write end and the parent's read sees end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // Read before the fork, so the child can compare it with getppid once the death signal is
    // armed.
    const pid_t parent = ::getpid();
    // Decided before forking: a name without a slash is looked up in PATH by execvpe, as
    // posix_spawnp would.
    const bool searchPath = std::strchr(args[0], '/') == nullptr;
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        if (opts.dieWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
        }
        // Best effort: a priority we may not take leaves ours.
        if (opts.niceness != 0) ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + opts.niceness);
        int err = 0;
        if (io.in >= 0 && ::dup2(io.in, 0) < 0) err = errno;
        if (!err && io.out >= 0 && ::dup2(io.out, 1) < 0) err = errno;
        // Stderr is copied from the new stdout, so with errToOut it follows wherever io.out sent
        // it.
        if (!err && io.errToOut && ::dup2(1, 2) < 0) err = errno;
        if (!err && !io.errToOut && io.err >= 0 && ::dup2(io.err, 2) < 0) err = errno;
        if (!err && workDir && ::chdir(workDir) != 0) err = errno;
        if (!err) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            // Every signal returns to its default handling and none stays blocked, as the spawn
            // path sets through POSIX_SPAWN_SETSIGDEF and SETSIGMASK; the failures of sigaction
            // for signals that cannot be changed are ignored.
            for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (searchPath)
                ::execvpe(args[0], args, env);
            else
                ::execve(args[0], args, env);
            err = errno;
        }
        // Reached only when a step or the exec failed; the parent reads this errno and reports the
        // start as failed.
        [[maybe_unused]] ssize_t w = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole int means the child failed before or at exec and exits with 127; it is reaped here
    // so it leaves no zombie. End of file (n is 0) means the exec succeeded.
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (error) *error = std::string(args[0]) + ": " + std::strerror(childErr);
        return -1;
    }
    return pid;
}
#endif

}  // namespace

// The source is left with -1 everywhere, so its destructor neither kills nor closes anything.
Process::Process(Process&& o) noexcept : pid_(o.pid_), outFd_(o.outFd_), inFd_(o.inFd_) {
    o.pid_ = -1;
    o.outFd_ = -1;
    o.inFd_ = -1;
}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // Whatever child and descriptors this object held are ended before it takes over the
        // other's.
        kill();
        closeOut();
        closeInput();
        pid_ = o.pid_;
        outFd_ = o.outFd_;
        inFd_ = o.inFd_;
        o.pid_ = -1;
        o.outFd_ = -1;
        o.inFd_ = -1;
    }
    return *this;
}

Process::~Process() {
    // Destruction always kills and reaps a child still running, discarding its status; a caller
    // that needs the result must wait first.
    closeInput();
    kill();
    closeOut();
}

void Process::closeOut() {
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
}

void Process::closeInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
}

Process Process::start(const std::vector<std::string>& argv, const RunOptions& opts,
                       std::string* error) {
    Process p;
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "empty command";
        return p;
    }
#ifdef __linux__
    // Only the fork path can arm the parent-death signal or change the niceness; off Linux those
    // options have no effect and posix_spawn is used.
    if (opts.dieWithParent || opts.niceness != 0) return startForked(argv, opts, error);
#endif
    SpawnAttrs sa;
    int pipeFds[2] = {-1, -1};
    int inFds[2] = {-1, -1};
    const char* devnull = "/dev/null";
    if (opts.inputPipe) {
        if (::pipe2(inFds, O_CLOEXEC) != 0) {
            if (error) *error = std::string("pipe: ") + std::strerror(errno);
            return p;
        }
        // The read end becomes the child's stdin through dup2; the parent closes its own copy of
        // that end after spawning and keeps the write end as inFd_.
        posix_spawn_file_actions_adddup2(&sa.actions, inFds[0], 0);
    } else {
        const char* in = opts.inputFile.empty() ? devnull : opts.inputFile.c_str();
        // Without an input pipe, stdin is the input file or /dev/null, never the parent's own
        // stdin.
        posix_spawn_file_actions_addopen(&sa.actions, 0, in, O_RDONLY, 0);
    }
    switch (opts.output) {
        case Output::kInherit:
            break;
        case Output::kDiscard:
            posix_spawn_file_actions_addopen(&sa.actions, 1, devnull, O_WRONLY, 0);
            break;
        case Output::kToFile:
            posix_spawn_file_actions_addopen(&sa.actions, 1, opts.outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case Output::kCapture:
            if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
                if (error) *error = std::string("pipe: ") + std::strerror(errno);
                for (int fd : inFds)
                    if (fd >= 0) ::close(fd);
                return p;
            }
            // Only the write end reaches the child, as stdout; the read end, close-on-exec, stays
            // with the parent as outFd_.
            posix_spawn_file_actions_adddup2(&sa.actions, pipeFds[1], 1);
            break;
    }
    // Stderr is redirected only when stdout is, either merged onto it or sent to /dev/null; with
    // kInherit both stay the parent's.
    if (opts.output != Output::kInherit) {
        if (opts.mergeStderr)
            posix_spawn_file_actions_adddup2(&sa.actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&sa.actions, 2, devnull, O_WRONLY, 0);
    }
    if (!opts.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&sa.actions, opts.workDir.c_str());
    // Its own process group, so a time-out can end the grandchildren too; and
    // default signal handling, whatever the server set for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setpgroup(&sa.attr, 0);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                           POSIX_SPAWN_SETSIGMASK);

    // The argument and environment pointers point into argv and envStore, which outlive the spawn
    // call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    // Entries from opts.env are appended after a copy of the inherited environment; with none,
    // environ is passed unchanged.
    if (!opts.env.empty()) {
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        for (const auto& e : opts.env) envStore.push_back(e);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char** env = opts.env.empty() ? environ : envp.data();
    pid_t pid = -1;
    // A name without a slash is searched in PATH by posix_spawnp; one with a slash is used as
    // given.
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), env)
                 : posix_spawn(&pid, args[0], &sa.actions, &sa.attr, args.data(), env);
    // The parent's copies of the child's ends are closed whatever the outcome, so outFd_ reaches
    // end of file only once the child and every process that inherited its stdout close it.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (inFds[0] >= 0) ::close(inFds[0]);
    // posix_spawn returns its error number rather than setting errno.
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        if (inFds[1] >= 0) ::close(inFds[1]);
        if (error) *error = argv[0] + ": " + std::strerror(rc);
        return p;
    }
    p.pid_ = pid;
    p.outFd_ = pipeFds[0];
    p.inFd_ = inFds[1];
    return p;
}

#ifdef __linux__
Process Process::startForked(const std::vector<std::string>& argv, const RunOptions& opts, std::string* error) {
    Process p;
    ChildStdio io;
    std::vector<int> parentSide;  // closed once the child has its copies
    // Each error path closes what was opened so far and returns a Process with no child; errno
    // still holds the failing call's error when the message is built.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        for (int fd : parentSide) ::close(fd);
        return Process();
    };
    auto openFd = [&](const char* path, int flags) {
        // O_CLOEXEC keeps these out of the executed program; the child gets them only as dup2
        // copies in forkChild, which do not carry the flag.
        int fd = ::open(path, flags | O_CLOEXEC, 0644);
        if (fd >= 0) parentSide.push_back(fd);
        return fd;
    };
    const char* devnull = "/dev/null";
    int inFds[2] = {-1, -1}, outFds[2] = {-1, -1};
    if (opts.inputPipe) {
        if (::pipe2(inFds, O_CLOEXEC) != 0) return fail("pipe");
        parentSide.push_back(inFds[0]);
        io.in = inFds[0];
    } else if ((io.in = openFd(opts.inputFile.empty() ? devnull : opts.inputFile.c_str(), O_RDONLY)) < 0) {
        return fail("open input");
    }
    switch (opts.output) {
        case Output::kInherit:
            break;
        case Output::kDiscard:
            if ((io.out = openFd(devnull, O_WRONLY)) < 0) return fail("open /dev/null");
            break;
        case Output::kToFile:
            if ((io.out = openFd(opts.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC)) < 0) return fail("open output");
            break;
        case Output::kCapture:
            if (::pipe2(outFds, O_CLOEXEC) != 0) return fail("pipe");
            parentSide.push_back(outFds[1]);
            io.out = outFds[1];
            break;
    }
    if (opts.output != Output::kInherit) {
        if (opts.mergeStderr)
            io.errToOut = true;
        else if ((io.err = openFd(devnull, O_WRONLY)) < 0)
            return fail("open /dev/null");
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    // The environment is copied even when opts.env is empty; the list then matches environ.
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& e : opts.env) envStore.push_back(e);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid =
        forkChild(args.data(), envp.data(), io, opts.workDir.empty() ? nullptr : opts.workDir.c_str(), opts, error);
    // The child holds its own copies from the fork, so the parent keeps only the pipes' other
    // ends.
    for (int fd : parentSide) ::close(fd);
    if (pid < 0) {
        for (int fd : {inFds[1], outFds[0]})
            if (fd >= 0) ::close(fd);
        return p;
    }
    p.pid_ = pid;
    p.outFd_ = outFds[0];
    p.inFd_ = inFds[1];
    return p;
}
#endif

// waitpid, without WNOHANG, blocks; with it, it returns 0 while the child runs, reported as false.
// Any other result, an error included, clears pid_, so a child is never reaped twice. result is
// filled only on a normal exit (exitCode) or a signal death (exitCode -1 and signal).
bool Process::reap(bool block, ProcessResult* result) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (result) {
        if (r == pid_ && WIFEXITED(status)) {
            result->exitCode = WEXITSTATUS(status);
        } else if (r == pid_ && WIFSIGNALED(status)) {
            result->exitCode = -1;
            result->signal = WTERMSIG(status);
        }
    }
    pid_ = -1;
    return true;
}

bool Process::wait(std::chrono::milliseconds limit, std::string* output, ProcessResult* result) {
    // No child (never started, already reaped or killed) counts as finished.
    if (pid_ <= 0) return true;
    const auto deadline = Clock::now() + limit;
    auto remainingMs = [&]() -> int {
        // A zero limit means no limit: -1 makes poll wait forever.
        if (limit.count() == 0) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With 250 ms left it returns 250; at or past the deadline it returns 0, which the callers
        // treat as timed out.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };
    // Read the pipe until the child closes it, then reap.
    char buf[16384];
    while (outFd_ >= 0) {
        pollfd pfd{outFd_, POLLIN, 0};
        int timeout = remainingMs();
        // A time-out leaves the child running and the pipe open, so a later wait or kill can take
        // it up.
        if (limit.count() != 0 && timeout == 0) return false;
        int n = ::poll(&pfd, 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return false;
        ssize_t got = ::read(outFd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // End of file or a read error closes the pipe and moves on to reaping.
        if (got <= 0) {
            closeOut();
            break;
        }
        if (output) output->append(buf, got);
    }
    if (limit.count() == 0) return reap(true, result);
    // No pipe to wait on: wait on a process descriptor, which becomes
    // readable at the exit (a short tool run is noticed at once, not after
    // a sleep). Kernels without one fall back to a short, growing sleep.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        // The first reap does not block, so a child already gone is taken before any poll;
        // whatever poll returns, the loop asks reap again.
        while (!reap(false, result)) {
            int timeout = remainingMs();
            if (timeout == 0) {
                ::close(pidfd);
                return false;
            }
            pollfd pfd{pidfd, POLLIN, 0};
            ::poll(&pfd, 1, timeout);
        }
        ::close(pidfd);
        return true;
    }
    auto nap = std::chrono::milliseconds(1);
    while (!reap(false, result)) {
        if (remainingMs() == 0) return false;
        // Naps grow 1, 2, 4 ms and so on up to 50 ms and never run past the deadline: with 3 ms
        // left and a nap of 8, it sleeps 3.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            nap, std::chrono::milliseconds(std::max(1, remainingMs()))));
        nap = std::min(nap * 2, std::chrono::milliseconds(50));
    }
    return true;
}

void Process::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true, nullptr);
}

namespace {

// Spawns argv with fd `in` as standard input and `out` as standard output
// (-1: as opts.output says), in process group `group` (0: a new one).
pid_t spawnStage(const std::vector<std::string>& argv, int in, int out, pid_t group, const RunOptions& opts,
                 std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "empty command";
        return -1;
    }
    SpawnAttrs sa;
    const char* devnull = "/dev/null";
    // Only kToFile keeps output: every other setting sends unwired stdout and the stderr of both
    // stages to /dev/null.
    const char* sink = opts.output == Output::kToFile ? opts.outputFile.c_str() : devnull;
    // O_APPEND lets both stages write the same file without overwriting each other;
    // Pipeline::start empties it first.
    int sinkFlags = opts.output == Output::kToFile ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY;
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&sa.actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&sa.actions, 0, devnull, O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&sa.actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&sa.actions, 1, sink, sinkFlags, 0644);
    posix_spawn_file_actions_addopen(&sa.actions, 2, sink, sinkFlags, 0644);
    if (!opts.workDir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, opts.workDir.c_str());
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    // group 0 makes the stage lead a new group; the second stage joins the first one's.
    posix_spawnattr_setpgroup(&sa.attr, group);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ)
                 : posix_spawn(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ);
    if (rc != 0) {
        if (error) *error = argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Only a normal exit yields its code; a signal death or a failed waitpid gives -1.
int reapStage(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Pipeline::Pipeline(Pipeline&& o) noexcept : group_(o.group_), pids_{o.pids_[0], o.pids_[1]} {
    o.group_ = -1;
    o.pids_[0] = o.pids_[1] = -1;
}

Pipeline& Pipeline::operator=(Pipeline&& o) noexcept {
    if (this != &o) {
        kill();
        group_ = o.group_;
        pids_[0] = o.pids_[0];
        pids_[1] = o.pids_[1];
        o.group_ = -1;
        o.pids_[0] = o.pids_[1] = -1;
    }
    return *this;
}

Pipeline::~Pipeline() { kill(); }

Pipeline Pipeline::start(const std::vector<std::string>& first, const std::vector<std::string>& second,
                         const RunOptions& opts, std::string* error) {
    Pipeline p;
    // Both programs append to the output file: it starts empty, as a
    // single program's does.
    if (opts.output == Output::kToFile) {
        int fd = ::open(opts.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return p;
    }
    // The first stage writes into the pipe and leads a new group; the second reads from it and
    // joins that group, whose id is a.
    pid_t a = spawnStage(first, -1, fds[1], 0, opts, error);
    pid_t b = a > 0 ? spawnStage(second, fds[0], -1, a, opts, error) : -1;
    ::close(fds[0]);
    ::close(fds[1]);
    // The parent has closed both pipe ends, so the reader sees end of file once the writer exits.
    // If only the first stage started, its group is killed and reaped so no stage is left behind,
    // and error holds the second's failure.
    if (a > 0 && b < 0) {
        ::kill(-a, SIGKILL);
        reapStage(a);
        return p;
    }
    if (a < 0) return p;
    p.group_ = a;
    p.pids_[0] = a;
    p.pids_[1] = b;
    return p;
}

void Pipeline::wait(int* firstExit, int* secondExit) {
    int codes[2] = {-1, -1};
    // Each stage is reaped in turn, blocking; a signal death or failed wait gives -1, and the pid
    // is cleared so a second wait does nothing.
    for (int k = 0; k < 2; ++k)
        if (pids_[k] > 0) codes[k] = reapStage(pids_[k]), pids_[k] = -1;
    group_ = -1;
    if (firstExit) *firstExit = codes[0];
    if (secondExit) *secondExit = codes[1];
}

void Pipeline::signal(int sig) const {
    if (group_ > 0) ::kill(-group_, sig);
}

void Pipeline::kill() {
    if (group_ <= 0) return;
    ::kill(-group_, SIGKILL);
    // Killing the group and then reaping both stages leaves no zombies; the exit codes are
    // dropped.
    wait(nullptr, nullptr);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const RunOptions& opts) {
    ProcessResult result;
    Process p = Process::start(argv, opts, &result.error);
    // When the start fails, result.started stays false and result.error holds the reason.
    if (!p.running()) return result;
    result.started = true;
    std::string* out = opts.output == Output::kCapture ? &result.output : nullptr;
    // Output is collected only for kCapture; with any other setting wait has no pipe to read.
    if (!p.wait(opts.timeLimit, out, &result)) {
        result.timedOut = true;
        result.exitCode = -1;
        // A timed-out run gets exitCode -1, and its whole group is killed and reaped before
        // returning.
        p.kill();
    }
    return result;
}

ProcessResult runShell(const std::string& command, const RunOptions& opts) {
    // The command text goes to /bin/sh -c as a single argument, so the shell parses it.
    return runProcess({"/bin/sh", "-c", command}, opts);
}

std::vector<std::string> splitArgs(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // Empty pieces are skipped and no quoting is honoured: "a,,b," with ',' gives "a" and "b"; the
    // <= lets the last piece, ending at the line's end, be taken.
    while (start <= line.size()) {
        size_t end = line.find(sep, start);
        if (end == std::string::npos) end = line.size();
        if (end > start) out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string programDir() {
    char buf[4096];
    // readlink does not terminate the text, so n is used as its length; an error or an empty
    // result gives ".".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, n);
    size_t slash = path.rfind('/');
    // "/usr/bin/tool" gives "/usr/bin"; "/tool" has its slash at 0 and gives "/".
    return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

}  // namespace os
