/*
 * Writes a file through a temporary name beside the target and reads a file whole, both on raw
 * descriptors held by os::Fd.
 */
#include "atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "file_calls.h"

namespace ctl {

bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmp = os::tempNameBeside(path);
    // O_EXCL makes the open fail rather than reuse a file that already has the temporary name.
    os::Fd fd(os::openFile(tmp, O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!fd) return false;
    bool ok = os::setFileMode(fd.get(), mode) && os::writeAll(fd.get(), text.data(), text.size()) &&
              os::syncData(fd.get()) == 0;
    ok = fd.close() && ok;
    if (ok && os::renameFile(tmp, path, true) == 0) return true;
    // The errno of the failed step is kept across the unlink, which could change it.
    int err = errno;
    os::unlinkFile(tmp);
    errno = err;
    return false;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    text->clear();
    os::Fd fd(os::openFile(path, O_RDONLY));
    if (!fd) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

}  // namespace ctl
