/*
 * Tracks processes this program does not reap itself, finds processes by owner and program file,
 * tells a gone or zombie process from a live one, and waits for a file to show up in a folder.
 * ProcessWatch pairs a process descriptor with an eventfd, so a thread blocked in waitEnd can be
 * woken by cancel from another thread. Without a process descriptor, waitEnd polls with a waitid
 * call that leaves the child unreaped. The /proc readers share no state. waitInFolder loops over
 * the caller's callbacks and treats inotify only as a prompt to ask them again.
 */
#include "process_watch.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ProcessWatch::ProcessWatch(pid_t pid) : pid_(pid) {
    // On kernels without pidfd_open this is -1, and waitEnd then falls back to looking every 200
    // ms.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // cancel writes to this counter and nothing ever reads it back, so after one cancel every
    // later waitEnd returns false at once.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ProcessWatch::~ProcessWatch() {
    if (pidFd_ >= 0) ::close(pidFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ProcessWatch::waitEnd() {
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
        // Without process descriptors (old kernels): look every 200 ms.
        int n = ::poll(fds, pidFd_ >= 0 ? 2 : 1, pidFd_ >= 0 ? -1 : 200);
        if (n < 0 && errno != EINTR) return false;
        // Cancellation is checked before the process end, so a cancel and an end seen in the same
        // poll count as cancelled.
        if (fds[0].revents) return false;
        if (pidFd_ >= 0 && fds[1].revents) return true;
        if (pidFd_ < 0) {
            siginfo_t info{};
            // WNOWAIT leaves the child waitable so that its owner can still reap it. ECHILD means
            // it was already reaped (or is not our child), which counts as ended.
            int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((r == 0 && info.si_pid == pid_) || (r < 0 && errno == ECHILD)) return true;
        }
    }
}

void ProcessWatch::cancel() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

namespace {

std::string linkOf(const std::string& path) {
    char buf[PATH_MAX + 16];
    // readlink writes no terminating NUL, so the string is built from the returned length. On
    // failure the result is empty, and an empty string never matches an absolute path.
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool sameFile(const std::string& link, const std::string& path) {
    // The kernel appends " (deleted)" to the link when the file was unlinked after the process
    // started, so such processes still match.
    return link == path || link == path + " (deleted)";
}

}  // namespace

std::vector<pid_t> processesRunning(const std::string& exe, uid_t uid, const std::string& cwd) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // The check on end skips non-numeric entries such as "self", and this process is left out
        // too.
        if (pid <= 0 || *end || pid == ::getpid()) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        // No link: another user's, a kernel thread or a zombie.
        if (!sameFile(linkOf(dir + "/exe"), exe)) continue;
        if (!cwd.empty() && !sameFile(linkOf(dir + "/cwd"), cwd)) continue;
        out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return out;
}

bool processGone(pid_t pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    buf[n] = 0;
    // "pid (name) S ...": the state follows the last ')', the name may hold any byte.
    const char* close = std::strrchr(buf, ')');
    // In "12 (a) b) S 1", strrchr finds the last ')', so close[2] is 'S'. The close[1] test keeps
    // close[2] from being read past the end. 'Z' is a zombie and 'X' is dead.
    return !close || close[1] == 0 || close[2] == 'Z' || close[2] == 'X';
}

FileWait waitInFolder(const std::string& folder, std::chrono::milliseconds limit, const std::function<bool()>& ready,
                      const std::function<bool()>& stop, const std::function<void()>& tick) {
    const auto start = Clock::now();
    const auto deadline = start + limit;
    auto nextTick = start + std::chrono::seconds(1);
    // If inotify cannot be set up or the folder cannot be watched, ino is -1 and the loop sleeps
    // instead. An empty folder name watches "/".
    int ino = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (ino >= 0 && ::inotify_add_watch(ino, folder.empty() ? "/" : folder.c_str(),
                                        IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(ino);
        ino = -1;
    }
    FileWait result = FileWait::kTimedOut;
    for (;;) {
        // ready is asked before the deadline check, so a zero limit still asks once, and a file
        // present at the limit counts as ready.
        if (ready()) {
            result = FileWait::kReady;
            break;
        }
        if (stop && stop()) {
            result = FileWait::kStopped;
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        if (now >= nextTick) {
            if (tick) tick();
            nextTick += std::chrono::seconds(1);
        }
        // With the deadline 5 s away and the tick 700 ms away, the wait is 200 ms. duration_cast
        // truncates 199.6 ms to 199, and the +1 keeps the poll from returning early and spinning.
        auto wait = std::min({deadline, nextTick, now + std::chrono::milliseconds(200)}) - now;
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1;
        if (ino >= 0) {
            pollfd p{ino, POLLIN, 0};
            if (::poll(&p, 1, ms) > 0) {
                char buf[4096];
                // The event contents are ignored and the queue is drained; only the change
                // matters, and ready is asked again on the next turn.
                while (::read(ino, buf, sizeof buf) > 0) {
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    if (ino >= 0) ::close(ino);
    return result;
}

}  // namespace os
