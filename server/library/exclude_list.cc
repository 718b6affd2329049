/*
 * Keeps the global exclude list in memory behind a mutex. It is parsed from stored "|"-separated
 * text and handed to readers as copies. For one volume, it selects the fi rows of excluded folders
 * below the mount and passes each to deleteTFiles.
 */
#include "exclude_list.h"

#include <mutex>

#include "cfg.h"
#include "mount.h"
#include "paths.h"
#include "sql.h"
#include "tfiles.h"

namespace {
std::mutex listMutex;
std::vector<std::string> glExcludeDir;
}  // namespace

void updateSpaceFromList(const std::string& text) {
    std::vector<std::string> list;
    size_t start = 0;
    // Using <= reads the entry after the last bar. "a||b" yields "a", "" and "b", and the empty
    // one is dropped; empty text yields nothing.
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        std::string entry = text.substr(start, bar - start);
        if (!entry.empty() && entry.size() <= 255) list.push_back(normalizePath(entry));
        start = bar + 1;
    }
    std::lock_guard<std::mutex> l(listMutex);
    // The new list is swapped in whole under the lock, so a reader sees either the old list or the
    // new one.
    glExcludeDir = std::move(list);
}

void mkGlobalExcludeDirList() { updateSpaceFromList(getVXCfg("gl.x", "")); }

std::vector<std::string> globalExcludeDirs() {
    std::lock_guard<std::mutex> l(listMutex);
    return glExcludeDir;
}

void removeExcludeDirsFromIndex(VXMount* mt) {
    std::string prefix = std::string(mt->mntPt) + "/";
    for (const std::string& dir : globalExcludeDirs()) {
        // Only folders strictly below this mount count. With mntPt "/m", "/m/Movies" gives rel
        // "Movies"; "/m" itself and other volumes are skipped.
        if (dir.compare(0, prefix.size(), prefix) != 0 || dir.size() == prefix.size()) continue;
        std::string rel = dir.substr(prefix.size());
        // Bound, and compared by prefix rather than LIKE: folder names may
        // hold quotes, '%' and '_'.
        std::vector<int64_t> rows;
        {
            VXSQL q;
            // substr and length count characters, so the two agree on any name.
            if (vxBeginSQL(&q, mt->db, "select i from fi where (f=?1 and c='d') or substr(f,1,length(?2))=?2;") != 0)
                continue;
            q.bindText(1, rel);
            q.bindText(2, rel + "/");
            while (vxStepSQL(&q) == 1) rows.push_back(q.i64(0));
        }
        // The rows are collected first, so the select is finished before deleteTFiles runs on
        // each.
        for (int64_t row : rows) deleteTFiles(mt, row);
    }
}
