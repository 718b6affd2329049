/*
 * Keeps the list of mounted volumes and their reference-counted records, and adds, finds and
 * removes them. Records live in `mounts` under vxMountMutex. Each list entry and each index-queue
 * entry holds one reference, and each lookup that returns a VXMountRef takes another; gcVXMount
 * gives a reference back and deletes the record at zero. vxMountFolder and rebuildCombinedVol
 * create records, open their databases and copy existing fi rows into vxTMPDB's combined table
 * under combinedVolMutex. deleteVXMount detaches a record, waits for its work to stop, then clears
 * those rows. Functions ending in '_' take no lock of their own; where this file calls them,
 * vxMountMutex is held.
 */
#include "mount.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <sqlite3.h>
#include <thread>

#include "disk.h"
#include "errors.h"
#include "files.h"
#include "index_job.h"
#include "log.h"
#include "paths.h"
#include "percent.h"
#include "pstr.h"
#include "sql.h"
#include "tmp_tables.h"
#include "volume_db.h"

// Guards `mounts`, both index queues and the refCnt changes made here. It is recursive because
// locked lookups such as findVXMountByMountPoint run with it already held.
std::recursive_mutex vxMountMutex;
// Serialises statements on vxTMPDB's combined fi table, so one volume's attach, insert and detach
// cannot interleave with another's.
std::recursive_mutex combinedVolMutex;
// Volumes awaiting their first full walk, keyed by volume number; each entry holds one reference.
std::map<uint32_t, VXMount*> vxIndexMounts;
// Each entry here also holds a reference, which detachMount_ gives back.
std::map<std::string, VXMount*> vxReIndexMounts;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

std::vector<VXMount*> mounts;  // mounting order; each entry holds a reference
// This counter only grows, so mountSeq orders records by when they were entered.
uint64_t nextMountSeq = 0;
// The number of walks in progress; decVXMountActivity never takes it below 0.
std::atomic<int> mountActivity{0};
std::atomic<bool> rebuilding{false};

std::mutex hooksMutex;
MountHooks hooks;

// A copy is returned so that a hook runs without hooksMutex held, and setMountHooks may replace
// the hooks meanwhile.
MountHooks currentHooks() {
    std::lock_guard<std::mutex> l(hooksMutex);
    return hooks;
}

// The caller holds vxMountMutex. The count rises before the handle exists, and the handle's reset
// gives it back through gcVXMount.
VXMountRef takeRef_(VXMount* mt) {
    if (!mt) return {};
    ++mt->refCnt;
    return VXMountRef(mt);
}

// A count already at 0 is deleted on release as well. True tells the caller the pointer no longer
// refers to a record.
bool release_(VXMount* mt, const char* logWord) {
    if (!mt) return false;
    if (mt->refCnt > 0) --mt->refCnt;
    if (mt->refCnt > 0) return false;
    plog(2, "%s,%s", logWord, mt->mntPt ? mt->mntPt : "");
    delete mt;
    return true;
}

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// A mount point must be an absolute folder path without ".." segments, so
// derived paths and served files cannot leave the volume.
bool safeMountPoint(const std::string& p) {
    // A drive prefix such as "C:" counts as absolute, alongside a leading '/'.
    bool drive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
    // An embedded NUL is refused, since C functions would see a shorter path.
    return !p.empty() && (p[0] == '/' || drive) && p.find('\0') == std::string::npos && !hasParentSegment(p);
}

