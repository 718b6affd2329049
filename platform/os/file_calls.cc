/*
 * Wraps open, write, rename, unlink and fdatasync, and each wrapper first asks injected() whether
 * a test has armed a failure for that kind of call. Arming stores a per-kind countdown and errno
 * in a fixed table and sets a global flag, so unarmed runs pay one relaxed load per call. The
 * other functions are thin helpers for descriptors, copying, file facts and temporary names.
 */
#include "file_calls.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <stdio.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

struct Fault {
    std::atomic<int> countdown{0};  // 0: none armed
    std::atomic<int> err{EIO};
};
std::array<Fault, static_cast<size_t>(FileCall::Count_)> faults;
std::atomic<bool> anyFault{false};

// True when this call is the one a test asked to fail (errno is then set).
bool injected(FileCall kind) {
    if (!anyFault.load(std::memory_order_relaxed)) return false;
    Fault& f = faults[static_cast<size_t>(kind)];
    int left = f.countdown.load();
    // Counts down atomically, so among threads exactly one call sees 1. Example: nth 3 makes calls
    // see 3, 2 and 1; the third fails, and later calls see 0 and run.
    while (left > 0 && !f.countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return false;
    errno = f.err.load();
    return true;
}

}  // namespace

void failFileCall(FileCall kind, int nth, int err) {
    Fault& f = faults[static_cast<size_t>(kind)];
    // err is stored before countdown, so a call that sees the new countdown also reads the new
    // err.
    f.err = err;
    f.countdown = nth;
    anyFault = true;
}

// anyFault stays true after a fault fires until this runs; until then the fast path is skipped.
void clearFileFaults() {
    for (Fault& f : faults) f.countdown = 0;
    anyFault = false;
}

int openFile(const std::string& path, int flags, mode_t mode) {
    if (injected(FileCall::Open)) return -1;
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    // An injected fault fails before any byte is written.
    if (injected(FileCall::Write)) return false;
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 is reported as a full disk, so callers still find an errno.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int renameFile(const std::string& from, const std::string& to, bool replace) {
    if (injected(FileCall::Rename)) return -1;
    if (replace) return ::rename(from.c_str(), to.c_str());
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the flag itself is unsupported; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // No RENAME_NOREPLACE here: a file gets a second name, then loses its
    // first (link(2) never replaces); a folder is checked, then renamed.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return -1;
        // If the old name cannot be removed, the new link is removed again and the first errno is
        // restored, leaving only the original name.
        if (::unlink(from.c_str()) != 0) {
            int e = errno;
            ::unlink(to.c_str());
            errno = e;
            return -1;
        }
        return 0;
    }
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

int unlinkFile(const std::string& path, bool dir) {
    if (injected(FileCall::Unlink)) return -1;
    return dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
}

int syncData(int fd) {
    if (injected(FileCall::Sync)) return -1;
    return ::fdatasync(fd);
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset(o.fd_);
        o.fd_ = -1;
    }
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    // The descriptor is forgotten even when close fails, so it is never closed twice.
    fd_ = -1;
    return rc == 0;
}

bool copyFileData(int in, int out) {
    // Copies from the start of in, whatever its current position, until read reports end of file.
    if (::lseek(in, 0, SEEK_SET) != 0) return false;
    static constexpr size_t kBuf = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBuf]);
    for (;;) {
        ssize_t r = ::read(in, buf.get(), kBuf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!writeAll(out, buf.get(), static_cast<size_t>(r))) return false;
    }
}

FileFacts lstatFile(const std::string& path) {
    FileFacts f;
    struct stat st;
    // An empty path or a failed lstat gives facts with exists false and everything else zero.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.isDir = S_ISDIR(st.st_mode);
    f.isFile = S_ISREG(st.st_mode);
    f.isLink = S_ISLNK(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
    f.mtime = st.st_mtime;
    f.dev = st.st_dev;
    return f;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), buf)) return "";
    return buf;
}

bool setFileTime(int fd, time_t mtime) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = mtime;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    return ::futimens(fd, t) == 0;
}

bool setFileMode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0; }

std::string tempNameBeside(const std::string& path) {
    unsigned char bytes[8];
    // If getrandom does not fill all 8 bytes, rand() fills them instead; either way the name gets
    // 16 hex digits.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    static const char* hex = "0123456789abcdef";
    std::string name = ".brenla-tmp-";
    for (unsigned char b : bytes) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    size_t slash = path.rfind('/');
    // A path with no slash gives the bare name, relative to the current folder; "/a/b.txt" gives
    // "/a/.brenla-tmp-" plus the digits.
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

}  // namespace os
