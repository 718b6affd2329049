/*
 * Builds the subtitle archive and reads the track count that cuesplit reports. sub_archive first
 * writes the uncompressed layout into a temporary file: a blank header, the label list, each
 * track, and then the real header written over the blank one. It then deflates that file into
 * sub.archive. Offsets are counted during the copy, and a byte limit stops the copy before any
 * offset would need more than the header's eight digits. On any failure both output files are
 * removed, so a caller finds either a whole archive or none.
 */
#include "sub_archive.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <zlib.h>

#include "log.h"

namespace {

// Chunk size for copying, and for each deflate input and output buffer.
constexpr size_t kStep = 16384;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

// Closes explicitly so the result of fclose can be checked; letting the File go out of scope would
// close it and lose that result. Returns false for an empty File.
bool closeFile(File& f) {
    FILE* raw = f.release();
    return raw && std::fclose(raw) == 0;
}

// "tmp/a/sub" gives "tmp/a", "/sub" gives "/", and a bare "sub" gives ".".
std::string folderOf(const std::string& prefix) {
    size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : prefix.substr(0, slash);
}

// Appends all of `in` to `out`; false on a read or write error, or once the
// data would pass `limit` bytes.
bool append(FILE* in, FILE* out, uint64_t* at, uint64_t limit) {
    char buf[kStep];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        // Checked before the write, so the output never holds bytes past the limit.
        if (*at + n > limit) return false;
        if (std::fwrite(buf, 1, n, out) != n) return false;
        *at += n;
    }
    // The loop also ends on a read error, and only ferror tells that apart from end of file.
    return !std::ferror(in);
}

// Each field is "%8d, ", which is ten characters for any value below 10^8. The header therefore
// keeps kSubArchiveHeaderBytes whatever the numbers are, and can be rewritten in place.
std::string headerText(int n, const uint64_t (&offsets)[kSubArchiveFields - 1]) {
    std::string h;
    h.reserve(kSubArchiveHeaderBytes);
    char field[16];
    std::snprintf(field, sizeof field, "%8d, ", n);
    h += field;
    for (uint64_t o : offsets) {
        std::snprintf(field, sizeof field, "%8d, ", static_cast<int>(o));
        h += field;
    }
    h += '\n';
    return h;
}

// One zlib stream of all of `in` at the default level.
bool deflateFile(FILE* in, FILE* out) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    unsigned char src[kStep], dst[kStep];
    int flush = Z_NO_FLUSH;
    bool ok = true;
    // The chunk read at end of file is passed with Z_FINISH, which ends the outer loop after it.
    // The inner loop keeps draining output for as long as deflate fills the whole buffer.
    while (ok && flush != Z_FINISH) {
        size_t n = std::fread(src, 1, sizeof src, in);
        if (std::ferror(in)) {
            ok = false;
            break;
        }
        flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = src;
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = dst;
            z.avail_out = sizeof dst;
            if (deflate(&z, flush) == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            size_t have = sizeof dst - z.avail_out;
            if (std::fwrite(dst, 1, have, out) != have) ok = false;
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    return ok;
}

// Writes the uncompressed archive into `out`; false when it cannot be whole.
bool writeData(const std::string& prefix, int n, FILE* labels, FILE* out, uint64_t limit) {
    uint64_t offsets[kSubArchiveFields - 1] = {};
    // A header of zeros has the same length as the final one, so it reserves the header's place;
    // the real offsets are known only after the copy.
    std::string blank = headerText(0, offsets);
    if (std::fwrite(blank.data(), 1, blank.size(), out) != blank.size()) return false;
    uint64_t at = blank.size();
    // The label list starts right after the header, at 331.
    offsets[0] = at;
    if (!append(labels, out, &at, limit)) return false;
    for (int i = 0; i < n; ++i) {
        // Recorded before the open, so a missing track gets the same offset as the track after it
        // and adds no bytes.
        offsets[i + 1] = at;
        std::string track = prefix + "_" + std::to_string(i) + ".webvtt";
        File in = openFile(track, "rbe");
        if (!in) {
            plog(2, "Cannot open %s\n", track.c_str());
            continue;
        }
        if (!append(in.get(), out, &at, limit)) return false;
    }
    // With n below 31, the next slot marks the end of the data. With 31 tracks, all 32 slots are
    // taken by the labels and the tracks.
    if (n + 1 < kSubArchiveFields - 1) offsets[n + 1] = at;
    std::string header = headerText(n, offsets);
    // The flush makes write errors in buffered data show here, before the file is read back for
    // compression.
    return std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
           std::fflush(out) == 0;
}

}  // namespace

bool sub_archive(const std::string& prefix, int n, uint64_t maxOffset) {
    // Negative counts become 0 and counts above 31 become 31, so the loop never writes past the 32
    // offsets.
    if (n < 0) n = 0;
    if (n > kMaxSubtitleTracks) n = kMaxSubtitleTracks;
    // An offset past eight digits would widen its field and shift the data.
    if (maxOffset > kSubArchiveMaxOffset) maxOffset = kSubArchiveMaxOffset;
    const std::string folder = folderOf(prefix);
    // tmp.archive and sub.archive have fixed names in the prefix's folder, so two packings in one
    // folder would collide.
    const std::string lang = prefix + ".lang", tmp = folder + "/tmp.archive", archive = folder + "/sub.archive";
    File labels = openFile(lang, "rbe");
    if (!labels) {
        plog(1, "sub_archive:Cannot open %s\n", lang.c_str());
        return false;
    }
    // "w+" truncates the file and also lets the same stream be read back for deflating.
    File data = openFile(tmp, "w+be");
    if (!data) {
        plog(1, "sub_archive:Cannot open %s\n", tmp.c_str());
        return false;
    }
    bool ok = writeData(prefix, n, labels.get(), data.get(), maxOffset);
    if (!ok) plog(1, "e,sub,pack,%s", prefix.c_str());
    if (ok) {
        File packed = openFile(archive, "wbe");
        if (!packed) {
            plog(1, "sub_archive:Cannot open %s\n", archive.c_str());
            ok = false;
        } else {
            // Rewinds the temp file, which writeData left just after the header.
            ok = std::fseek(data.get(), 0, SEEK_SET) == 0 && deflateFile(data.get(), packed.get());
            // The close result counts, because a failing close can mean the archive's last bytes
            // were not written.
            ok = closeFile(packed) && ok;
            if (!ok) plog(1, "e,sub,deflate,%s", archive.c_str());
        }
    }
    // The temp file is closed before it is removed.
    data.reset();
    std::remove(tmp.c_str());
    // A partly written archive is removed too.
    if (!ok) std::remove(archive.c_str());
    return ok;
}

// Only the first 64 characters are parsed, and strtol skips leading blanks. "3\n" gives 3, "abc"
// and "-2" give 0, and "40" or a value too large for long gives 31.
int parseSubtitleCount(std::string_view text) {
    std::string head(text.substr(0, 64));
    const char* s = head.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || v <= 0) return 0;
    if (errno == ERANGE || v > kMaxSubtitleTracks) return kMaxSubtitleTracks;
    return static_cast<int>(v);
}

int readSubtitleCount(const std::string& path) {
    File f = openFile(path, "rbe");
    if (!f) {
        plog(1, "ERROR: cannot open %s\n", path.c_str());
        return 0;
    }
    char buf[64];
    // At most 64 bytes are read, the same span parseSubtitleCount looks at; a short or empty file
    // is parsed as it is.
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    return parseSubtitleCount(std::string_view(buf, n));
}