// Makes the record of a mount (refCnt 1) with its album-art timer.
VXMount* newRecord(const std::string& mntPt, const PLSpace& params) {
    auto* mt = new VXMount();
    mt->mntPt = pStr(mntPt);
    // This is the offset past the mount point and its separator: for "/mnt/a" (6 characters), a
    // file's relative part starts at index 7.
    mt->prefixLen = static_cast<uint32_t>(mntPt.size() + 1);
    mt->index = pls2u(&params, "i");
    // 9 lies outside the 1..8 range that deleteVXMount waits on, so a new record does not hold up
    // that wait.
    mt->indexing = 9;
    mt->params = params;
    mt->refCnt = 1;
    // The callback captures the raw pointer. It checks that the record is still in `mounts` under
    // the lock before taking a reference, then runs the hook outside the lock while that reference
    // keeps the record alive.
    mt->ptimer = ptimerCreate_(
        [mt] {
            VXMountRef ref;
            {
                Lock l(vxMountMutex);
                // The record may be gone by the time its timer fires.
                if (std::find(mounts.begin(), mounts.end(), mt) == mounts.end()) return;
                ref = takeRef_(mt);
            }
            if (auto fn = currentHooks().albumArtUpdate) fn(ref.get());
        },
        "albumart");
    return mt;
}

// Takes a record out of the mount list and the index queues, giving back
// the queues' references (the list's stays with the caller). Caller holds
// vxMountMutex. Null when no volume has that (interned) mount point.
VXMount* detachMount_(const char* key) {
    // This compares pointers: the key and each mntPt come from pStr, so equal texts share one
    // pointer.
    auto it = std::find_if(mounts.begin(), mounts.end(), [&](VXMount* x) { return x->mntPt == key; });
    if (it == mounts.end()) return nullptr;
    VXMount* mt = *it;
    // shutdown is set first so that indexing and album-art work see it and stop.
    mt->shutdown = 1;
    mounts.erase(it);
    uint32_t removed = 0;
    // The predicate counts each erased entry; ++removed is never 0 there, so the predicate still
    // returns true.
    std::erase_if(vxIndexMounts, [&](const auto& e) { return e.second == mt && ++removed; });
    std::erase_if(vxReIndexMounts, [&](const auto& e) { return e.second == mt && ++removed; });
    // The guard keeps the count from wrapping below zero; the list's own reference stays for the
    // caller.
    if (mt->refCnt >= removed) mt->refCnt -= removed;
    return mt;
}

std::string paramsQuery(const PLSpace& params, const std::string& mntPt) {
    std::string q;
    for (const auto& kv : params.items) {
        if (!q.empty()) q += '&';
        q += kv.first;
        q += '=';
        // Only the m value is replaced, by the normalised mount point; every other parameter is
        // percent-encoded as given.
        vx::percentEncodeTo(q, kv.first == "m" ? mntPt : kv.second);
    }
    return q;
}

}  // namespace

VXMount::~VXMount() {
    // The album-art timer is disabled before the database closes.
    if (ptimer) ptimerDisable(ptimer);
    closeMntPtDB(this);
}

VXMountRef& VXMountRef::operator=(VXMountRef&& o) noexcept {
    if (this != &o) {
        // The current record is released first, then o's is taken over without touching its count,
        // leaving o empty.
        reset();
        mt_ = o.mt_;
        o.mt_ = nullptr;
    }
    return *this;
}

void VXMountRef::reset() {
    // This goes through gcVXMount, whose lock is recursive, so a handle may be dropped with
    // vxMountMutex already held, as vxMountFolder does.
    if (mt_) gcVXMount(mt_);
    mt_ = nullptr;
}

void setMountHooks(MountHooks h) {
    std::lock_guard<std::mutex> l(hooksMutex);
    hooks = std::move(h);
}

bool gcVXMount(VXMount* mt) {
    Lock l(vxMountMutex);
    return release_(mt, "gcmnt1");
}

// The same release without taking vxMountMutex; only the log word differs.
bool gcVXMount_(VXMount* mt) { return release_(mt, "gcmnt0"); }

VXMount* findVXMount_(uint32_t vol) {
    // Volume 0 never matches, in line with identifiers never naming volume 0.
    if (vol == 0) return nullptr;
    for (VXMount* mt : mounts)
        if (mt->vol == vol) return mt;
    return nullptr;
}

bool hasVXVol_(uint32_t vol) { return findVXMount_(vol) != nullptr; }

VXMountRef findVXMount(uint32_t vol) {
    Lock l(vxMountMutex);
    return takeRef_(findVXMount_(vol));
}

