/*
 * Builds the paths of the files derived from a volume's rows and of partial uploads, deletes
 * derived and stream files by walking folders, and checks relative paths for ".." segments.
 * mkTFile sets the layout that deleteTFiles_ relies on: the first six hex digits of the row choose
 * three folder levels, and the remaining digits begin the file name.
 */
#include "paths.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "files.h"

std::string mkTFile(const std::string& tdbDir, uint64_t row, const std::string& suffix) {
    char hex[24];
    // Example: row 255 pads to "000000ff", giving "00/00/00/ff<suffix>"; row 0x1a2b3c4d5 needs
    // nine digits, "1a2b3c4d5", giving "1a/2b/3c/4d5<suffix>".
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(row));
    std::string h = hex;
    std::string out = tdbDir + "/.tdb/" + h.substr(0, 2) + "/" + h.substr(2, 2) + "/" + h.substr(4, 2) +
                      "/" + h.substr(6) + suffix;
    // Over 511 characters the result is empty, and deleteTFiles_ then deletes nothing.
    return out.size() > 511 ? std::string() : out;
}

std::string partialUploadPath(const std::string& mntPt, int64_t row) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(row));
    return mntPt + "/" + kPartialFolder + "/" + hex;
}

namespace {

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Deletes the files below root (to maxDepth) whose names end in one of ends.
int deleteFilesEndingIn(const std::string& root, int maxDepth, std::initializer_list<std::string_view> ends) {
    if (pFileType(root) != PFT_DIR) return 0;
    LsDirOptions opts;
    opts.maxDepth = maxDepth;
    opts.hidden = true;
    opts.skipTdb = false;
    int n = 0;
    auto d = lsdirBegin(root, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e)) {
        if (e.isDir) continue;
        for (std::string_view end : ends) {
            // Only the first matching end counts, so each file is deleted at most once.
            if (endsWith(e.name, end)) {
                if (vxDeletePath(e.path)) ++n;
                break;
            }
        }
    }
    return n;
}

}  // namespace

int deleteTFiles_(const std::string& tdbDir, uint64_t row) {
    std::string base = mkTFile(tdbDir, row, "");
    if (base.empty()) return 0;
    // base always contains a '/' before the rest of the row's digits, so slash is never npos here.
    size_t slash = base.rfind('/');
    std::string folder = base.substr(0, slash);
    std::string rest = base.substr(slash + 1);
    // Most rows have no derived file: an absent folder is the usual case, not a failure.
    if (pFileType(folder) != PFT_DIR) return 0;
    LsDirOptions opts;
    opts.maxDepth = 0;
    opts.hidden = true;
    opts.skipTdb = false;
    int n = 0;
    auto d = lsdirBegin(folder, opts);
    LsDirEntry e;
    // A suffix never begins with a hexadecimal digit; a name that goes on
    // with one belongs to a longer row number (row 0x12345678's "78" must
    // not take row 0x123456789's "789t.jpg").
    while (lsdirNext(d.get(), &e))
        if (!e.isDir && e.name.compare(0, rest.size(), rest) == 0 &&
            (e.name.size() == rest.size() || !std::isxdigit(static_cast<unsigned char>(e.name[rest.size()]))) &&
            vxDeletePath(e.path))
            ++n;
    return n;
}

int deleteM3U8List(const std::string& tdbDir) { return deleteFilesEndingIn(tdbDir + "/.tdb", 10, {".m3u8"}); }

int deleteAllM3U8(const std::string& tdbDir) {
    return deleteFilesEndingIn(tdbDir + "/.tdb", 10, {".ts", ".m3u8"});
}

int deleteAllTSFiles(const std::string& folder) { return deleteFilesEndingIn(folder, 1000, {".ts"}); }

bool hasParentSegment(const std::string& path) {
    size_t start = 0;
    // The "<=" lets the segment after the last '/' be checked too: for "a/..", the second pass
    // runs from 2 to 4, finds "..", and returns true. An empty path makes one empty segment and
    // gives false.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool isSafeRelativePath(const std::string& rel) {
    // An empty path counts as safe: it names the folder itself, which the resolvers map to the
    // mount point.
    return (rel.empty() || rel[0] != '/') && !hasParentSegment(rel);
}
