/*
 * Runs ffmpeg as a child and sits in a poll loop until it ends, is stopped, or its output fails.
 * Signals reach the loop as bytes on a self-pipe; named pipes in a private temporary folder carry
 * ffmpeg's -progress blocks into MovStats and its FLV output into FlvOut. The pipes must exist
 * before the child starts, because their paths replace or extend ffmpeg's arguments. Each pass of
 * the loop handles ending signals first, then a stop request through the control object, then pipe
 * data, and only then reaps the child, so output written just before exit is still read.
 */
#include "watch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "control_object.h"
#include "flv_scan.h"
#include "guarded_run.h"

namespace fffront {

namespace {

// How often the control object is looked at while nothing else happens, and
// how often the child is looked at without a signal saying it changed.
constexpr int kControlPollMs = 100;
// Also the longest gap between checks for a child whose SIGCHLD byte was lost.
constexpr int kIdlePollMs = 1000;

// ---- Signals, turned into bytes on a pipe the main loop polls.

int gSignalPipe[2] = {-1, -1};

// Only write() is used here, since it is allowed in a handler; errno is restored so the
// interrupted code sees its own value.
extern "C" void onSignal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // The pipe is non-blocking, so a full pipe drops the byte instead of hanging the handler; the
    // timed check in the main loop covers a lost SIGCHLD.
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
    errno = saved;
}

class SignalPipe {
public:
    SignalPipe() {
        // On failure no handler is installed and fd() stays -1, which runWatched reports and exits
        // on.
        if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // SA_NOCLDSTOP keeps a stopped or continued child from looking like a change worth
        // reaping.
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
        ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away is an error to report, not death
    }
    ~SignalPipe() {
        // The handlers go back to default before the pipe closes, so no later signal writes into a
        // closed or reused descriptor.
        for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
        for (int& fd : gSignalPipe)
            if (fd >= 0) ::close(fd), fd = -1;
    }
    int fd() const { return gSignalPipe[0]; }
    // Reads what arrived: sets the flags of the signals seen.
    void drain(bool* child, bool* ending) {
        unsigned char b[64];
        ssize_t n;
        while ((n = ::read(gSignalPipe[0], b, sizeof b)) > 0)
            for (ssize_t i = 0; i < n; ++i) {
                // Every byte that is not SIGCHLD (TERM, INT or HUP) means the front itself must
                // end.
                if (b[i] == SIGCHLD)
                    *child = true;
                else
                    *ending = true;
            }
    }
};

// ---- A private folder for the named pipes ffmpeg writes into.

class FifoDir {
public:
    FifoDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ffmpeg-front.XXXXXX";
        // If mkdtemp fails, dir_ stays empty and every make() returns -1.
        if (::mkdtemp(tmpl.data())) dir_ = tmpl;
    }
    ~FifoDir() {
        for (int fd : fds_) ::close(fd);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    FifoDir(const FifoDir&) = delete;
    FifoDir& operator=(const FifoDir&) = delete;

    // Makes the pipe and opens it for reading. Opened read/write, so neither
    // side blocks on open and the pipe never reports an end: the child's exit
    // tells us that.
    int make(const std::string& name, std::string* path) {
        if (dir_.empty()) return -1;
        *path = dir_ + "/" + name;
        if (::mkfifo(path->c_str(), 0600) != 0) return -1;
        int fd = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

private:
    std::string dir_;
    std::vector<int> fds_;
};

// Retries after EINTR and after short writes; a zero or failed write returns false with errno left
// for the caller's message.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w, n -= w;
    }
    return true;
}

// ---- -movstats_file: ffmpeg's -progress blocks into the two numbers.

class MovStats {
public:
    explicit MovStats(std::string path) : path_(std::move(path)) {}

    // A line split across reads waits in pending_: after "total_size=10\nout_ti", only
    // "total_size=10" is handled and "out_ti" is kept for the next call.
    void feed(const char* p, size_t n) {
        pending_.append(p, n);
        size_t start = 0, nl;
        while ((nl = pending_.find('\n', start)) != std::string::npos) {
            line(pending_.substr(start, nl - start));
            start = nl + 1;
        }
        pending_.erase(0, start);
    }

private:
    std::string path_, pending_;
    long long bytes_ = 0, mediaUs_ = 0;

    static bool value(const std::string& line, const char* key, long long* out) {
        size_t len = std::strlen(key);
        // The key must be followed directly by '=', so "total_size_x=5" does not match
        // "total_size".
        if (line.compare(0, len, key) != 0 || line.size() == len || line[len] != '=') return false;
        char* end = nullptr;
        long long v = std::strtoll(line.c_str() + len + 1, &end, 10);
        if (end == line.c_str() + len + 1 || v < 0) return false;  // "N/A" early on
        *out = v;
        return true;
    }

