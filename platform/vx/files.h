// Files and folders: type checks, a folder walker, and make/rename/copy/delete
// helpers that report failure instead of throwing.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

enum { PFT_NONE = 0, PFT_DIR = 1, PFT_FILE = 2, PFT_OTHER = 3 };
// 0 absent, 1 folder, 2 regular file, 3 anything else (follows links).
int pFileType(const std::string& path);

struct LsDirOptions {
    int maxDepth = -1;                 // 0: the root's own entries only; -1: no limit
    bool hidden = false;               // also names beginning with '.'
    bool skipTdb = true;               // never enter or list ".tdb" folders
    std::vector<std::string> exclude;  // folders not entered nor listed: full paths
                                       // (with '/') or bare names
    // Hidden temporaries (".brenla-tmp-...") older than this many seconds
    // are deleted as their folder is read; 0 keeps them. Names beginning
    // ".brenla-" (temporaries, partial uploads) are never listed.
    int64_t reapTempsAfter = 0;
};

struct LsDirEntry {
    std::string path;  // root + "/" + relative
    std::string rel;   // relative to the root
    std::string name;
    bool isDir = false;
    uint64_t size = 0;
    time_t mtime = 0;
    int depth = 0;     // 0 for the root's own entries
};

// A depth-first walk: a folder is returned before its contents; entries of
// one folder come sorted by name, so walks are repeatable. Symbolic links to
// folders are listed as files' peers but never entered (no loops).
struct LSDIR;
using LSDIRPtr = std::unique_ptr<LSDIR, void (*)(LSDIR*)>;
LSDIRPtr lsdirBegin(const std::string& root, const LsDirOptions& opts);
bool lsdirNext(LSDIR* d, LsDirEntry* out);
void lsdirEnd(LSDIR* d);

// Each returns true on success; the reason is logged at level 2.
bool vxMkdirs(const std::string& path);
// Renames, replacing `to`. Across file systems the file or folder is copied
// to a hidden temporary beside `to`, renamed onto it, then the source goes:
// `to` is never seen half written.
bool vxRename(const std::string& from, const std::string& to);
// Renames `from` to `to` within `dir`, or from one path to another; neither
// ever replaces an existing name (false, errno EEXIST). Across file systems
// as vxRename.
bool pDirFileRename(const std::string& dir, const std::string& from, const std::string& to);
bool pDirFileRename2(const std::string& from, const std::string& to);
// Copies a file through a hidden temporary beside `to`, flushed to disk
// before it is renamed onto `to`, so `to` is whole or as it was. A link at
// either end is never followed (the copy of a link fails; a link at `to` is
// replaced).
bool vxCopyFile(const std::string& from, const std::string& to);
// Deletes a file or a whole folder tree; an absent path is success.
bool vxDeletePath(const std::string& path);
// A private folder "<parent>/<prefix>XXXXXX" made at construction, deleted
// with all it holds when its handle goes. path() is empty when it could not
// be made (the reason is logged).
class VXScratchDir {
public:
    VXScratchDir() = default;
    VXScratchDir(const std::string& parent, const std::string& prefix);
    ~VXScratchDir();
    VXScratchDir(VXScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    VXScratchDir& operator=(VXScratchDir&& other) noexcept;
    VXScratchDir(const VXScratchDir&) = delete;
    VXScratchDir& operator=(const VXScratchDir&) = delete;

    const std::string& path() const { return path_; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// Bytes in the files below a folder (or the size of a file); 0 when absent.
uint64_t vxDiskUsage(const std::string& path);
