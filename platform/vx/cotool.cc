#include "cotool.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "log.h"

namespace {
using Clock = std::chrono::steady_clock;
// An answer larger than this is not a tool's lines but a runaway.
constexpr size_t kMaxAnswer = 1 << 20;
}  // namespace

VXCoTool::VXCoTool(std::vector<std::string> argv, std::string marker, std::chrono::milliseconds limit)
    : argv_(std::move(argv)), marker_(std::move(marker)), limit_(limit) {
    // A tool that dies makes our next write fail; that must be an error to
    // handle, not the end of the process.
    static const bool ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

VXCoTool::~VXCoTool() { stop(); }

unsigned VXCoTool::starts() const {
    std::lock_guard<std::mutex> l(mutex_);
    return starts_;
}

void VXCoTool::stop() {
    std::lock_guard<std::mutex> l(mutex_);
    stopLocked();
}

void VXCoTool::stopLocked() {
    if (proc_.running()) {
        // End of input asks the tool to leave; kill() then reaps it at once.
        proc_.closeInput();
        proc_.kill();
    }
    proc_ = os::Process();
    pending_.clear();
}

bool VXCoTool::startLocked() {
    os::RunOptions opts;
    opts.inputPipe = true;
    opts.output = os::Output::kCapture;
    opts.mergeStderr = false;
    std::string error;
    proc_ = os::Process::start(argv_, opts, &error);
    if (!proc_.running()) {
        plog(1, "e,cotool,start,%s,%s", argv_.empty() ? "" : argv_[0].c_str(), error.c_str());
        return false;
    }
    ++starts_;
    pending_.clear();
    return true;
}

bool VXCoTool::readAnswerLocked(std::string* answer) {
    const auto deadline = Clock::now() + limit_;
    size_t scanned = 0;  // pending_ is searched for the marker from here
    for (;;) {
        // Whole lines in pending_: look for the marker line.
        size_t lineStart = scanned;
        for (size_t nl; (nl = pending_.find('\n', lineStart)) != std::string::npos; lineStart = nl + 1) {
            if (pending_.compare(lineStart, nl - lineStart, marker_) == 0) {
                answer->assign(pending_, 0, lineStart);
                pending_.erase(0, nl + 1);
                return true;
            }
        }
        scanned = lineStart;
        if (pending_.size() > kMaxAnswer) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{proc_.outputFd(), POLLIN, 0};
        int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[8192];
        ssize_t got = ::read(proc_.outputFd(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // the tool ended mid-answer
        pending_.append(buf, static_cast<size_t>(got));
    }
}

bool VXCoTool::ask(const std::string& line, std::string* answer) {
    answer->clear();
    if (line.find('\n') != std::string::npos) return false;
    std::lock_guard<std::mutex> l(mutex_);
    if (!proc_.running() && !startLocked()) return false;
    std::string request = line + '\n';
    size_t off = 0;
    while (off < request.size()) {
        ssize_t w = ::write(proc_.inputFd(), request.data() + off, request.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {  // the tool is gone
            stopLocked();
            return false;
        }
        off += static_cast<size_t>(w);
    }
    if (readAnswerLocked(answer)) return true;
    answer->clear();
    stopLocked();
    return false;
}
