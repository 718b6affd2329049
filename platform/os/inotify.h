// inotify behind a small interface, so a test can make the set-up calls fail
// as a full watch table (ENOSPC) or too many instances (EMFILE) would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace os {

class Inotify {
public:
    virtual ~Inotify() = default;
    // inotify_init1 (non-blocking, close-on-exec): the descriptor, or -errno.
    virtual int init();
    // inotify_add_watch: the watch descriptor, or -errno.
    virtual int addWatch(int fd, const std::string& path, uint32_t mask);
    // inotify_rm_watch: 0, or -errno.
    virtual int removeWatch(int fd, int wd);
};

// The calls as the system makes them.
Inotify& systemInotify();

struct InotifyEvent {
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;  // empty for an event of the watched folder itself
};
// The whole records of `n` bytes read from an inotify descriptor; a record
// that claims more bytes than remain ends the list.
std::vector<InotifyEvent> decodeInotifyEvents(const char* buf, size_t n);

// /proc/sys/fs/inotify/<name> ("max_user_watches", "max_user_instances"),
// -1 when it cannot be read.
long inotifyLimit(const char* name);

}  // namespace os
