// The file calls of the code that writes into the owner's folders, each in
// one place, so a test can make the Nth open, write, rename, unlink or sync
// fail as a full disk or a failing device would.
//
// Paths are used as given; `dirfd` may be AT_FDCWD. Every call returns what
// the system call returns (-1 with errno set on failure) unless said.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace os {

enum class FileCall { Open, Write, Rename, Unlink, Sync, Count_ };

// Test seam: the nth call of that kind from now on (1 = the next) fails
// with err; calls before and after it run. clearFileFaults() ends all.
void failFileCall(FileCall kind, int nth, int err = 5 /* EIO */);
void clearFileFaults();

// open(2); O_CLOEXEC is added.
int openFile(const std::string& path, int flags, mode_t mode = 0666);
// Writes all of p; false on a short write or an error.
bool writeAll(int fd, const void* p, size_t n);
// Renames; with replace false an existing `to` is never replaced (EEXIST),
// also on file systems without RENAME_NOREPLACE. The last component of
// either path is never followed: a link is renamed or replaced itself.
int renameFile(const std::string& from, const std::string& to, bool replace);
// unlink(2), or rmdir(2) with dir.
int unlinkFile(const std::string& path, bool dir = false);
// fdatasync(2).
int syncData(int fd);

// Closes a descriptor when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Closes now; false when close(2) reports an error (a late write failure).
    bool close();

private:
    int fd_ = -1;
};

// Copies every byte of `in` from its start into `out` at out's position,
// through writeAll (so a write fault reaches copies too). False on failure.
bool copyFileData(int in, int out);

// The entry itself, links not followed.
struct FileFacts {
    bool exists = false, isDir = false, isFile = false, isLink = false;
    uint64_t size = 0;
    time_t mtime = 0;
    dev_t dev = 0;
};
FileFacts lstatFile(const std::string& path);
// The canonical absolute path (links resolved), "" when it does not exist.
std::string realPath(const std::string& path);
// Sets the modification (and access) time of a descriptor's file.
bool setFileTime(int fd, time_t mtime);
// Sets the permission bits of a descriptor's file.
bool setFileMode(int fd, mode_t mode);
// "<folder of path>/.brenla-tmp-<random>": a hidden name beside `path`
// that no listing shows and the indexer never enters.
std::string tempNameBeside(const std::string& path);

}  // namespace os
