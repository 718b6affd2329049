#include "file_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace os {

LeaseCheck checkWriters(const std::string& path) {
    // Non-blocking, so a lease another process holds does not hold us up.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == EWOULDBLOCK ? LeaseCheck::Busy : LeaseCheck::Missing;
    LeaseCheck r = LeaseCheck::Free;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        r = errno == EAGAIN || errno == EBUSY ? LeaseCheck::Busy : LeaseCheck::Refused;
    ::close(fd);
    return r;
}

}  // namespace os