VXMountRef findVXMountByMountPoint(const std::string& path) {
    const char* key = pStr(path);
    Lock l(vxMountMutex);
    for (VXMount* mt : mounts)
        if (mt->mntPt == key) return takeRef_(mt);
    return {};
}

VXMountRef findVXMountByFilePath(const std::string& path) {
    Lock l(vxMountMutex);
    for (VXMount* mt : mounts) {
        std::string_view m = mt->mntPt;
        // A prefix counts only at a path-component boundary: mount "/mnt/a" takes "/mnt/a/x" but
        // not "/mnt/ab", and a mount ending in '/' takes anything under it. The first match in
        // mounting order wins.
        if (path.compare(0, m.size(), m) != 0) continue;
        if (path.size() == m.size() || path[m.size()] == '/' || (!m.empty() && m.back() == '/'))
            return takeRef_(mt);
    }
    return {};
}

VXMountRef findLargestVXMount() {
    Lock l(vxMountMutex);
    VXMount* best = nullptr;
    for (VXMount* mt : mounts)
        if (!best || mt->fsSize > best->fsSize) best = mt;
    return takeRef_(best);
}

bool getVXMountPoint(uint32_t vol, std::string* mntPt) {
    Lock l(vxMountMutex);
    VXMount* mt = findVXMount_(vol);
    *mntPt = mt ? mt->mntPt : "";
    return mt != nullptr;
}

std::vector<VXMountRef> allVXMounts() {
    Lock l(vxMountMutex);
    std::vector<VXMountRef> out;
    for (VXMount* mt : mounts) out.push_back(takeRef_(mt));
    return out;
}

void enterVXMount_(VXMount* mt) {
    // nextMountSeq only grows, so each record entered gets a higher sequence than any before it.
    mt->mountSeq = ++nextMountSeq;
    mounts.push_back(mt);
    ++mt->refCnt;  // the first-index queue's
    vxIndexMounts[mt->vol] = mt;
}

int vxMntSetCfg(VXMount* mt, const char* key, const char* text) {
    return doSqlExec(mt->db, "insert or replace into cfg (p, v) values ('%Q', '%Q');", key, text);
}

int vxMntSetCfgUInt32(VXMount* mt, const char* key, uint32_t value) {
    return doSqlExec(mt->db, "insert or replace into cfg (p, v) values ('%Q', '%u');", key, value);
}

const char* vxMntGetCfg(VXMount* mt, const char* key) {
    VXSQL q;
    // Null is returned for a failed query, a missing key or a NULL value. The text is returned
    // through pStr rather than from q's storage.
    if (vxBeginSQL(&q, mt->db, "select v from cfg where p='%Q';", key) || vxStepSQL(&q) != 1 || q.isNull(0))
        return nullptr;
    return pStr(q.text(0));
}

uint32_t vxMntGetCfgUInt32(VXMount* mt, const char* key) {
    const char* v = vxMntGetCfg(mt, key);
    // With base 0, "0x10" reads as 16 and "010" as 8; a missing value gives 0.
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : 0;
}

uint32_t newVXVol(const std::string& mountPoint) {
    Lock l(vxDBMutex);
    if (doSqlExec(vxDB, "insert into vol (m) values ('%Q');", mountPoint.c_str()) != 0) return 0;
    // A failed insert also returns 0, which no valid identifier uses as a volume.
    return static_cast<uint32_t>(vxLastInsertRowId(vxDB));
}

int dfMntPt(VXMount* mt) {
    uint64_t total = 0, avail = 0;
    if (!os::diskSpace(mt->mntPt, &total, &avail)) return 0;
    // Both figures are divided by 1024000 and narrowed to 32 bits. On failure the old values stay
    // and 0 is returned.
    mt->fsSize = static_cast<uint32_t>(total / 1024000);
    mt->fsFree = static_cast<uint32_t>(avail / 1024000);
    return 1;
}

