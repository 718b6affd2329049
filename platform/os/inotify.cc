/*
 * Wraps the inotify set-up calls so each returns a descriptor or a negated errno, and gives one
 * process-wide instance of that wrapper. It also splits a buffer read from an inotify descriptor
 * into events, and reads the kernel's inotify limits from /proc.
 */
#include "inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace os {

int Inotify::init() {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int Inotify::addWatch(int fd, const std::string& path, uint32_t mask) {
    int wd = ::inotify_add_watch(fd, path.c_str(), mask);
    return wd >= 0 ? wd : -errno;
}

int Inotify::removeWatch(int fd, int wd) { return ::inotify_rm_watch(fd, wd) == 0 ? 0 : -errno; }

Inotify& systemInotify() {
    static Inotify calls;
    return calls;
}

std::vector<InotifyEvent> decodeInotifyEvents(const char* buf, size_t n) {
    std::vector<InotifyEvent> out;
    size_t at = 0;
    while (n - at >= sizeof(inotify_event)) {
        inotify_event head;
        std::memcpy(&head, buf + at, sizeof head);
        // A header whose name length runs past the n bytes ends the list, so a partial record at
        // the end of a read is never decoded.
        if (head.len > n - at - sizeof head) break;
        InotifyEvent e;
        e.wd = head.wd;
        e.mask = head.mask;
        e.cookie = head.cookie;
        const char* name = buf + at + sizeof head;
        // The name is zero-padded to head.len bytes, so strnlen trims the padding; a len of 0
        // gives an empty name.
        e.name.assign(name, strnlen(name, head.len));
        out.push_back(std::move(e));
        at += sizeof head + head.len;
    }
    return out;
}

long inotifyLimit(const char* name) {
    std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
    long v = -1;
    if (!(in >> v)) return -1;
    return v;
}

}  // namespace os
