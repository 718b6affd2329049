#include "volume_db.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>

#include "disk.h"
#include "files.h"
#include "library_state.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "pstr.h"
#include "sql.h"
#include "sql_functions.h"
#include "tables.h"
#include "tmp_tables.h"

namespace {

std::string lsPath(const std::string& tdbDir) { return tdbDir + "/.tdb/ls"; }

void makeLsParents(const std::string& tdbDir) { vxMkdirs(tdbDir + "/.tdb"); }

// With a data directory, a volume mounted before it was set keeps its data
// in the mounted folder: bring that in, without its HLS segments.
void bringOldDataIn(VXMount* mt, const std::string& tdbDir) {
    std::string inVolume = std::string(mt->mntPt) + "/.tdb";
    if (pFileType(inVolume) == PFT_DIR) {
        deleteAllTSFiles(inVolume);
        vxMkdirs(tdbDir);
        std::string tmp = tdbDir + "/.tdb.tmp";
        if (vxRename(inVolume, tmp) && pFileType(tmp) == PFT_DIR) vxRename(tmp, tdbDir + "/.tdb");
    }
    makeLsParents(tdbDir);
}

bool moveAside(const std::string& tdbDir, const char* mntPt) {
    std::string data = tdbDir + "/.tdb";
    struct stat st;
    std::string aside = ::stat(data.c_str(), &st) == 0
                            ? tdbDir + "/.tdb.prev." + std::to_string(static_cast<long long>(st.st_mtime))
                            : tdbDir + "/.tdb.prev";
    if (!vxRename(data, aside)) {
        plog(1, "e,tdb,mv,%s,%s", mntPt, std::strerror(errno));
        return false;
    }
    plog(1, "w,tdb,mv,%s", mntPt);
    return true;
}

std::string cfgText(sqlite3* db, const char* key, bool* present) {
    VXSQL q;
    *present = false;
    if (vxBeginSQL(&q, db, "select v from cfg where p='%Q';", key) || vxStepSQL(&q) != 1 || q.isNull(0))
        return "";
    *present = true;
    return q.text(0);
}

uint32_t cfgU32(sqlite3* db, const char* key) {
    bool present;
    return static_cast<uint32_t>(std::strtoul(cfgText(db, key, &present).c_str(), nullptr, 0));
}

void setCfg(sqlite3* db, const char* key, const std::string& value) {
    doSqlExec(db, "insert or replace into cfg (p, v) values ('%Q', '%Q');", key, value.c_str());
}

// SQLite's structural check of every table and index (not the slower
// comparison of index contents with their tables).
bool structureIntact(sqlite3* db) {
    VXSQL q;
    return vxBeginSQL(&q, db, "pragma quick_check(1);") == 0 && vxStepSQL(&q) == 1 && !q.isNull(0) &&
           std::string(q.text(0)) == "ok";
}

// False when the database takes no writes at all: a read-only file, folder
// or file system. Probed with a change that is rolled back; a full disk or a
// busy database still counts as writable.
bool takesWrites(sqlite3* db) {
    if (sqlite3_db_readonly(db, "main") == 1) return false;
    int rc = sqlite3_exec(db, "begin immediate; create table vx_write_probe (x);", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
    return rc != SQLITE_READONLY && rc != SQLITE_CANTOPEN && rc != SQLITE_PERM;
}

// The checks that only read: settings, the row table's columns, SQLite's
// structure. Sets the stored number and device.
bool intact(VXMount* mt, sqlite3* db, uint32_t* v, std::string* d) {
    if (!vxMntChkTbl(mt, "cfg")) return false;
    *v = cfgU32(db, "v");
    bool hasD;
    *d = cfgText(db, "d", &hasD);
    if (*v == 0 || !hasD) return false;
    if (vxdiffSQLSchema(db, "fi", kCreateFi)) {
        plog(1, "w,tdb,sdiff,%s", mt->mntPt);
        return false;
    }
    // Damage inside the tables passes the checks above, and every walk and
    // listing would fail on it for good: such a database is rebuilt too.
    if (!structureIntact(db)) {
        plog(1, "w,tdb,damaged,%s", mt->mntPt);
        return false;
    }
    return true;
}

// Checks an existing database; sets *vol when it may be used. Moving a
// database over from another device (or another number) happens only once
// every check passed, so a database that fails is never modified.
bool checkExisting(VXMount* mt, sqlite3* db, uint32_t* vol) {
    uint32_t v = 0;
    std::string d;
    if (!intact(mt, db, &v, &d)) return false;
    std::string me = myDeviceId();
    if (d == me && !hasVXVol_(v)) {
        *vol = v;
        return true;
    }
    uint32_t mine = cfgU32(db, me.c_str());
    // The number this volume had here must not be in use by another volume either.
    if (mine == 0 || hasVXVol_(v) || hasVXVol_(mine)) {
        mine = newVXVol(mt->mntPt);
        if (mine == 0) {
            plog(1, "e,tdb,mgv,%s", mt->mntPt);
            return false;
        }
        setCfg(db, me.c_str(), std::to_string(mine));
    }
    setCfg(db, "d", me);
    setCfg(db, "v", std::to_string(mine));
    plog(2, "tdb,mgv,%s,%s,%u,%s,%u", mt->mntPt, d.c_str(), v, me.c_str(), mine);
    doSqlExec(db, "update fi set v=%u;", mine);
    deleteM3U8List(mt->tdbDir);
    *vol = mine;
    return true;
}

void versionChecks(VXMount* mt, sqlite3* db) {
    uint32_t txv = cfgU32(db, "txv");
    if (txv < txVersion) {
        plog(1, "i,cleanup,m3u8ts,%u,%u,%s", txv, txVersion, mt->mntPt);
        deleteAllM3U8(mt->tdbDir);
        setCfg(db, "txv", std::to_string(txVersion));
    }
    if (metapickVersion() == aaVersion) {
        uint32_t aav = cfgU32(db, "aav");
        if (aav < aaVersion) {
            plog(1, "i,reindex,aa,%u,%u,%s", aav, aaVersion, mt->mntPt);
            doSqlExec(db, "delete from fi where c='a';");
            setCfg(db, "aav", std::to_string(aaVersion));
        }
    }
}

// A new, empty database; 0 when it cannot be made.
uint32_t createDatabase(VXMount* mt, sqlite3** db) {
    std::string tdbDir = mt->tdbDir;
    makeLsParents(tdbDir);
    *db = vxOpenDB(lsPath(tdbDir));
    if (!*db) {
        plog(1, "e,tdb,create,%d,%s", -1, lsPath(tdbDir).c_str());
        return 0;
    }
    doSqlExec(*db, "%s;", kCreateVolCfg);
    setCfg(*db, "d", myDeviceId());
    uint32_t vol = newVXVol(mt->mntPt);
    if (vol == 0) {
        vxCloseDB(*db);
        *db = nullptr;
        return 0;
    }
    setCfg(*db, "v", std::to_string(vol));
    setCfg(*db, "txv", std::to_string(txVersion));
    if (metapickVersion() == aaVersion) setCfg(*db, "aav", std::to_string(aaVersion));
    return vol;
}

// The log's index is memory mapped from a file beside it, which network
// file systems do not reliably share. And the log holds every changed page
// until it is folded in (some megabytes during a walk), where the rollback
// journal holds only the old ones: on a nearly full disk the commits of the
// rollback journal still fit where the log's would not.
bool suitsWriteAheadLog(const std::string& tdbDir) {
    constexpr uint64_t kRoomForLog = 64ull << 20;
    uint64_t total = 0, avail = 0;
    return !os::isNetworkFileSystem(tdbDir) && os::diskSpace(tdbDir, &total, &avail) && avail >= kRoomForLog;
}

}  // namespace

int vxMntChkTbl(VXMount* mt, const char* table) {
    int64_t n = 0;
    doSqlCount(mt->db, &n, "select count(*) from sqlite_master where name = '%Q';", table);
    return n > 0 ? 1 : 0;
}

// On: synced when the log is folded in (per commit in rollback mode). Off:
// never, for a first walk into an empty database.
void setSynchronous(sqlite3* db, bool on) { doSqlExec(db, "pragma synchronous=%d;", on ? 1 : 0); }

int openMntPtDB(VXMount* mt) {
    uint32_t npf = pls2u(&mt->params, "npf");
    if (!dfMntPt(mt)) {
        plog(1, "e,tdb,dfFailed,%s", mt->mntPt);
        return 0;
    }
    plog(2, "tdb,df,%s,%d,%d", mt->mntPt, mt->fsSize, mt->fsFree);
    std::string tdbDir = tdbDirFor(tdbDataDir(), mt->mntPt);
    mt->tdbDir = pStr(tdbDir);
    if (!tdbDataDir().empty() && pFileType(lsPath(tdbDir)) != PFT_FILE) bringOldDataIn(mt, tdbDir);

    uint32_t vol = 0;
    bool good = false;
    if (pFileType(lsPath(tdbDir)) == PFT_FILE) {
        mt->db = vxOpenDB(lsPath(tdbDir));
        if (!mt->db) {
            plog(1, "e,tdb,open,%d,%s", -1, lsPath(tdbDir).c_str());
            return 0;
        }
        // One that takes no writes is moved aside and rebuilt as one that
        // fails a check; should its folder not move either (a read-only
        // disk), it is served as it stands, never walked, when it is this
        // server's own and whole.
        bool writable = takesWrites(mt->db), servableAsIs = false;
        uint32_t storedVol = 0;
        if (npf & 4) {
            vol = cfgU32(mt->db, "v");
            good = true;
            mt->readOnly = !writable;
        } else if (!writable) {
            plog(1, "w,tdb,readonly,%s", mt->mntPt);
            std::string d;
            servableAsIs = intact(mt, mt->db, &storedVol, &d) && d == myDeviceId() && !hasVXVol_(storedVol);
        } else {
            good = checkExisting(mt, mt->db, &vol);
            if (good) versionChecks(mt, mt->db);
        }
        if (!good) {
            vxCloseDB(mt->db);
            mt->db = nullptr;
            // Never build a new database over one that could not be set aside.
            if (!moveAside(tdbDir, mt->mntPt)) {
                if (!servableAsIs || !(mt->db = vxOpenDB(lsPath(tdbDir)))) return 0;
                plog(1, "w,tdb,servedAsIs,%s", mt->mntPt);
                mt->readOnly = true;
                vol = storedVol;
                good = true;
            }
        }
    }
    if (!good) {
        vol = createDatabase(mt, &mt->db);
        if (!vol) return 0;
    }
    mt->vol = vol;
    enterVXMount_(mt);
    vxAddSqliteExt(mt->db);
    if (!mt->readOnly) {
        doSqlExec(mt->db, "%s", kCreateFi);
        doSqlExec(mt->db, "%s", kCreateFiIndex);
        doSqlExec(mt->db, "%s", kCreateAa);
        doSqlExec(mt->db, "%s", kCreateTc);
        // While served, commits go to a log in the data folder that is synced
        // only when folded back into the database, not per commit: a changed
        // file reaches listings without waiting for the disk. A power cut may
        // lose the last commits (the next walk redoes them), never the
        // database's consistency.
        if (suitsWriteAheadLog(tdbDir)) doSqlExec(mt->db, "pragma journal_mode=wal;");
        setSynchronous(mt->db, true);
    }
    return 1;
}

void closeMntPtDB(VXMount* mt) {
    if (!mt->db) return;
    // Stored as a plain rollback-journal database again, with the log folded
    // in and removed, so the data folder holds one file and still opens where
    // it can only be read (a volume later mounted read-only).
    if (!mt->readOnly) doSqlExec(mt->db, "pragma journal_mode=delete;");
    vxCloseDB(mt->db);
    mt->db = nullptr;
}

void initCombinedTable() {
    vxAddSqliteExt(vxTMPDB);
    std::lock_guard<std::recursive_mutex> l(combinedVolMutex);
    doSqlExec(vxTMPDB, "%s", kCreateCombinedFi);
}
