/*
 * Decides whether a folder can hold the server's cached data, and deletes index data. WritingTest
 * proves write access by making and removing a probe folder. ValidateDataLocation adds the USB and
 * free-space questions through IQuestions. CheckDataLocationAtStart reads BrenlaDataDIR from
 * vx.cnf and, when that folder cannot be written, offers another or clears it back to the default.
 * RemoveIndexData deletes the .tdb trees through RemoveTree. A null CLogger silences the logging.
 */
#include "data_location.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk.h"
#include "logger.h"
#include "vx_cnf.h"

namespace ctl {

namespace {

void logNormal(CLogger* log, const std::string& text) {
    if (log) log->LogNormal(text);
}
void logError(CLogger* log, const std::string& text) {
    if (log) log->LogError(text);
}

}  // namespace

std::string MessageText(MessageId id, const std::string& folder, int gb) {
    switch (id) {
    case kMsgRestartService:
        return "Brenla service for this computer will be restarted. Do you want to continue?";
    case kMsgCannotUse:
        return "\"" + folder + "\" cannot be used for cache path";
    case kMsgUsbDrive:
        return "Data in \"" + folder +
               "\" may got lost when USB drive is unplugged.\nDo you still want to use it for cache path?";
    case kMsgNoSpace:
        return "\"" + folder + "\" don't have " + std::to_string(gb) +
               "GB spare space.\nDo you still want to use it for cache path?";
    case kMsgCacheUnavailable:
        return "Cached data is unavailable. Do you want to specify location of cached files.";
    }
    return {};
}

bool WritingTest(const std::string& folder, CLogger* log) {
    // The probes are ".Brenla", then ".Brenla0" to ".Brenla9". A name that already exists is
    // skipped, so there are at most eleven tries. Any other mkdir error, or all eleven names
    // existing, counts as not writable.
    for (int i = -1; i <= 9; ++i) {
        std::string probe = folder + "/.Brenla" + (i < 0 ? "" : std::to_string(i));
        if (::mkdir(probe.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        logNormal(log, "Create New Folder Successful.");
        if (::rmdir(probe.c_str()) != 0) return false;
        logNormal(log, "Removed the New Folder.");
        return true;
    }
    return false;
}

bool ValidateDataLocation(const std::string& folder, const LocationFacts& facts, IQuestions& q, CLogger* log) {
    if (!WritingTest(folder, log)) {
        std::string text = MessageText(kMsgCannotUse, folder);
        logError(log, text);
        q.Tell(text);
        return false;
    }
    if (os::isOnUsbDisk(folder, facts.sysRoot)) {
        if (!q.Ask(kMsgUsbDrive, MessageText(kMsgUsbDrive, folder))) return false;
        logNormal(log, "This is a USB Device as StoragePath.");
    }
    uint64_t total = 0, free = 0;
    // free >> 30 gives whole GiB, rounded down: 10.9 GiB free gives 10, so with cacheGB 11 the
    // owner is asked. When diskSpace fails, no question is asked.
    if (os::diskSpace(folder, &total, &free) && static_cast<int64_t>(free >> 30) < facts.cacheGB) {
        if (!q.Ask(kMsgNoSpace, MessageText(kMsgNoSpace, folder, facts.cacheGB))) return false;
    }
    return true;
}

std::string CheckDataLocationAtStart(VxCnf& cnf, IQuestions& q, const std::function<std::string()>& pickFolder,
                                     CLogger* log) {
    std::string loc = cnf.GetValue("BrenlaDataDIR", true);
    // An empty value means the default storage path and is returned untouched.
    if (loc.empty() || WritingTest(loc, log)) return loc;
    std::string picked;
    if (q.Ask(kMsgCacheUnavailable, MessageText(kMsgCacheUnavailable)) && pickFolder) picked = pickFolder();
    // The old location is kept as OldBrenlaDataDIR before the new one is written. If no folder was
    // picked, or either write fails, the code falls through to the default.
    if (!picked.empty() && cnf.SetValue("OldBrenlaDataDIR", loc, true) && cnf.SetValue("BrenlaDataDIR", picked, true)) {
        logNormal(log, "BrenlaDataDIR :__________ " + picked + ".");
        return picked;
    }
    if (!cnf.SetValue("BrenlaDataDIR", "", true)) logError(log, "vx.cnf: BrenlaDataDIR could not be written");
    logNormal(log, "BrenlaDataDIR :__________ DefaultStoragePath.");
    return {};
}

bool RemoveTree(const std::string& path) {
    struct stat st {};
    // A path that is already gone counts as removed. lstat does not follow links, so a link to a
    // folder is unlinked rather than emptied.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Removal goes on past failures, and ok records them. The folder itself is removed last,
        // which fails if anything remains in it.
        ok = RemoveTree(path + "/" + e->d_name) && ok;
    }
    ::closedir(d);
    return ::rmdir(path.c_str()) == 0 && ok;
}

bool RemoveIndexData(const std::string& location, const std::vector<std::string>& libraryFolders, IQuestions& q,
                     CLogger* log) {
    std::vector<std::string> targets;
    // With a data location set, only its .tdb is removed; otherwise each library folder's own .tdb
    // is removed, and each failure is told to the owner separately.
    if (!location.empty()) {
        targets.push_back(location + "/.tdb");
    } else {
        for (const auto& f : libraryFolders) targets.push_back(f + "/.tdb");
    }
    bool all = true;
    for (const auto& t : targets) {
        if (RemoveTree(t)) {
            logNormal(log, "Remove '" + t + "' successful.\n");
        } else {
            logError(log, "Remove '" + t + "' failed.\n");
            q.Tell("Delete '" + t + "' failed.");
            all = false;
        }
    }
    return all;
}

}  // namespace ctl
