/*
 * Writes the segment files that a Slicer chooses, keeping at most two open: the current one for
 * new packets and the previous one for streams still finishing a PES. Each segment collects its
 * bytes in a buffer, which is written to its descriptor once it reaches kFlushAt or when flush()
 * or a keeping close runs. Closing a kept, unbroken segment removes its marker, records its number
 * in lastClosed_ and rewrites the start file. Once failed_ is set it stays set, and openSegment
 * refuses from then on.
 */
#include "segment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace slicemill {

namespace {

// Buffered bytes of one segment beyond which they are written at once.
constexpr size_t kFlushAt = 256 * 1024;

}  // namespace

// Bytes in buffer are not yet in the file. Once broken is set, writeOut writes nothing more to
// this segment.
struct SegmentFiles::Segment {
    int64_t number = 0;
    std::string path;
    std::string marker;
    int fd = -1;
    std::string buffer;
    bool broken = false;  // a write failed: the file is not what the stream held
};

// lastClosed_ starts one below first, so with first 5 the start file reads "5, 4" until a segment
// closes.
SegmentFiles::SegmentFiles(std::string base, int64_t first)
    : base_(std::move(base)), first_(first), next_(first), lastClosed_(first - 1) {}

// Keeps the previous segment and drops the current one, the same as abandon().
SegmentFiles::~SegmentFiles() {
    // Normal ends call finish() or abandon(); a segment still open here was
    // cut short.
    close(previous_, true);
    close(current_, false);
}

bool SegmentFiles::openSegment() {
    if (failed_) return false;
    // The move below overwrites previous_, so the older segment must be closed first or it would
    // be dropped without being written out.
    if (previous_) close(previous_, true);
    auto s = std::make_unique<Segment>();
    s->number = next_;
    s->path = base_ + "-" + std::to_string(next_) + ".ts";
    s->marker = s->path + ".p";
    struct stat st;
    // lstat also sees a symlink. Meeting an existing segment sets metExisting_, not failed_, and
    // leaves the file as it is.
    if (::lstat(s->path.c_str(), &st) == 0) {
        std::fprintf(stderr, "slicemill: %s exists: ending here\n", s->path.c_str());
        metExisting_ = true;
        return false;
    }
    // The marker first: the segment must never be seen without it while it grows.
    // A marker left without its segment (a killed encode) is taken over.
    bool markerOurs = true;
    int m = ::open(s->marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m < 0 && errno == EEXIST) {
        markerOurs = false;
        m = ::open(s->marker.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (m < 0) {
        std::fprintf(stderr, "slicemill: cannot make %s: %s\n", s->marker.c_str(), std::strerror(errno));
        failed_ = true;
        return false;
    }
    ::close(m);
    // O_EXCL also catches a segment made after the lstat check. A marker found already in place is
    // left as it was.
    s->fd = ::open(s->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (s->fd < 0) {
        const int err = errno;
        if (markerOurs) ::unlink(s->marker.c_str());
        if (err == EEXIST) {
            std::fprintf(stderr, "slicemill: %s exists: ending here\n", s->path.c_str());
            metExisting_ = true;
        } else {
            std::fprintf(stderr, "slicemill: cannot make %s: %s\n", s->path.c_str(), std::strerror(err));
            failed_ = true;
        }
        return false;
    }
    ++next_;
    ++opened_;
    previous_ = std::move(current_);
    current_ = std::move(s);
    // The first open writes the start file before any segment closes.
    if (opened_ == 1) writeStart();
    return true;
}

void SegmentFiles::write(bool previous, const uint8_t* packets, size_t size) {
    Segment* s = previous ? previous_.get() : current_.get();
    if (!s) return;
    s->buffer.append(reinterpret_cast<const char*>(packets), size);
    // Large segments are written out at once; smaller buffers wait for flush().
    if (s->buffer.size() >= kFlushAt) writeOut(*s);
}

void SegmentFiles::closePrevious() { close(previous_, true); }

bool SegmentFiles::writeOut(Segment& s) {
    size_t done = 0;
    // Repeats short writes. After a failure the rest of the buffer is still cleared, and false is
    // returned.
    while (done < s.buffer.size() && !s.broken) {
        ssize_t n = ::write(s.fd, s.buffer.data() + done, s.buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "slicemill: cannot write %s: %s\n", s.path.c_str(),
                         n < 0 ? std::strerror(errno) : "nothing written");
            s.broken = true;
            failed_ = true;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    s.buffer.clear();
    return !s.broken;
}

bool SegmentFiles::flush() {
    if (previous_) writeOut(*previous_);
    if (current_) writeOut(*current_);
    return !failed_;
}

void SegmentFiles::close(std::unique_ptr<Segment>& s, bool keep) {
    if (!s) return;
    if (keep) writeOut(*s);
    // A close error counts only for a kept segment, since a dropped one is unlinked anyway.
    if (::close(s->fd) != 0 && keep) {
        std::fprintf(stderr, "slicemill: cannot write %s: %s\n", s->path.c_str(), std::strerror(errno));
        s->broken = true;
        failed_ = true;
    }
    // A segment that is not whole goes with its marker; only a whole one
    // loses its marker alone.
    if (!keep || s->broken) ::unlink(s->path.c_str());
    ::unlink(s->marker.c_str());
    // finish() and abandon() close the previous segment before the current one, so lastClosed_
    // only grows.
    if (keep && !s->broken) {
        lastClosed_ = s->number;
        writeStart();
    }
    s.reset();
}

void SegmentFiles::finish() {
    close(previous_, true);
    close(current_, true);
}

void SegmentFiles::abandon() {
    close(previous_, true);
    close(current_, false);
}

void SegmentFiles::writeStart() {
    const std::string path = base_ + ".start";
    // The file is written beside the target and then renamed, so a reader always sees whole
    // contents. On failure the old start file stays.
    const std::string aside = path + "." + std::to_string(::getpid()) + ".part";
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%lld, %lld", static_cast<long long>(first_),
                                static_cast<long long>(lastClosed_));
    FILE* f = std::fopen(aside.c_str(), "wb");
    bool ok = f && std::fwrite(text, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(aside.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "slicemill: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(aside.c_str());
    }
}

}  // namespace slicemill
