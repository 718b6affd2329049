/*
 * Writes timestamped, level-filtered lines to a log file opened for appending, or to standard
 * error while none is open, and writes plain lines to standard output. One mutex inside the shared
 * LogState guards the descriptor, path and byte count, so opening, closing, rotating and writing
 * never interleave. The level is an atomic that plog reads without taking that lock. Rotation
 * happens inside plog, just before a line that would take the file past kLogRotateBytes.
 */
#include "log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "vxpkt.h"

namespace {

struct LogState {
    std::mutex mutex;
    std::string path;
    int fd = -1;
    // Bytes in the current file. Open takes this from fstat, so content left by earlier runs
    // counts toward rotation.
    long size = 0;
};

LogState& state() {
    static auto* s = new LogState();  // lines may be written during static destruction
    return *s;
}

// Lines with a level above this are dropped; with 2, only levels 2 and below are written.
std::atomic<int> logLevel{2};

std::string timeStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Milliseconds past the whole second; e.g. 1234 ms since the epoch gives 234.
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

void writeAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero-length write drops the rest of the line instead of looping.
        if (n <= 0) return;
        off += n;
    }
}

}  // namespace

bool vxLogOpen(const std::string& path) {
    auto& s = state();
    std::lock_guard<std::mutex> l(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    s.path = path;
    struct stat st;
    // When open fails, fd stays -1, so plog falls back to standard error while the new path is
    // still recorded.
    s.size = (s.fd >= 0 && ::fstat(s.fd, &st) == 0) ? st.st_size : 0;
    return s.fd >= 0;
}

void vxLogClose() {
    auto& s = state();
    std::lock_guard<std::mutex> l(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

const std::string& vxLogPath() { return state().path; }

void vxSetLogLevel(int level) { logLevel = level; }
int vxLogLevel() { return logLevel; }

void plog(int level, const char* fmt, ...) {
    if (level > logLevel) return;
    std::string line = timeStamp();
    line += ',';
    line += std::to_string(level);
    line += ',';
    va_list ap;
    va_start(ap, fmt);
    vx::appendFormatV(line, fmt, ap);
    va_end(ap);
    // One record is one line, whatever the message held.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    auto& s = state();
    std::lock_guard<std::mutex> l(s.mutex);
    if (s.fd < 0) {
        writeAll(2, line);
        return;
    }
    // E.g. at 16777200 bytes a 40-byte line gives 16777240, which is over 16777216. The file is
    // then renamed to ".1", replacing any earlier ".1", and a fresh file is started before the
    // line is written. If the fresh file cannot be opened, this line and later ones go to standard
    // error.
    if (s.size + static_cast<long>(line.size()) > kLogRotateBytes) {
        ::close(s.fd);
        ::rename(s.path.c_str(), (s.path + ".1").c_str());
        s.fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        s.size = 0;
        if (s.fd < 0) {
            writeAll(2, line);
            return;
        }
    }
    writeAll(s.fd, line);
    s.size += line.size();
}

void tlog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string line = vx::formatV(fmt, ap);
    va_end(ap);
    // A newline is added only when the text lacks one, so callers may end their text with "\n" or
    // not.
    if (line.empty() || line.back() != '\n') line += '\n';
    static std::mutex consoleMutex;
    std::lock_guard<std::mutex> l(consoleMutex);
    writeAll(1, line);
}
