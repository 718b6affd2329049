// slicemill: cuts the MPEG transport stream an encoder writes into numbered
// HLS segment files while it arrives, so the server can send each segment as
// it grows.
//
//   slicemill INPUT 1 S D PREFIX K 0 NAME noused SLOT
//
//   INPUT: "-" for standard input, else a file (percent-encoded).
//   D: segment length in seconds. PREFIX: path prefix (percent-encoded).
//   S + K + 1: the number of the first segment (S and K as the caller counts
//   them; their sum is the number of segments before this encode's start).
//   NAME: the segment family: used as it stands, or "<NAME/1000>k" when it
//   is a positive multiple of 1000 (a bit rate). The "1", "0", "noused" and
//   SLOT words are accepted and not used.
//
// Writes "PREFIX-<name>-<n>.ts" with the marker "PREFIX-<name>-<n>.ts.p"
// while it grows, and "PREFIX-<name>.start" = "<first>, <last closed>" (see
// segment_files.h; where cuts fall: slicer.h). Ends at the end of input
// (exit 0), at a segment that exists already (exit 0, it is left as it is),
// when the input held no program to cut (exit 1), or when a file cannot be
// written (exit 1; the unfinished segment and its marker are removed). On
// SIGTERM, SIGINT or SIGHUP the growing segment and its marker are removed
// and the signal ends the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "percent.h"
#include "segment_files.h"
#include "slicer.h"
#include "ts_reader.h"

namespace {

using namespace slicemill;

volatile sig_atomic_t gSignal = 0;
int gWakeFd = -1;  // write end of the pipe that wakes the loop on a signal

void onSignal(int sig) {
    gSignal = sig;
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gWakeFd, &b, 1);
    errno = saved;
}

bool setupSignals(int& wakeRead) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead = fds[0];
    gWakeFd = fds[1];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool parseCount(const char* s, long long& out) {
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (errno || *end || v < 0 || v > 100000000) return false;
    out = v;
    return true;
}

// "300000" names the 300 kb/s family "300k"; "312", "128" and "0" stay.
std::string familyName(const std::string& name) {
    if (name.empty() || name.size() > 15) return name;
    for (char c : name)
        if (c < '0' || c > '9') return name;
    const long long v = std::stoll(name);
    return v > 0 && v % 1000 == 0 ? std::to_string(v / 1000) + "k" : name;
}

int usage() {
    std::fprintf(stderr, "Usage: slicemill INPUT 1 S D PREFIX K 0 NAME noused SLOT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) return usage();
    long long s, seconds, k;
    if (!parseCount(argv[3], s) || !parseCount(argv[4], seconds) || seconds < 1 ||
        seconds > 3600 || !parseCount(argv[6], k))
        return usage();
    const std::string name = familyName(argv[8]);
    if (name.empty() || name.find('/') != std::string::npos) return usage();
    const std::string base = vx::percentDecode(argv[5]) + "-" + name;

    int in = STDIN_FILENO;
    if (std::string(argv[1]) != "-") {
        const std::string path = vx::percentDecode(argv[1]);
        in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            std::fprintf(stderr, "slicemill: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    int wake = -1;
    if (!setupSignals(wake)) {
        std::fprintf(stderr, "slicemill: cannot set up signals: %s\n", std::strerror(errno));
        return 1;
    }

    SegmentFiles files(base, s + k + 1);
    Slicer slicer(static_cast<int>(seconds), files);
    bool stopped = false;
    TsReader reader([&](const Packet& p) {
        if (!stopped && !slicer.push(p, reader)) stopped = true;
    });

    static uint8_t buffer[64 * 1024];
    for (;;) {
        if (gSignal) break;
        pollfd fds[2] = {{in, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "slicemill: poll: %s\n", std::strerror(errno));
            break;
        }
        // A stop wins over whatever input came with it, its end included
        // (the server ends the encoder and us together).
        if (gSignal) break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) std::fprintf(stderr, "slicemill: read: %s\n", std::strerror(errno));
        if (n <= 0) break;
        reader.feed(buffer, static_cast<size_t>(n));
        if (!files.flush() || stopped) break;
    }

    if (gSignal) {
        const int sig = gSignal;
        files.abandon();
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return 128 + sig;
    }
    if (files.failed()) {
        files.abandon();
        return 1;
    }
    files.finish();
    if (files.failed()) return 1;
    if (files.opened() == 0 && !files.metExisting()) {
        std::fprintf(stderr, "slicemill: no transport stream program in the input (%llu packets)\n",
                     static_cast<unsigned long long>(reader.packets()));
        return 1;
    }
    return 0;
}