    void line(const std::string& l) {
        value(l, "total_size", &bytes_);
        value(l, "out_time_us", &mediaUs_);
        // ffmpeg ends each -progress block with "progress=continue" or "progress=end", so the file
        // is rewritten once per block, with microseconds turned into milliseconds (2500000 becomes
        // 2500).
        if (l.compare(0, 9, "progress=") == 0) write();
    }

    // Readers see the old numbers or the new, never half a line.
    void write() {
        char text[64];
        int n = std::snprintf(text, sizeof text, "%lld,%lld\n", bytes_, mediaUs_ / 1000);
        const std::string part = path_ + ".part";
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        bool ok = writeAll(fd, text, n);
        ::close(fd);
        // If the write fails, the earlier stats file is left as it was.
        if (ok) ::rename(part.c_str(), path_.c_str());
    }
};

// ---- FLV output written by the front, with its key-frame list.

class FlvOut {
public:
    // The scanner is told whether to drop the FLV header before any bytes arrive.
    explicit FlvOut(const FlvOutput& spec) : spec_(spec), scanner_(spec.dropHeader) {
        if (!spec_.statsFile.empty())
            statsFd_ = ::open(spec_.statsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~FlvOut() {
        if (statsFd_ >= 0) ::close(statsFd_);
        // Descriptor 1 is standard output, used for the path "-", and is left open.
        if (outFd_ > 1) ::close(outFd_);
    }
    FlvOut(const FlvOut&) = delete;
    FlvOut& operator=(const FlvOut&) = delete;

    // False when the output cannot be written (the encode must stop).
    bool feed(const unsigned char* p, size_t n) {
        // Both buffers are emptied because the scanner appends to them.
        out_.clear();
        keys_.clear();
        scanner_.feed(p, n, &out_, &keys_);
        if (!out_.empty()) {
            if (outFd_ < 0) {
                // Created with the first bytes, as ffmpeg itself would.
                outFd_ = spec_.path == "-" ? 1
                                           : ::open(spec_.path.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (outFd_ < 0) return false;
            }
            if (!writeAll(outFd_, out_.data(), out_.size())) return false;
        }
        if (statsFd_ >= 0 && !keys_.empty()) {
            std::string lines;
            for (const auto& k : keys_) {
                if (k.offset > 0xFFFFFFFFull) continue;  // past what the list can say
                char l[64];
                // Times are relative to the source start: with startSeconds 12.5 and timeMs 2040,
                // the line reads "14.540 <offset>".
                int len = std::snprintf(l, sizeof l, "%.3f %u\n", spec_.startSeconds + k.timeMs / 1000.0,
                                        static_cast<unsigned>(k.offset));
                lines.append(l, len);
            }
            // One write per batch of whole lines: a reader never sees half a line.
            writeAll(statsFd_, lines.data(), lines.size());
        }
        return true;
    }

private:
    FlvOutput spec_;
    FlvScanner scanner_;
    int outFd_ = -1;
    int statsFd_ = -1;
    std::string out_;
    std::vector<KeyFrame> keys_;
};

// Reads what a pipe holds now, handing each piece to `sink`; false when the
// sink refuses.
template <typename Sink>
bool drainFd(int fd, Sink&& sink) {
    // Reads until the non-blocking pipe is empty, so a single POLLIN is enough to pass on
    // everything available.
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;  // EAGAIN: nothing more for now
        if (!sink(buf, static_cast<size_t>(n))) return false;
    }
}

}  // namespace

int runWatched(const Plan& plan) {
    SignalPipe signals;
    if (signals.fd() < 0) {
        std::fprintf(stderr, "ffmpeg: no signal pipe: %s\n", std::strerror(errno));
        return 1;
    }

    ffctl::ControlObject control;
    ffctl::StopWatch stopWatch;
    // A control object that cannot be opened only gives a warning, and the encode then runs
    // without stop watching.
    if (plan.hasControl) {
        std::string error;
        control = ffctl::ControlObject::open(plan.controlId, &error);
        if (control.valid())
            stopWatch = ffctl::StopWatch::begin(control);
        else
            std::fprintf(stderr, "ffmpeg: control object not watched: %s\n", error.c_str());
    }

    FifoDir fifos;
    std::vector<std::string> args = plan.args;
    std::vector<std::string> head;
    int progressFd = -1, flvFd = -1;
    std::unique_ptr<MovStats> movStats;
    std::unique_ptr<FlvOut> flvOut;
    // If the progress pipe cannot be made, no movstats file is written, but the encode still runs.
    if (!plan.movstatsFile.empty()) {
        std::string path;
        progressFd = fifos.make("progress", &path);
        if (progressFd >= 0) {
            movStats = std::make_unique<MovStats>(plan.movstatsFile);
            // A 0.5 s period gives the movstats file its update about twice a second.
            head = {"-progress", path, "-stats_period", "0.5"};
        }
    }
    if (plan.flv.active) {
        std::string path;
        flvFd = fifos.make("flv", &path);
        // Without its pipe the FLV output would be lost, so this is fatal.
        if (flvFd < 0) {
            std::fprintf(stderr, "ffmpeg: cannot make a pipe for %s\n", plan.flv.path.c_str());
            return 1;
        }
        // ffmpeg writes into the pipe, while FlvOut keeps the real path from plan.flv.
        args[plan.flv.pathArg] = path;
        head.push_back("-y");  // the pipe exists already
        flvOut = std::make_unique<FlvOut>(plan.flv);
    }
    // The added options go before the plan's own arguments, so they stay global options ahead of
    // any input.
    std::vector<std::string> argv = {kFfmpegProgram};
    argv.insert(argv.end(), head.begin(), head.end());
    argv.insert(argv.end(), args.begin(), args.end());

    os::RunOptions opts;
    opts.output = os::Output::kInherit;
    if (plan.readsStdin) opts.inputFile = "/dev/stdin";
    std::string error;
    os::Process child = startGuarded(argv, opts, &error);
    if (!child.running()) {
        std::fprintf(stderr, "ffmpeg: cannot run %s: %s\n", kFfmpegProgram, error.c_str());
        return 1;
    }

    int exitCode = -1;
    bool failedOutput = false;
    // Progress is always read; FLV data stops being read after a failure, so the scanner is never
    // fed past it.
    auto readPipes = [&]() {
        if (progressFd >= 0)
            drainFd(progressFd, [&](const unsigned char* p, size_t n) {
                movStats->feed(reinterpret_cast<const char*>(p), n);
                return true;
            });
        if (flvFd >= 0 && !failedOutput)
            failedOutput = !drainFd(flvFd, [&](const unsigned char* p, size_t n) {
                return flvOut->feed(p, n);
            });
    };

    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {signals.fd(), POLLIN, 0};
        if (progressFd >= 0) fds[count++] = {progressFd, POLLIN, 0};
        if (flvFd >= 0) fds[count++] = {flvFd, POLLIN, 0};
        // With a control object the shorter timeout lets a stop request be noticed within about
        // 100 ms.
        int r = ::poll(fds, count, control.valid() ? kControlPollMs : kIdlePollMs);
        // Any other poll error leaves exitCode at -1, which is handled after the loop.
        if (r < 0 && errno != EINTR) break;

        bool childChanged = false, ending = false;
        signals.drain(&childChanged, &ending);
        // Ending signals come before everything else, and pipes are not read once the front is
        // ending.
        if (ending) {
            child.kill();
            exitCode = 255;
            break;
        }
        if (control.valid() && stopWatch.stopRequested(control)) {
            std::fprintf(stderr, "ffmpeg: stop requested through %s\n",
                         ffctl::controlObjectName(plan.controlId).c_str());
            child.kill();
            exitCode = 255;
            break;
        }
        readPipes();
        // errno still comes from the open or write inside FlvOut that failed.
        if (failedOutput) {
            std::fprintf(stderr, "ffmpeg: cannot write %s: %s\n", plan.flv.path.c_str(),
                         std::strerror(errno));
            child.kill();
            exitCode = 1;
            break;
        }
        // A timeout also checks the child, so a lost SIGCHLD byte delays the exit by at most one
        // timeout.
        if (childChanged || r == 0) {
            os::ProcessResult result;
            if (child.wait(std::chrono::milliseconds(1), nullptr, &result)) {
                // A child killed by signal 9 gives 128 + 9 = 137.
                exitCode = result.exitCode >= 0 ? result.exitCode : 128 + result.signal;
                readPipes();  // what ffmpeg wrote before it ended
                break;
            }
        }
    }
    // Reached only after a poll failure; the child is still running and is stopped here.
    if (exitCode < 0) {
        child.kill();
        exitCode = 1;
    }
    // Covers a write failure during the final read at exit, when ffmpeg itself reported success.
    if (failedOutput && exitCode == 0) exitCode = 1;
    return exitCode;
}

}  // namespace fffront
