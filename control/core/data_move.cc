/*
 * Moves the servers' .tdb data between the per-folder layout and a single data location, and
 * records the change in vx.cnf. ChangeDataLocation normalizes both locations and builds the new
 * data under "<new>/.tdb.tmp". It renames that to "<new>/.tdb" only at the end, so a half-built
 * layout never sits under the final name. MoveTree tries a rename first and falls back to copyTree
 * plus RemoveTree when the two paths lie on different file systems. Each finished move is kept in
 * a list, so a later failure, including a failed vx.cnf write, moves the data back in reverse
 * order.
 */
#include "data_move.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data_folder.h"
#include "data_location.h"
#include "file_calls.h"
#include "logger.h"
#include "tdb_layout.h"
#include "vx_cnf.h"

namespace ctl {

namespace {

// Uses lstat, so a link to a folder counts as a link and not as a folder; copyTree and
// removeEmptyFolders rely on this to never walk through links.
bool isDir(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}
// "/a" gives "/", "/a/b" gives "/a"; a path with no '/' comes back whole.
std::string parentOf(const std::string& p) {
    size_t s = p.rfind('/');
    return s == 0 ? "/" : p.substr(0, s);
}

// Copies recursively, keeping permission bits and file modification times. It stops at the first
// failure and leaves the partial copy for MoveTree to remove.
bool copyTree(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
        return n >= 0 && ::symlink(std::string(target, static_cast<size_t>(n)).c_str(), to.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        os::Fd in(os::openFile(from, O_RDONLY));
        // O_EXCL makes the copy fail when the destination file already exists, rather than
        // overwriting it.
        os::Fd out(os::openFile(to, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777));
        // The data is synced before close, so the copy is on disk before MoveTree removes the
        // source.
        return in && out && os::copyFileData(in.get(), out.get()) && os::setFileTime(out.get(), st.st_mtime) &&
               os::syncData(out.get()) == 0 && out.close();
    }
    // Anything other than a link, a regular file or a folder (a device, socket or fifo) fails the
    // whole copy.
    if (!S_ISDIR(st.st_mode) || ::mkdir(to.c_str(), st.st_mode & 07777) != 0) return false;
    DIR* d = ::opendir(from.c_str());
    if (!d) return false;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!copyTree(from + "/" + e->d_name, to + "/" + e->d_name)) {
            ok = false;
            break;
        }
    }
    ::closedir(d);
    return ok;
}

// Folders left empty by an undone move; anything that holds a file stays.
void removeEmptyFolders(const std::string& path) {
    // Children are emptied depth first. rmdir only succeeds on an empty folder, so a folder still
    // holding a file or link stays, and that failure is ignored.
    if (!isDir(path)) return;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                removeEmptyFolders(path + "/" + e->d_name);
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// "/data/" becomes "/data" while "/" stays "/", so the same location written two ways compares
// equal.
std::string trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

bool MoveTree(const std::string& from, const std::string& to) {
    // Refused up front, because a rename could silently replace an empty folder at `to`.
    if (exists(to)) {
        errno = EEXIST;
        return false;
    }
    if (os::renameFile(from, to, false) == 0) return true;
    // Only a cross-file-system error (EXDEV) gets the copy fallback; a failed copy removes the
    // partial target and leaves the source whole.
    if (errno != EXDEV) return false;
    if (!copyTree(from, to)) {
        RemoveTree(to);
        return false;
    }
    return RemoveTree(from);
}

bool ChangeDataLocation(VxCnf& cnf, const std::string& newLocation, const std::vector<std::string>& libraryFolders,
                        CLogger* log) {
    auto error = [&](const std::string& text) {
        if (log) log->LogError(text);
    };
    // Both sides are normalized and trimmed, so "/d/" and "/d" count as the same location and
    // nothing moves.
    std::string oldLoc = trimmed(normalizePath(cnf.GetValue("BrenlaDataDIR", true)));
    std::string newLoc = trimmed(normalizePath(newLocation));
    if (newLoc == oldLoc) return true;
    // An empty newLoc is the default per-folder layout, so there is no folder to create.
    if (!newLoc.empty() && !MakeFolders(newLoc, 0755)) {
        error("Create " + newLoc + " failed: " + std::strerror(errno));
        return false;
    }
    std::string tmp = newLoc + "/.tdb.tmp";
    std::string target = newLoc + "/.tdb";
    // Existing data at the target is never merged with or overwritten.
    if (!newLoc.empty() && exists(target)) {
        error(target + " is there already");
        return false;
    }
    // Each move done, to be undone when a later step fails.
    std::vector<std::pair<std::string, std::string>> moved;
    // Walking in reverse puts each tree back in the opposite order of the moves; a failed move
    // back is only logged.
    auto undo = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            if (!MoveTree(it->second, it->first)) error("Move back " + it->second + " failed");
    };
    if (oldLoc.empty()) {
        // Every folder's own .tdb into the new location's layout.
        if (!MakeFolders(tmp, 0755)) {
            error("Dispersive -  Dir :Move DataBase Failed");
            return false;
        }
        bool ok = true;
        for (const auto& f : libraryFolders) {
            std::string folder = trimmed(normalizePath(f));
            std::string src = folder + "/.tdb";
            // Library folders without their own .tdb are skipped.
            if (!isDir(src)) continue;
            std::string dst = tdbDirFor(tmp, folder) + "/.tdb";
            if (!MakeFolders(parentOf(dst), 0755) || !MoveTree(src, dst)) {
                error("Move " + src + " failed: " + std::strerror(errno));
                ok = false;
                break;
            }
            moved.emplace_back(src, dst);
        }
        // Renaming tmp to target makes the whole layout appear under the final name in one step.
        if (ok && !MoveTree(tmp, target)) ok = false;
        if (!ok) {
            error("Dispersive -  Dir :Move DataBase Failed");
            undo();
            removeEmptyFolders(tmp);
            return false;
        }
        // Undoing from here takes each folder's data out of its final place.
        for (auto& m : moved) m.second = target + m.second.substr(tmp.size());
    } else {
        std::string src = oldLoc + "/.tdb";
        if (isDir(src)) {
            // Back into the folders is the server's own start afresh: refused here.
            if (newLoc.empty() || !MoveTree(src, tmp)) {
                error("OldDir -  Dir :Move DataBase Failed");
                return false;
            }
            // Only what is left of the old data goes, never the folder around it.
            if (exists(src) && !RemoveTree(src)) error("DeleteFolder " + src + " failed");
            if (!MoveTree(tmp, target)) {
                error("RenameTmpLocation " + tmp + " failed");
                // On failure the data goes back from tmp to its old place.
                if (!MoveTree(tmp, src)) error("Move back " + tmp + " failed");
                return false;
            }
            // Recorded so that a failed vx.cnf write moves target back to src.
            moved.emplace_back(src, target);
        }
    }
    // The old location is written before the new one; a failure of either undoes the data moves.
    if (!cnf.SetValue("OldBrenlaDataDIR", oldLoc, true) || !cnf.SetValue("BrenlaDataDIR", newLoc, true)) {
        error("vx.cnf: the new location could not be written");
        undo();
        // After the per-folder case is undone, the target holds only empty folders, which are
        // cleared.
        if (oldLoc.empty()) removeEmptyFolders(target);
        return false;
    }
    if (log) {
        // Reached with an empty newLoc only when the old location held no .tdb folder.
        if (newLoc.empty()) log->LogNormal("BrenlaDataDIR :__________ DefaultStoragePath.");
        else log->LogNormal("Change the StoragePath : %s.", newLoc.c_str());
    }
    return true;
}

}  // namespace ctl