int doUpdateMaster(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string sql = vx::formatV(fmt, ap);
    va_end(ap);
    // A statement cut short could do something else entirely: refuse it.
    if (sql.size() >= 4096) {
        plog(1, "e,master,toolong,%u", static_cast<unsigned>(sql.size()));
        return SQLITE_TOOBIG;
    }
    Lock l(combinedVolMutex);
    return doSqlExec(vxTMPDB, "%s", sql.c_str());
}

void buildCombinedVolume(VXMount* mt) {
    int64_t n = 0;
    // A volume with no fi rows, or whose count fails, is marked buildFromEmpty and gets
    // synchronous writes off; nothing is copied.
    if (doSqlCount(mt->db, &n, "select count(*) from fi;") != 0 || n == 0) {
        mt->buildFromEmpty = 1;
        setSynchronous(mt->db, false);
        return;
    }
    if (mt->shutdown) return;
    Lock l(combinedVolMutex);
    // The volume's list database under its tdb folder is attached, all its fi rows are copied into
    // the combined table, and it is detached. A failed attach skips the copy and the detach.
    if (doSqlExec(vxTMPDB, "attach '%Q/.tdb/ls' as dba;", mt->tdbDir) != 0) return;
    doSqlExec(vxTMPDB, "insert into fi select * from dba.fi;");
    doSqlExec(vxTMPDB, "detach dba;");
}

int vxMountFolder(const PLSpace& params, uint32_t* vol, bool* existed) {
    *existed = false;
    const char* m = plGetVal(&params, "m");
    if (!m) return kErrNothingTodo;
    std::string mntPt = normalizePath(m);
    if (!safeMountPoint(mntPt)) return kErrNotAllowed;
    if (pFileType(mntPt) != PFT_DIR) return kErrNotAFolder;
    {
        Lock l(vxMountMutex);
        if (VXMountRef have = findVXMountByMountPoint(mntPt)) {
            *vol = have->vol;
            *existed = true;
            return 0;
        }
        VXMount* mt = newRecord(mntPt, params);
        // On failure, the new record's only reference is dropped, which deletes it.
        if (!openMntPtDB(mt)) {
            gcVXMount_(mt);
            return kErrOperationFailed;
        }
        buildCombinedVolume(mt);
        *vol = mt->vol;
    }
    // Called after vxMountMutex is released, so the woken indexing job does not find the lock held
    // by this thread.
    wakeIndexingJob();
    std::string query = paramsQuery(params, mntPt);
    Lock l(vxDBMutex);
    // The mount is stored with the time and its parameters, so rebuildCombinedVol can re-create it
    // from mt.
    doSqlExec(vxDB, "insert or replace into mt (m,u,p) values ('%Q',%u,'%Q');", mntPt.c_str(), nowSeconds(),
              query.c_str());
    return 0;
}

