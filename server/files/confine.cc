/*
 * Turns file IDs or volume-relative paths into a Place: the mount, the path relative to its mount
 * point, and the real folder. That folder must resolve inside the volume's real root, so a symlink
 * leading out of the volume fails. resolveItem, resolveFolder and placeFolder write `out` only on
 * success, so a failure leaves it as it was.
 */
#include "confine.h"

#include "file_calls.h"
#include "resolve.h"

namespace {

std::string parentOf(const std::string& path) {
    // Examples: "/a/b" gives "/a", "/a" gives "/", and "a" (no slash) gives "/".
    size_t cut = path.rfind('/');
    return cut == std::string::npos || cut == 0 ? "/" : path.substr(0, cut);
}

// The real path of `folder` when it is a folder inside the volume, else "".
std::string realFolderInside(const VXMount* mt, const std::string& folder) {
    std::string real = os::realPath(folder);
    if (real.empty() || !os::lstatFile(real).isDir || !insideRoot(volumeRealRoot(mt), real)) return "";
    return real;
}

}  // namespace

// An empty rel means the volume root, which is the mount point itself.
std::string Place::indexPath() const { return rel.empty() ? std::string(mt->mntPt) : std::string(mt->mntPt) + "/" + rel; }

std::string volumeRealRoot(const VXMount* mt) { return os::realPath(mt->mntPt); }

bool insideRoot(const std::string& root, const std::string& real) {
    if (root.empty() || real.empty()) return false;
    // A root of "/" contains every absolute path.
    if (root == "/") return real[0] == '/';
    // The prefix must end at a separator: root "/m/v" holds "/m/v" and "/m/v/x" but not "/m/vx".
    return real.compare(0, root.size(), root) == 0 && (real.size() == root.size() || real[root.size()] == '/');
}

bool resolveItem(const char* id, Place* out) {
    Place p;
    std::string path = vxFindFilePathByFileID2(id, &p.mt, &p.row, &p.cls);
    if (path.empty()) return false;
    size_t base = std::string(p.mt->mntPt).size();
    // Strips the mount point and its slash: mntPt "/m/v" with path "/m/v/a/b" gives rel "a/b".
    p.rel = path.size() > base ? path.substr(base + 1) : "";
    if (p.rel.empty()) {
        // The item is the volume root itself: dir is the root and name stays empty.
        p.dir = realFolderInside(p.mt.get(), path);
    } else {
        // For any other item, dir is the real parent folder and name is the last part of the
        // indexed path.
        p.dir = realFolderInside(p.mt.get(), parentOf(path));
        p.name = path.substr(path.rfind('/') + 1);
    }
    if (p.dir.empty()) return false;
    *out = std::move(p);
    return true;
}

bool resolveFolder(const char* id, Place* out) {
    Place p;
    std::string path = vxFindFilePathByFileID2(id, &p.mt, &p.row, &p.cls);
    // Only an ID whose class is 'd' counts as a folder here.
    if (path.empty() || p.cls != 'd') return false;
    size_t base = std::string(p.mt->mntPt).size();
    p.rel = path.size() > base ? path.substr(base + 1) : "";
    p.dir = realFolderInside(p.mt.get(), path);
    if (p.dir.empty()) return false;
    *out = std::move(p);
    return true;
}

bool placeFolder(VXMountRef mt, const std::string& rel, Place* out) {
    if (!mt) return false;
    std::string path = rel.empty() ? std::string(mt->mntPt) : std::string(mt->mntPt) + "/" + rel;
    std::string real = realFolderInside(mt.get(), path);
    if (real.empty()) return false;
    out->mt = std::move(mt);
    // Row 0 and class 'd' mark a folder placed by path rather than found by ID.
    out->row = 0;
    out->cls = 'd';
    out->rel = rel;
    out->dir = std::move(real);
    out->name.clear();
    return true;
}
