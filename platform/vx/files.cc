#include "files.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

namespace fs = std::filesystem;

int pFileType(const std::string& path) {
    struct stat st;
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

static bool excluded(const LSDIR* d, const std::string& path, const std::string& name) {
    if (d->opts.skipTdb && name == ".tdb") return true;
    for (const auto& x : d->opts.exclude) {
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
        if (!d->opts.hidden && name[0] == '.') continue;
        LsDirEntry e;
        e.path = path + "/" + name;
        if (excluded(d, e.path, name)) continue;
        struct stat lst, st;
        if (::lstat(e.path.c_str(), &lst) != 0) continue;
        bool isLink = S_ISLNK(lst.st_mode);
        if (isLink && ::stat(e.path.c_str(), &st) != 0) continue;  // dangling link
        if (!isLink) st = lst;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        e.name = name;
        e.rel = rel.empty() ? name : rel + "/" + name;
        e.isDir = S_ISDIR(st.st_mode) && !isLink;
        if (S_ISDIR(st.st_mode) && isLink) continue;  // never enter linked folders
        e.size = e.isDir ? 0 : static_cast<uint64_t>(st.st_size);
        e.mtime = st.st_mtime;
        e.depth = depth;
        found.push_back(std::move(e));
    }
    ::closedir(dir);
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
    if (out->isDir && (d->opts.maxDepth < 0 || out->depth < d->opts.maxDepth))
        pushFolder(d, out->path, out->rel, out->depth + 1);
    return true;
}

void lsdirEnd(LSDIR* d) { delete d; }

bool vxMkdirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec && pFileType(path) != PFT_DIR) {
        plog(2, "w,file,mkdir,%d,%s", ec.value(), path.c_str());
        return false;
    }
    return pFileType(path) == PFT_DIR;
}

bool vxRename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) {
        plog(2, "w,file,rename,%d,%s,%s", errno, from.c_str(), to.c_str());
        return false;
    }
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        plog(2, "w,file,movecopy,%d,%s,%s", ec.value(), from.c_str(), to.c_str());
        fs::remove_all(to, ec);
        return false;
    }
    return vxDeletePath(from);
}

bool vxCopyFile(const std::string& from, const std::string& to) {
    std::string tmp = to + ".part" + std::to_string(::getpid());
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
        plog(2, "w,file,copy,%d,%s,%s", ec.value(), from.c_str(), to.c_str());
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool vxDeletePath(const std::string& path) {
    std::error_code ec;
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
    LsDirOptions opts;
    opts.hidden = true;
    opts.skipTdb = false;
    uint64_t total = 0;
    auto d = lsdirBegin(path, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e)) total += e.size;
    return total;
}