bool deleteVXMount(const std::string& mntPtText) {
    const char* key = pStr(mntPtText);
    VXMount* mt = nullptr;
    {
        Lock l(vxMountMutex);
        mt = detachMount_(key);
        if (!mt) return false;
    }
    ptimerDisable(mt->ptimer);
    // Indexing and the album-art update notice `shutdown` and stop soon.
    while ((mt->indexing >= 1 && mt->indexing <= 8) || mt->updatingAlbumArt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Once no work is running, the volume's rows leave the combined table and its temporary tables
    // are flushed before its reference is released.
    uint32_t vol = mt->vol;
    doUpdateMaster("delete from fi where v=%u;", vol);
    flushTmpTables(vol);
    // This releases the mount list's reference; other holders keep the record alive until they
    // drop theirs.
    gcVXMount(mt);
    Lock l(vxDBMutex);
    doSqlExec(vxDB, "delete from mt where m='%Q';", key);
    return true;
}

void lsVol(VXPKT* mp) {
    Lock l(vxMountMutex);
    // For each volume: its number, the root folder identifier when rootId is set, sizes refreshed
    // by dfMntPt, then its mount parameters as JSON fields.
    mpPutStrFmt(mp, "%J:[", "volumes");
    bool first = true;
    for (VXMount* mt : mounts) {
        dfMntPt(mt);
        mpPutStrFmt(mp, "%s{%J:%u", first ? "" : ",", "v", mt->vol);
        first = false;
        if (int64_t root = mt->rootId) mpPutStrFmt(mp, ",%J:\".d%xx%Lx\"", "i", mt->vol, root);
        mpPutStrFmt(mp, ",%J:%u,%J:%u", "s", mt->fsSize, "f", mt->fsFree);
        for (const auto& kv : mt->params.items) mpPutStrFmt(mp, ",%J:%J", kv.first.c_str(), kv.second.c_str());
        mpPutUChar(mp, '}');
    }
    mpPutUChar(mp, ']');
}

bool rebuildingCombinedVolume() { return rebuilding; }

void rebuildCombinedVol() {
    // Readers see true for the whole pass, including the rows that are skipped or forgotten.
    rebuilding = true;
    struct Stored {
        std::string m;
        bool hasP = false;
        std::string p;
    };
    std::vector<Stored> rows;
    {
        Lock l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, "select m,p from mt;") == 0)
            while (vxStepSQL(&q) == 1) rows.push_back({q.text(0), !q.isNull(1), q.text(1)});
    }
    auto forget = [](const std::string& m) {
        Lock l(vxDBMutex);
        doSqlExec(vxDB, "delete from mt where m='%Q';", m.c_str());
    };
    for (const auto& row : rows) {
        if (!row.hasP) {
            plog(1, "e,rmt,missing2");
            continue;
        }
        PLSpace params;
        plParseQuery(&params, row.p);
        const char* m = plGetVal(&params, "m");
        if (!m) {
            plog(1, "e,rmt,missing1");
            continue;
        }
        std::string mntPt = normalizePath(m);
        // A folder that is gone or unsafe is removed from mt; a failed database open is removed
        // too, while a duplicate is only skipped.
        if (!safeMountPoint(mntPt) || pFileType(mntPt) != PFT_DIR) {
            plog(1, "e,rmt,notdir,%s", mntPt.c_str());
            forget(row.m);
            continue;
        }
        Lock l(vxMountMutex);
        // An already mounted path is left as it is instead of getting a second record.
        if (findVXMountByMountPoint(mntPt)) {
            plog(1, "e,rmt,dup,%s", mntPt.c_str());
            continue;
        }
        VXMount* mt = newRecord(mntPt, params);
        if (!openMntPtDB(mt)) {
            plog(1, "e,rmt,opendb,%s", mntPt.c_str());
            gcVXMount_(mt);
            forget(row.m);
            continue;
        }
        buildCombinedVolume(mt);
    }
    rebuilding = false;
    // Indexing starts only after every stored mount has been tried.
    if (auto fn = currentHooks().startIndexing) fn();
}

void incVXMountActivity() { ++mountActivity; }

void decVXMountActivity() {
    // The loop never takes the count below 0. compare_exchange_weak reloads v on failure, so v
    // ends as the value before the decrement.
    int v = mountActivity.load();
    while (v > 0 && !mountActivity.compare_exchange_weak(v, v - 1)) {
    }
    // The last walk ended: background conversion resumes now, not at the
    // next periodic check a minute later.
    if (v == 1) gcVXMountActivity();
}

void gcVXMountActivity() {
    bool anyMounted;
    {
        Lock l(vxMountMutex);
        anyMounted = !mounts.empty();
    }
    // Conversions resume only when no walk is running and at least one volume is mounted.
    if (mountActivity == 0 && anyMounted)
        if (auto fn = currentHooks().resumeConversions) fn();
}

void unmountAllForShutdown() {
    // Keeps the stored mounts: this is a process exit, not an unmount.
    Lock l(vxMountMutex);
    // Each pass detaches the front record by its interned mount point, then drops the list's
    // reference, which deletes the record unless another holder remains.
    while (!mounts.empty()) {
        VXMount* mt = detachMount_(mounts.front()->mntPt);
        gcVXMount_(mt);
    }
}
