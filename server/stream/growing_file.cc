#include "growing_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "vxpkt.h"

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

ssize_t readSome(int fd, char* buf, size_t n) {
    ssize_t got;
    do {
        got = ::read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Waits up to `limit` for a change in the file's folder (a file made,
// written, closed or removed there), or simply sleeps when no watch could
// be set. Changes of other files only wake the reader early.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& path) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(),
                                            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_TO) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    void wait(std::chrono::milliseconds limit) {
        if (fd_ < 0) {
            std::this_thread::sleep_for(limit);
            return;
        }
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(limit.count())) > 0) {
            char events[4096];
            while (::read(fd_, events, sizeof events) > 0) {
            }
        }
    }

private:
    int fd_ = -1;
};

// Ends a reply that is not whole: no final chunk, and the connection closes,
// so the client cannot take it for a complete file.
void abandon(HTTPREQ* req) { req->flags &= ~VXREQ_KEEPALIVE; }

}  // namespace

int sendGrowingFile(HTTPREQ* req, const std::string& path, const std::string& marker, const char* contentType,
                    const std::function<bool()>& encoderRunning, const GrowOptions& limits) {
    FolderWatch watch(path);
    int fd = -1;
    // The watch wakes us for any file of the folder: the wait is counted in
    // time, not in wake-ups.
    const auto openDeadline = Clock::now() + limits.openWait * limits.openTries;
    while (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) break;
        if (!encoderRunning() && !exists(path)) return kErrOperationFailed;
        if (Clock::now() >= openDeadline || vxServiceStopping()) return kErrTimeout;
        watch.wait(limits.openWait);
    }
    Fd file(fd);
    uint64_t from = limits.startOffset;
    uint64_t left = UINT64_MAX;  // bytes still to send of a range
    if (limits.ranges && req->hasRange && req->rangeSuffix == 0) {
        // Wait until the range's first byte exists.
        auto since = Clock::now();
        struct stat st;
        while (::fstat(file.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= req->rangeStart) {
            if (!exists(marker) || !encoderRunning() || Clock::now() - since > limits.idleLimit ||
                vxServiceStopping()) {
                req->status = 416;
                vxHttpSendStatus(req, 416);
                return 0;
            }
            watch.wait(limits.pollWait);
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        uint64_t end = std::min<uint64_t>(req->rangeEnd == UINT64_MAX ? size : req->rangeEnd, size);
        from = req->rangeStart;
        left = end - from;
        req->status = 206;
        req->extraHeaders += vx::format("Content-Range: bytes %llu-%llu/*\r\n", static_cast<unsigned long long>(from),
                                        static_cast<unsigned long long>(end - 1));
    }
    if (from && ::lseek(file.get(), static_cast<off_t>(from), SEEK_SET) < 0) return kErrOperationFailed;
    req->contentType = contentType;
    vxHttpSetChunked(req);
    if (vxSendHTTPHeader(req, -1) != 0) return 0;
    if (req->isHead) return 0;
    if (!limits.lead.empty() && vxHttpSendChunk(req, limits.lead.data(), limits.lead.size()) != 0) return 0;
    std::vector<char> buf(limits.readSize);
    auto lastData = Clock::now();
    for (;;) {
        if (left == 0) {
            vxHttpEndChunks(req);
            return 0;
        }
        ssize_t got = readSome(file.get(), buf.data(), std::min<uint64_t>(buf.size(), left));
        if (got > 0) {
            left -= left == UINT64_MAX ? 0 : static_cast<uint64_t>(got);
            if (vxHttpSendChunk(req, buf.data(), static_cast<size_t>(got)) != 0) return 0;
            lastData = Clock::now();
            continue;
        }
        if (got < 0) {
            abandon(req);
            return 0;
        }
        if (!exists(marker)) {
            // The segmenter may have written its last bytes just before it
            // removed the marker: read on to the real end first.
            while (left > 0) {
                got = readSome(file.get(), buf.data(), std::min<uint64_t>(buf.size(), left));
                if (got <= 0) break;
                left -= left == UINT64_MAX ? 0 : static_cast<uint64_t>(got);
                if (vxHttpSendChunk(req, buf.data(), static_cast<size_t>(got)) != 0) return 0;
            }
            // A stopped segmenter deletes its unfinished file with the
            // marker: what we sent is then no whole segment.
            if (got < 0 || !exists(path)) {
                abandon(req);
                return 0;
            }
            vxHttpEndChunks(req);
            return 0;
        }
        if (!encoderRunning() || Clock::now() - lastData > limits.idleLimit || vxServiceStopping()) {
            abandon(req);
            return 0;
        }
        watch.wait(limits.pollWait);
    }
}
