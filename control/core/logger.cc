/*
 * Appends timestamped, tagged lines to Brenla.log and rotates it into numbered generations at
 * kRotateBytes. Each write takes the in-process mutex and then an flock on a separate lock file.
 * It then checks that its descriptor still names Brenla.log, rotates when needed and appends one
 * piece per write call. One process-wide CLogger lives in gLogger; GetLogger makes it, and Logger
 * and the line helpers reach it.
 */
#include "logger.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "data_folder.h"
#include "file_calls.h"

namespace ctl {

namespace {

const char kDashes[] = "----------------------------------------";

// Measures with a copy of ap, since a va_list can be read only once, then formats into a buffer
// one byte longer for the terminator and drops that byte. An error or empty result gives "".
std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Holds the cross-process lock while it lives.
class FileLockGuard {
public:
    FileLockGuard(int fd, std::chrono::milliseconds wait) : fd_(fd) {
        if (fd_ < 0) return;
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Tries without blocking and polls every 2 ms so the wait can end at the deadline; any
            // error other than busy or interrupted gives up at once.
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            // Goes on without the lock; held_ stays false, so the destructor does not unlock.
            if (std::chrono::steady_clock::now() >= deadline) return;  // write anyway
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~FileLockGuard() {
        if (held_) ::flock(fd_, LOCK_UN);
    }

private:
    int fd_;
    bool held_ = false;
};

std::mutex gLoggerMutex;
std::unique_ptr<CLogger> gLogger;

}  // namespace

// Trailing slashes are dropped so paths join with exactly one '/'.
CLogger::CLogger(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

CLogger::~CLogger() {
    Close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string CLogger::generationPath(int n) const { return folder_ + "/Brenla." + std::to_string(n) + ".log"; }

std::string CLogger::TimeText(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[80];
    // Numbers only: %X would follow the locale.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

int CLogger::LockFile() {
    if (lockFd_ < 0) {
        MakeFolders(folder_, 0700);
        // Opened once and kept open. On failure lockFd_ stays -1, the open is retried on the next
        // call, and FileLockGuard skips locking.
        lockFd_ = os::openFile(folder_ + "/Brenla.log.lock", O_RDWR | O_CREAT, 0600);
    }
    return lockFd_;
}

bool CLogger::Open() {
    MakeFolders(folder_, 0700);
    std::string path = currentPath();
    fd_ = os::openFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd_ < 0) return false;
    struct stat st {};
    // A file already past the limit when opened is rotated before the beg marker is written.
    if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > kRotateBytes) {
        ::close(fd_);
        Rotate();
        fd_ = os::openFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd_ < 0) return false;
    }
    WriteMarker("beg", "\r\n");
    return true;
}

// Another process rotated the file under us: ours is now a generation.
void CLogger::Reopen() {
    struct stat mine {}, named {};
    // The same inode and device means the file is still Brenla.log; otherwise it was renamed or
    // removed, and the name is opened again, creating the file.
    if (::fstat(fd_, &mine) == 0 && ::stat(currentPath().c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
        return;
    ::close(fd_);
    fd_ = os::openFile(currentPath(), O_WRONLY | O_CREAT | O_APPEND, 0600);
}

void CLogger::Rotate() {
    // Oldest first: 8 to 9, down to 1 to 2, then Brenla.log to Brenla.1.log. Unlinking each target
    // first drops the old Brenla.9.log.
    for (int n = kGenerations; n >= 1; --n) {
        std::string from = n == 1 ? currentPath() : generationPath(n - 1);
        std::string to = generationPath(n);
        if (!exists(from)) continue;
        ::unlink(to.c_str());
        ::rename(from.c_str(), to.c_str());
    }
}

void CLogger::WriteRaw(std::string_view bytes) {
    if (fd_ >= 0) os::writeAll(fd_, bytes.data(), bytes.size());
}

void CLogger::WriteMarker(const char* word, const char* tail) {
    WriteRaw(std::string(word) + kDashes + TimeText(::time(nullptr)) + kDashes + tail);
}

void CLogger::WriteText(std::string_view text) {
    std::lock_guard l(mutex_);
    size_t at = 0;
    do {
        // A 5000-byte text becomes pieces of 2050, 2050 and 900 bytes, each its own line under a
        // fresh flock; an empty text still writes one empty line.
        size_t n = std::min(kPieceBytes, text.size() - at);
        FileLockGuard lock(LockFile(), lockWait_);
        if (fd_ >= 0) Reopen();
        struct stat st {};
        // A closed file (the first write, or one after Close) is opened; a full one gets the end
        // marker and is rotated first.
        if (fd_ < 0 || (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kRotateBytes)) {
            if (fd_ >= 0) {
                WriteMarker("end", "\r\n\r\n");
                ::close(fd_);
                fd_ = -1;
                Rotate();
            }
            Open();
        }
        // One write a line: O_APPEND keeps lines of several writers whole.
        std::string line(text.substr(at, n));
        line += "\r\n";
        WriteRaw(line);
        at += n;
    } while (at < text.size());
}

void CLogger::Close() {
    std::lock_guard l(mutex_);
    if (fd_ < 0) return;
    {
        FileLockGuard lock(LockFile(), lockWait_);
        Reopen();
        WriteMarker("end", "\r\n\r\n");
    }
    ::close(fd_);
    fd_ = -1;
}

void CLogger::Log(const char* tag, std::string_view text) {
    std::string line = TimeText(::time(nullptr)) + " " + tag;
    line += text;
    WriteText(line);
}

void CLogger::LogV(const char* tag, const char* fmt, va_list ap) { Log(tag, vformat(fmt, ap)); }

void CLogger::LogOperation(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    LogV("[Operation]", fmt, ap);
    va_end(ap);
}

void CLogger::LogNormal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    LogV("[Normal]", fmt, ap);
    va_end(ap);
}

void CLogger::LogError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    LogV("[Error]", fmt, ap);
    va_end(ap);
}

CLogger& GetLogger(const std::string& folder) {
    std::lock_guard l(gLoggerMutex);
    // The folder named by later calls is ignored.
    if (!gLogger) gLogger = std::make_unique<CLogger>(folder);
    return *gLogger;
}

CLogger* Logger() {
    std::lock_guard l(gLoggerMutex);
    return gLogger.get();
}

void LogNormalLine(std::string_view text) {
    if (CLogger* log = Logger()) log->LogNormal(text);
}

void LogErrorLine(std::string_view text) {
    if (CLogger* log = Logger()) log->LogError(text);
}

void CloseLogger() {
    std::lock_guard l(gLoggerMutex);
    if (gLogger) gLogger->Close();
}

}  // namespace ctl
