/*
 * File-system helpers built on POSIX calls and std::filesystem. The folder walk keeps an explicit
 * stack in LSDIR. pushFolder reads one folder, filters and sorts it, and pushes its entries so
 * lsdirNext pops them in name order, expanding each folder as it is returned. Moves try a rename
 * first and fall back to copying into a temporary beside the target, which is then renamed into
 * place; vxCopyFile uses the same temporary-then-rename order. VXScratchDir owns a mkdtemp folder
 * and removes it with vxDeletePath.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "file_calls.h"
#include "log.h"

namespace fs = std::filesystem;

int pFileType(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder reports PFT_DIR and a dangling link PFT_NONE.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return PFT_NONE;
    if (S_ISDIR(st.st_mode)) return PFT_DIR;
    if (S_ISREG(st.st_mode)) return PFT_FILE;
    return PFT_OTHER;
}

struct LSDIR {
    std::string root;
    LsDirOptions opts;
    // Pending entries, in reverse order so the next one is at the back.
    std::vector<LsDirEntry> pending;
};

// Any name starting with kOursPrefix is left out of walks; only those also starting with
// kTempPrefix may be reaped.
static constexpr std::string_view kOursPrefix = ".brenla-";
static constexpr std::string_view kTempPrefix = ".brenla-tmp-";

// A temporary left by a copy or upload that never finished.
static void reapTemp(const LSDIR* d, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    // Uses lstat's time, so a link's own age counts. With reapTempsAfter 3600, a temporary
    // modified two hours ago is deleted and one modified ten minutes ago is kept.
    if (st.st_mtime + d->opts.reapTempsAfter > std::time(nullptr)) return;
    plog(2, "lsdir,reap,%s", path.c_str());
    vxDeletePath(path);
}

static bool excluded(const LSDIR* d, const std::string& path, const std::string& name) {
    if (d->opts.skipTdb && name == ".tdb") return true;
    for (const auto& x : d->opts.exclude) {
        // An exclude entry containing '/' is compared with the whole entry path, a bare one with
        // the name at any depth.
        if (x.find('/') != std::string::npos ? x == path : x == name) return true;
    }
    return false;
}

// Reads one folder's entries onto the pending stack.
static void pushFolder(LSDIR* d, const std::string& path, const std::string& rel, int depth) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        plog(2, "w,lsdir,open,%d,%s", errno, path.c_str());
        return;
    }
    std::vector<LsDirEntry> found;
    while (dirent* de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        // This check comes before the hidden filter, so these names stay out even when hidden
        // entries are wanted.
        if (name.compare(0, kOursPrefix.size(), kOursPrefix) == 0) {
            if (d->opts.reapTempsAfter > 0 && name.compare(0, kTempPrefix.size(), kTempPrefix) == 0)
                reapTemp(d, path + "/" + name);
            continue;
        }
        if (!d->opts.hidden && name[0] == '.') continue;
        LsDirEntry e;
        e.path = path + "/" + name;
        if (excluded(d, e.path, name)) continue;
        struct stat lst, st;
        // Entries that vanish between readdir and lstat are skipped without a log line.
        if (::lstat(e.path.c_str(), &lst) != 0) continue;
        bool isLink = S_ISLNK(lst.st_mode);
        if (isLink && ::stat(e.path.c_str(), &st) != 0) continue;  // dangling link
        if (!isLink) st = lst;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        e.name = name;
        e.rel = rel.empty() ? name : rel + "/" + name;
        // A link to a regular file is listed with its target's size and time; a link to a folder
        // is dropped by the next line.
        e.isDir = S_ISDIR(st.st_mode) && !isLink;
        if (S_ISDIR(st.st_mode) && isLink) continue;  // never enter linked folders
        e.size = e.isDir ? 0 : static_cast<uint64_t>(st.st_size);
        e.mtime = st.st_mtime;
        e.depth = depth;
        found.push_back(std::move(e));
    }
    ::closedir(dir);
    // Sorted descending so the smallest name ends up on top of pending: c, b, a are pushed in that
    // order and a is popped first.
    std::sort(found.begin(), found.end(),
              [](const LsDirEntry& a, const LsDirEntry& b) { return a.name > b.name; });
    for (auto& e : found) d->pending.push_back(std::move(e));
}

LSDIRPtr lsdirBegin(const std::string& root, const LsDirOptions& opts) {
    LSDIRPtr d(new LSDIR{root, opts, {}}, lsdirEnd);
    while (d->root.size() > 1 && d->root.back() == '/') d->root.pop_back();
    pushFolder(d.get(), d->root, "", 0);
    return d;
}

bool lsdirNext(LSDIR* d, LsDirEntry* out) {
    if (d->pending.empty()) return false;
    *out = std::move(d->pending.back());
    d->pending.pop_back();
    // Children are pushed on top of the remaining siblings, so a folder's contents come right
    // after it. maxDepth 0 never expands, and -1 always does.
    if (out->isDir && (d->opts.maxDepth < 0 || out->depth < d->opts.maxDepth))
        pushFolder(d, out->path, out->rel, out->depth + 1);
    return true;
}

void lsdirEnd(LSDIR* d) { delete d; }

bool vxMkdirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // An error still counts as success when the folder exists; the final check also rejects a path
    // that exists as a file.
    if (ec && pFileType(path) != PFT_DIR) {
        plog(2, "w,file,mkdir,%d,%s", ec.value(), path.c_str());
        return false;
    }
    return pFileType(path) == PFT_DIR;
}

namespace {

// Copies one regular file to a new `to` (never replacing), flushed, with the
// source's mode and time. Links are not followed at either end.
bool copyOneFile(const std::string& from, const std::string& to) {
    os::Fd in(os::openFile(from, O_RDONLY | O_NOFOLLOW));
    struct stat st;
    // O_NOFOLLOW makes opening a link fail, so a link source is never copied through.
    if (!in || ::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // O_EXCL fails when `to` exists in any form, a link included; permission bits come from the
    // source.
    os::Fd out(os::openFile(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0777));
    if (!out) return false;
    bool ok = os::copyFileData(in.get(), out.get()) && os::setFileTime(out.get(), st.st_mtime) &&
              os::syncData(out.get()) == 0;
    // close runs even after an earlier failure, and its own failure fails the copy too; a partial
    // target is unlinked with errno kept from before the unlink.
    ok = out.close() && ok;
    if (!ok) {
        int e = errno;
        ::unlink(to.c_str());
        errno = e;
    }
    return ok;
}

// A file or folder tree copied to a new name; links are copied as links.
bool copyTree(const std::string& from, const std::string& to) {
    os::FileFacts f = os::lstatFile(from);
    if (!f.exists) return false;
    if (!f.isDir) {
        // Links and other non-folders go to fs::copy with copy_symlinks, which recreates a link
        // rather than its target.
        if (f.isFile) return copyOneFile(from, to);
        std::error_code ec;
        fs::copy(from, to, fs::copy_options::copy_symlinks, ec);
        if (ec) errno = ec.value();
        return !ec;
    }
    // On the first child failure the loop stops and returns false, leaving the partial tree;
    // moveByCopy deletes it.
    if (::mkdir(to.c_str(), 0777) != 0) return false;
    DIR* dir = ::opendir(from.c_str());
    if (!dir) return false;
    bool ok = true;
    while (dirent* de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        if (!copyTree(from + "/" + name, to + "/" + name)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// Moves across file systems: a copy under a hidden name beside `to`, renamed
// into place once whole, then the source goes.
bool moveByCopy(const std::string& from, const std::string& to, bool replace) {
    std::string tmp = os::tempNameBeside(to);
    // On failure the temporary is removed and errno restored for the caller. After the rename, a
    // failed source delete is only logged and the move still reports success.
    if (!copyTree(from, tmp) || os::renameFile(tmp, to, replace) != 0) {
        int e = errno;
        plog(2, "w,file,movecopy,%d,%s,%s", e, from.c_str(), to.c_str());
        vxDeletePath(tmp);
        errno = e;
        return false;
    }
    if (!vxDeletePath(from)) plog(1, "e,file,movesource,%s", from.c_str());
    return true;
}

bool moveImpl(const std::string& from, const std::string& to, bool replace) {
    if (os::renameFile(from, to, replace) == 0) return true;
    // Only EXDEV falls back to copying; any other rename error is final.
    if (errno == EXDEV) return moveByCopy(from, to, replace);
    plog(2, "w,file,rename,%d,%s,%s", errno, from.c_str(), to.c_str());
    return false;
}

}  // namespace

bool vxRename(const std::string& from, const std::string& to) { return moveImpl(from, to, true); }

bool pDirFileRename(const std::string& dir, const std::string& from, const std::string& to) {
    return moveImpl(dir + "/" + from, dir + "/" + to, false);
}

bool pDirFileRename2(const std::string& from, const std::string& to) { return moveImpl(from, to, false); }

bool vxCopyFile(const std::string& from, const std::string& to) {
    std::string tmp = os::tempNameBeside(to);
    // The copy lands in the temporary, so a failure before the rename leaves `to` as it was.
    if (!copyOneFile(from, tmp)) {
        plog(2, "w,file,copy,%d,%s,%s", errno, from.c_str(), to.c_str());
        return false;
    }
    if (os::renameFile(tmp, to, true) != 0) {
        plog(2, "w,file,copy,%d,%s,%s", errno, from.c_str(), to.c_str());
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

VXScratchDir::VXScratchDir(const std::string& parent, const std::string& prefix) {
    // An empty parent means the current directory; mkdtemp fills in the six X's in place, so tmpl
    // becomes the folder made.
    std::string tmpl = (parent.empty() ? std::string(".") : parent) + "/" + prefix + "XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    else plog(1, "e,file,mkdtemp,%d,%s", errno, tmpl.c_str());
}

VXScratchDir::~VXScratchDir() {
    if (!path_.empty()) vxDeletePath(path_);
}

// Assignment deletes the folder this handle held before taking the other's; the source is emptied
// so its destructor deletes nothing.
VXScratchDir& VXScratchDir::operator=(VXScratchDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) vxDeletePath(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

bool vxDeletePath(const std::string& path) {
    std::error_code ec;
    // remove_all reports no error for an absent path, so absence counts as success.
    fs::remove_all(path, ec);
    if (ec) {
        plog(2, "w,file,delete,%d,%s", ec.value(), path.c_str());
        return false;
    }
    return true;
}

uint64_t vxDiskUsage(const std::string& path) {
    int type = pFileType(path);
    if (type == PFT_FILE) {
        std::error_code ec;
        auto n = fs::file_size(path, ec);
        return ec ? 0 : n;
    }
    if (type != PFT_DIR) return 0;
    // Hidden entries and .tdb folders count too. Folders add 0 themselves; links to folders and
    // kOursPrefix names are still left out.
    LsDirOptions opts;
    opts.hidden = true;
    opts.skipTdb = false;
    uint64_t total = 0;
    auto d = lsdirBegin(path, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e)) total += e.size;
    return total;
}
