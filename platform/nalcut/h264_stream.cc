// The start cut over a stdio file: reads go through the same FILE the
// caller sends from, so its position is all that changes.
#include <cstdio>

#include "nalcut.h"
#include "start_cut.h"

#ifdef _WIN32
#define fseeko _fseeki64
#define ftello _ftelli64
#endif

namespace {

class FileSource : public nalcut::ByteSource {
public:
    FileSource(FILE* f, std::uint64_t size) : f_(f), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* to, std::size_t n) const override {
        // Rejects reads past the end without computing offset + n, which could overflow.
        if (offset > size_ || n > size_ - offset) return false;
        // Moves the position of the caller's own FILE; after a read it is left where that read
        // ended.
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        return std::fread(to, 1, n, f_) == n;
    }

private:
    FILE* f_;
    std::uint64_t size_;
};

}  // namespace

std::int64_t fileSize(FILE* file) {
    if (!file) return -1;
    // fileSize seeks to the end and back, so on success the position is unchanged.
    const auto was = ftello(file);
    if (was < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    const auto size = ftello(file);
    if (fseeko(file, was, SEEK_SET) != 0) return -1;
    return size;
}

int h264Stream(H264StreamIo* io) {
    // A null io, file or total returns 0 without setting any error text.
    if (!io || !io->file || !io->total) return 0;
    FILE* f = io->file;
    const auto was = ftello(f);
    const std::int64_t size = fileSize(f);
    // A failed ftello on a pipe or similar stream lands here.
    if (was < 0 || size < 0) {
        io->error = "not a seekable file";
        return 0;
    }
    FileSource source(f, static_cast<std::uint64_t>(size));
    nalcut::Cut cut;
    // On success the file is left at the media data, so the caller's next fread sends from there.
    if (!nalcut::cutAtStart(source, io->start, &cut, &io->error) ||
        fseeko(f, static_cast<off_t>(cut.dataOffset), SEEK_SET) != 0) {
        // When the cut failed without a reason, or the final seek failed, the error becomes "seek
        // error".
        if (io->error.empty()) io->error = "seek error";
        // Error flags are cleared and the original position restored, so after a failure the
        // caller can still use the file as before.
        std::clearerr(f);
        fseeko(f, was, SEEK_SET);
        return 0;
    }
    io->header = std::move(cut.header);
    io->dataLength = cut.dataLength;
    io->keyFrameTime = cut.keyFrameTime;
    io->error.clear();
    *io->total = io->header.size() + cut.dataLength;
    return 1;
}
