/*
 * Derives the ".tdb" data directory from configuration and, at start, brings an older one into
 * place. init_tdbDataDir must run first, because moveDataDir reads tdbDataDir(). The move goes
 * through a ".tmp" sibling, so a move that was cut short is recognisable on the next start.
 */
#include "data_dir.h"

#include "app_config.h"
#include "files.h"
#include "library_state.h"
#include "log.h"
#include "paths.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    std::string x = suffix;
    // Compares only the tail: "a.ts" with ".ts" checks the last 3 characters; a shorter string is
    // never a match.
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

void deleteSegments(const std::string& folder) {
    LsDirOptions opts;
    // Hidden entries and ".tdb" entries are listed too, so every non-folder ".ts" file the listing
    // yields is deleted.
    opts.hidden = true;
    opts.skipTdb = false;
    auto d = lsdirBegin(folder, opts);
    LsDirEntry e;
    while (lsdirNext(d.get(), &e))
        if (!e.isDir && endsWith(e.name, ".ts")) vxDeletePath(e.path);
}
}  // namespace

void init_tdbDataDir() {
    PUVal dir = appCfg().brenlaDataDIR;
    // Cleared first so that a missing or empty setting leaves the directory empty rather than
    // keeping an earlier value.
    setTdbDataDir("");
    if (!dir || !dir->hasText() || dir->str().empty()) return;
    setTdbDataDir(normalizePath(dir->str()) + "/.tdb");
    plog(1, "tdbDataDir,%s", tdbDataDir().c_str());
}

void moveDataDir() {
    const std::string& dataDir = tdbDataDir();
    if (dataDir.empty() || pFileType(dataDir) == PFT_DIR) return;
    std::string tmp = dataDir + ".tmp";
    PUVal oldKey = appCfg().oldBrenlaDataDIR;
    if (oldKey && oldKey->hasText() && !oldKey->str().empty()) {
        std::string old = normalizePath(oldKey->str()) + "/.tdb";
        if (pFileType(old) == PFT_DIR) {
            deleteSegments(old);
            // Creates the target's parent so both renames have somewhere to land: old goes to tmp,
            // then tmp goes to the final name.
            vxMkdirs(dataDir.substr(0, dataDir.rfind('/')));
            if (!vxRename(old, tmp)) plog(1, "e,tdb,move,%s,%s", old.c_str(), tmp.c_str());
            if (pFileType(tmp) == PFT_DIR && !vxRename(tmp, dataDir))
                plog(1, "e,tdb,move,%s,%s", tmp.c_str(), dataDir.c_str());
        }
        // Once an old key is set, nothing below runs, even when the old folder is absent.
        return;
    }
    // A move that stopped half-way: keep what arrived aside, start afresh.
    if (pFileType(tmp) == PFT_DIR && !vxRename(tmp, dataDir + ".old"))
        plog(1, "e,tdb,move,%s,%s.old", tmp.c_str(), dataDir.c_str());
    if (!vxMkdirs(dataDir)) plog(1, "e,tdb,mkdir,%s", dataDir.c_str());
}
